#pragma once

// One command of qf7320 as the command line knows it: its name, help and options and the
// function that runs it; the table of them, which the program's entry hands down; and the
// options every command takes.

#include "cli/options.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

class Context;

// One command. Its texts are string literals of the command's own file.
struct Verb {
    std::string_view name{};
    std::string_view arguments{}; // after the name in the synopsis: "NAME VALUE"
    std::string_view summary{};   // one line in the list of commands
    std::string_view description{};
    std::vector<std::string_view> examples{};
    std::vector<Option> options{};
    int (*run)(Context&) = nullptr;
    int timeoutMs = 500;      // the default --timeout
    int retries = 1;          // the default --retries
    bool usesLine = true;     // false for a command that talks to no sensor: no port is chosen
    bool stationList = false; // -s takes a list of stations, "1,3,5-7", not just one
};

// The table of commands, in the order --help lists them.
using Verbs = std::span<const Verb>;

// The names of the options every command takes, for the table and for what reads them.
inline constexpr Names kPortOption{"p", "port"};
inline constexpr Names kBaudOption{"b", "baud"};
inline constexpr Names kStationOption{"s", "station"};
inline constexpr Names kTimeoutOption{"timeout"};
inline constexpr Names kConnectTimeoutOption{"connect-timeout"};
inline constexpr Names kGapOption{"gap"};
inline constexpr Names kRetriesOption{"retries"};
inline constexpr Names kJsonOption{"json"};
inline constexpr Names kTraceOption{"v", "trace"};
inline constexpr Names kHelpOption{"h", "help"};
inline constexpr Names kVersionOption{"version"};

// The default --timeout over a network.
constexpr int kNetworkTimeoutMs = 1000;

// The options every command takes, with the defaults of `verb` (of every command when null),
// and --version, which stands alone. With `helpTexts` false the texts made at run time are left
// empty: reading a command line needs only the names and which options take a value.
std::vector<Option> commonOptions(Verbs verbs, const Verb* verb, bool helpTexts = true);
Option versionOption();

// "read, get and poll": the commands whose -s takes a list.
std::string stationListCommands(Verbs verbs);

} // namespace cli
