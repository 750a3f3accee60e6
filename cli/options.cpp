/*
 * Parses command-line words against a table of options. options_, values_ and set_ are parallel
 * vectors indexed by an option's position, which addOptions keeps the same length, so options must
 * be added before parse. parse clears the state of any earlier run and sorts each word into a
 * positional argument, a long option or a cluster of letters. found records unknown names, and the
 * local takeValue stores values or an error. The queries find an option by any of its names and
 * read what the last parse stored.
 */
#include "cli/options.h"

#include "platform/text.h"

#include <algorithm>
#include <optional>

namespace cli {

std::string optionWord(std::string_view name) {
    // "p" becomes "-p" and "port" becomes "--port".
    return std::string(name.size() == 1 ? "-" : "--").append(name);
}

bool looksNegative(std::string_view word) {
    if (word.size() < 2 || word[0] != '-')
        return false;
    const char next = word[1];
    // "-5" and "-.5" count as negative numbers, while "-.", "-x" and "-" do not.
    return (next >= '0' && next <= '9') ||
           (next == '.' && word.size() > 2 && word[2] >= '0' && word[2] <= '9');
}

void OptionParser::addOptions(const std::vector<Option>& options) {
    options_.insert(options_.end(), options.begin(), options.end());
    // Resizing keeps earlier options' entries and grows the vectors to match options_.
    values_.resize(options_.size());
    set_.resize(options_.size(), false);
}

// This is a linear scan, and the first option with the name wins.
int OptionParser::find(std::string_view name) const {
    for (std::size_t i = 0; i < options_.size(); ++i)
        for (const std::string_view known : options_[i].names)
            if (known == name)
                return static_cast<int>(i);
    return -1;
}

bool OptionParser::found(const std::string& name, int& index) {
    index = find(name);
    if (index < 0) {
        // Unknown names are collected and parsing goes on, so errorText can list them all.
        unknown_.push_back(name);
        return false;
    }
    set_[static_cast<std::size_t>(index)] = true;
    return true;
}

bool OptionParser::parse(const std::vector<std::string>& arguments) {
    for (auto& v : values_)
        v.clear();
    std::fill(set_.begin(), set_.end(), false);
    positional_.clear();
    unknown_.clear();
    error_.clear();
    bool failed = false;
    bool optionsEnded = false;

    // arguments[0] is the program's name and is skipped; a lone "-" is kept as a positional.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-' || looksNegative(argument)) {
            positional_.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }

        // The value of an option that takes one: after '=', else the next argument.
        const auto takeValue = [&](int index, const std::string& shown,
                                   std::optional<std::string> inlineValue) {
            const Option& option = options_[static_cast<std::size_t>(index)];
            if (!option.takesValue()) {
                if (inlineValue) {
                    // error_ holds only the last such error, and an earlier one is overwritten.
                    error_ = platform::format("Unexpected value after '%1'.", {shown});
                    failed = true;
                }
                return;
            }
            if (inlineValue) {
                values_[static_cast<std::size_t>(index)].push_back(*inlineValue);
            } else if (i + 1 < arguments.size()) {
                // The next word is taken whatever it looks like, so "--port -x" gives the value
                // "-x"; ++i keeps the loop from reading it again.
                values_[static_cast<std::size_t>(index)].push_back(arguments[++i]);
            } else {
                error_ = platform::format("Missing value after '%1'.", {shown});
                failed = true;
            }
        };

        if (argument.rfind("--", 0) == 0) {
            const std::size_t assign = argument.find('=');
            // "--port=COM3" gives the name "port", shown as "--port", with "COM3" inline;
            // "--port=" gives an empty inline value.
            const std::string name =
                argument.substr(2, assign == std::string::npos ? std::string::npos : assign - 2);
            int index = -1;
            if (!found(name, index)) {
                failed = true;
                continue;
            }
            takeValue(index, argument.substr(0, assign),
                      assign == std::string::npos
                          ? std::nullopt
                          : std::optional<std::string>(argument.substr(assign + 1)));
            continue;
        }

        // One-letter options, several to a word; one that takes a value takes the rest of the
        // word (after an optional '='), or else the next argument.
        for (std::size_t pos = 1; pos < argument.size(); ++pos) {
            const std::string name = argument.substr(pos, 1);
            int index = -1;
            if (!found(name, index)) {
                failed = true;
                // Skipping an unknown letter lets the rest of the cluster still be read.
                continue;
            }
            const Option& option = options_[static_cast<std::size_t>(index)];
            if (option.takesValue()) {
                std::optional<std::string> rest;
                if (pos + 1 < argument.size())
                    rest = argument.substr(argument[pos + 1] == '=' ? pos + 2 : pos + 1);
                takeValue(index, argument, rest);
                // The rest of the word was the value, so no more letters are read from it.
                break;
            }
            if (pos + 1 < argument.size() && argument[pos + 1] == '=') {
                // A flag followed by '=', as in "-v=1", is passed an inline value, and takeValue
                // reports "Unexpected value after '-v'".
                takeValue(index, argument.substr(0, pos + 1), argument.substr(pos + 2));
                break;
            }
        }
    }
    return !failed;
}

std::string OptionParser::errorText() const {
    // Unknown options are reported before any value error.
    if (unknown_.size() == 1)
        return platform::format("Unknown option '%1'.", {unknown_.front()});
    if (unknown_.size() > 1)
        return platform::format("Unknown options: %1.", {platform::join(unknown_, ", ")});
    return error_;
}

bool OptionParser::isSet(std::string_view name) const {
    const int index = find(name);
    // An option counts as set even when its value was missing and parse failed.
    return index >= 0 && set_[static_cast<std::size_t>(index)];
}

std::string OptionParser::value(std::string_view name) const {
    const int index = find(name);
    if (index < 0 || values_[static_cast<std::size_t>(index)].empty())
        return {};
    return values_[static_cast<std::size_t>(index)].back();
}

std::vector<std::string> OptionParser::values(std::string_view name) const {
    const int index = find(name);
    return index < 0 ? std::vector<std::string>{} : values_[static_cast<std::size_t>(index)];
}

} // namespace cli
