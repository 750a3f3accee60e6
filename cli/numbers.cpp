/*
 * Range-checked whole numbers for the command line. wholeNumber limits the digit count and then
 * hands the check to platform::wholeNumber. wholeOption reads an option's last value through
 * OptionParser and turns a bad value into an error text. parseStationList builds a station list
 * from comma-separated numbers and ranges, using wholeNumber with 1..kHighestStation.
 */
#include "cli/numbers.h"

#include "platform/text.h"

#include <algorithm>

namespace cli {

std::optional<long long> wholeNumber(std::string_view text, long long lo, long long hi) {
    // At most 12 digits: anything longer is no count or time this program takes.
    const std::size_t digits = text.size() - (!text.empty() && text[0] == '-' ? 1 : 0);
    if (digits == 0 || digits > 12)
        return std::nullopt;
    return platform::wholeNumber(text, lo, hi);
}

std::optional<long long> wholeOption(const OptionParser& parser, const Names& option, long long lo,
                                     long long hi, long long fallback, std::string_view meaning,
                                     std::string& error) {
    // The option is looked up by its last name, the word when it has two.
    if (!parser.isSet(option.back()))
        return fallback;
    const std::string text = parser.value(option.back());
    const std::optional<long long> value = wholeNumber(text, lo, hi);
    // error is written only on failure, for example "--NAME abc is not MEANING: 1-60000", and is
    // left untouched otherwise.
    if (!value)
        error =
            platform::format("--%1 %2 is not %3: %4-%5", {option.back(), text, meaning, lo, hi});
    return value;
}

std::optional<std::vector<int>> parseStationList(std::string_view text) {
    std::vector<int> stations;
    for (const std::string& item : platform::split(text, ',')) {
        const std::vector<std::string> ends = platform::split(item, '-');
        // "5-7" gives two ends and "5" gives one, which is then both from and to; "1-2-3" is
        // refused.
        if (ends.size() > 2)
            return std::nullopt;
        const auto from = wholeNumber(ends.front(), 1, kHighestStation);
        const auto to = wholeNumber(ends.back(), 1, kHighestStation);
        // A descending range such as "7-5" is refused rather than reversed.
        if (!from || !to || *to < *from)
            return std::nullopt;
        // A station already listed keeps its first place: "3,1-3" gives 3, 1, 2.
        for (long long station = *from; station <= *to; ++station)
            if (std::find(stations.begin(), stations.end(), station) == stations.end())
                stations.push_back(static_cast<int>(station));
    }
    return stations;
}

} // namespace cli
