#pragma once

// Numbers as the command line takes them: whole numbers within a range, an option's value, and
// lists of stations.

#include "cli/options.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The highest Modbus station.
constexpr int kHighestStation = 247;

// A whole number within lo..hi written in decimal digits (an optional minus sign first).
std::optional<long long> wholeNumber(std::string_view text, long long lo, long long hi);

// The whole number an option gives within lo..hi, or `fallback` when the option is not given.
// Nothing when its value is wrong, and `error` says so: "--NAME VALUE is not MEANING: LO-HI".
std::optional<long long> wholeOption(const OptionParser& parser, const Names& option, long long lo,
                                     long long hi, long long fallback, std::string_view meaning,
                                     std::string& error);

// Stations "1,3,5-7" within 1-247, each once in the order first given; nothing when the text is
// not such a list.
std::optional<std::vector<int>> parseStationList(std::string_view text);

} // namespace cli
