// The help of qf7320 and of its commands, as --help and help COMMAND print them.

#include "cli/help.h"

#include "cli/exit.h"
#include "platform/text.h"

#include <algorithm>

namespace cli {

namespace {

// Descriptions of options start at column 26, and wrapped text is kept to 100 characters a line.
constexpr std::size_t kOptionColumn = 26;
constexpr std::size_t kHelpWidth = 100;

// The words of `text` in lines of at most kHelpWidth characters, every line after the first
// indented by `indent` blanks.
std::string wrapped(std::string_view text, std::size_t indent, std::size_t firstColumn = 0) {
    std::string result;
    std::size_t column = firstColumn;
    // Widths are counted in characters, not bytes, so text with multibyte characters still lines
    // up.
    for (const std::string& word : platform::split(text, ' ', true)) {
        const std::size_t width = platform::characters(word);
        // A line breaks only once it has gone past the indent, so a word too long for a fresh line
        // is still placed and the loop always moves on. The first word gets no leading blank: with
        // firstColumn 26 and an empty result, the word is written at column 26 as it stands.
        if (column > indent && column + 1 + width > kHelpWidth) {
            result += '\n' + std::string(indent, ' ');
            column = indent;
        } else if (column > firstColumn || !result.empty()) {
            result += ' ';
            ++column;
        }
        result += word;
        column += width;
    }
    return result;
}

// `text` padded with blanks to `width` characters.
std::string leftJustified(std::string_view text, std::size_t width) {
    const std::size_t size = platform::characters(text);
    std::string result(text);
    if (size < width)
        result.append(width - size, ' ');
    return result;
}

std::string optionLines(const std::vector<Option>& options) {
    std::string text;
    for (const Option& option : options) {
        std::vector<std::string> names;
        for (const std::string_view name : option.names)
            names.push_back(optionWord(name));
        std::string left = "  " + platform::join(names, ", ");
        if (!option.valueName.empty())
            left += ' ' + option.valueName.str();
        // A left part of 17 characters is padded with 9 blanks up to column 26. A left part of 26
        // characters or more gets its description on the next line, starting at column 26.
        if (platform::characters(left) >= kOptionColumn)
            left += '\n' + std::string(kOptionColumn, ' ');
        else
            left = leftJustified(left, kOptionColumn);
        text += left + wrapped(option.description, kOptionColumn, kOptionColumn) + '\n';
    }
    return text;
}

std::string exitStatusLines() {
    std::string text = "Exit status:\n";
    for (const ExitStatus& status : exitStatuses())
        text += platform::format("  %1  ", {status.code}) + wrapped(status.meaning, 5, 5) + '\n';
    // This order restates the ranks in worseExit and has to be kept in step with them.
    text += wrapped("read, get, apply and diff with several stations (-s 1,3,5-7) exit with the "
                    "worst of their statuses, in this order: 6 (apply), 2, 5, 4, 3, 8 (diff), 0.",
                    0) +
            '\n';
    return text;
}

// The options every command takes, with --version after them.
std::vector<Option> commonOptionsAndVersion(Verbs verbs) {
    std::vector<Option> options = commonOptions(verbs, nullptr);
    options.push_back(versionOption());
    return options;
}

} // namespace

std::string programSummary() {
    return "Reads, sets and checks a QF7320 illuminance sensor over a serial line "
           "(Modbus RTU), or through a serial device server (rtu+tcp://) or a "
           "Modbus TCP gateway (tcp://): measurements, calibration, the station "
           "address, finding a sensor, logging.";
}

std::string versionText() {
    // QF7320_VERSION has to expand to a string literal, because it is joined to "qf7320 " at
    // compile time.
    return "qf7320 " QF7320_VERSION;
}

std::string overallHelp(Verbs verbs) {
    std::string text = "usage: qf7320 COMMAND [options]\n"
                       "       qf7320 help COMMAND\n\n" +
                       wrapped(programSummary(), 0) + "\n\nCommands:\n";
    // The summaries in a column of their own, a blank at least after the longest name.
    std::size_t column = 10;
    for (const Verb& verb : verbs)
        column = std::max(column, platform::characters(verb.name) + 1);
    for (const Verb& verb : verbs)
        text += "  " + leftJustified(verb.name, column) + std::string(verb.summary) + "\n";
    // runCommandLine handles "help" itself rather than through a Verb, so its row is written here
    // by hand.
    text += "  " + leftJustified("help", column) +
            "a command's options and an example: qf7320 help COMMAND\n";
    text += "\nOptions of every command:\n" + optionLines(commonOptionsAndVersion(verbs));
    text += '\n' + exitStatusLines();
    text += "\nExamples:\n"
            "  qf7320 --port /dev/ttyUSB0 read\n"
            "  qf7320 -p COM3 -b 19200 -s 5 get\n"
            "  qf7320 -p tcp://192.168.1.50 -s 1,2,7 read --json\n"
            "  qf7320 help poll\n";
    return text;
}

std::string verbHelp(Verbs verbs, const Verb& verb) {
    std::string text = platform::format(
        "usage: qf7320 %1%2 [options]\n\n",
        {verb.name, verb.arguments.empty() ? std::string() : ' ' + std::string(verb.arguments)});
    text += wrapped(verb.description, 0) + "\n";
    if (!verb.options.empty())
        text += "\nOptions:\n" + optionLines(verb.options);
    text += "\nOptions of every command:\n" + optionLines(commonOptions(verbs, &verb));
    text += '\n';
    text += exitStatusLines();
    // "Example:" is used for exactly one example; no examples still gives the heading "Examples:"
    // with nothing under it.
    text += verb.examples.size() == 1 ? "\nExample:\n" : "\nExamples:\n";
    for (const std::string_view example : verb.examples)
        text += "  " + std::string(example) + '\n';
    return text;
}

} // namespace cli
