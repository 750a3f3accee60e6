// The command line of qf7320: finding the command, its options and its help.

#include "cli/entry.h"

#include "cli/context.h"
#include "cli/exit.h"
#include "cli/help.h"
#include "cli/numbers.h"
#include "cli/output.h"
#include "client/transport.h"
#include "platform/text.h"

namespace cli {

namespace {

// These upper bounds are passed to wholeOption: 600000 ms (ten minutes) for the reply and connect
// timeouts, 10000 ms for the gap, and 100 retries.
constexpr int kLongestTimeoutMs = 600000;
constexpr int kLongestGapMs = 10000;
constexpr int kMostRetries = 100;

// Takes the first command whose name matches exactly, or null when none does. The pointer points
// into `verbs` and stays valid only as long as the table does.
const Verb* findVerb(Verbs verbs, const std::string& name) {
    for (const Verb& verb : verbs)
        if (verb.name == name)
            return &verb;
    return nullptr;
}

// Every option any command knows: with these, an option's value is never taken for the
// command's name, wherever the options stand. A name that several commands share is found as its
// first, the common option's or the first command's.
void addEveryOption(OptionParser& parser, Verbs verbs) {
    parser.addOptions(commonOptions(verbs, nullptr, false));
    parser.addOptions({versionOption()});
    for (const Verb& verb : verbs)
        parser.addOptions(verb.options);
}

// The names come in table order, joined by commas: "read, get" for two commands. The usage errors
// use this list.
std::string commandNames(Verbs verbs) {
    std::vector<std::string> names;
    for (const Verb& verb : verbs)
        names.emplace_back(verb.name);
    return platform::join(names, ", ");
}

// The common options, checked; the reason when one is wrong.
std::optional<Common> commonFrom(const OptionParser& parser, Verbs verbs, const Verb& verb,
                                 const std::string& programDir, std::string& error) {
    // Both lambdas query the parser by the last of an option's names, which is also how
    // runCommandLine checks --help and --version.
    const auto value = [&](const Names& option) { return parser.value(option.back()); };
    const auto isSet = [&](const Names& option) { return parser.isSet(option.back()); };
    Common common;
    common.programDir = programDir;
    common.json = isSet(kJsonOption);
    common.trace = isSet(kTraceOption);
    // An option that is set but has an empty value is refused before any later check reads it. For
    // example, the timeout option gives "--timeout needs a value".
    for (const Names& option : {kPortOption, kBaudOption, kStationOption, kTimeoutOption,
                                kRetriesOption, kConnectTimeoutOption, kGapOption})
        if (isSet(option) && value(option).empty()) {
            error = platform::format("--%1 needs a value", {option.back()});
            return std::nullopt;
        }

    // Only a command with usesLine chooses a line. For any other command, common.line keeps its
    // default, and a bad port or baud given to it is never checked.
    if (verb.usesLine) {
        const LineChoice line = chooseLine(value(kPortOption), value(kBaudOption), programDir);
        if (!line.line) {
            error = line.error;
            return std::nullopt;
        }
        common.line = *line.line;
    }

    if (isSet(kStationOption)) {
        const std::string typed = value(kStationOption);
        const auto stations = parseStationList(typed);
        if (!stations) {
            error =
                verb.stationList
                    ? platform::format("--station %1 is not a station address or a list of them "
                                       "such as 1,3,5-7: 1-%2",
                                       {typed, kHighestStation})
                    : platform::format("--station %1 is not a station address: 1-%2",
                                       {typed, kHighestStation});
            return std::nullopt;
        }
        // A list of one station passes for any command; a list of several is refused unless the
        // command takes lists.
        if (stations->size() > 1 && !verb.stationList) {
            error = platform::format("%1 talks to one station at a time, not %2: give -s one "
                                     "address (%3 take a list)",
                                     {verb.name, typed, stationListCommands(verbs)});
            return std::nullopt;
        }
        common.stations = *stations;
    } else {
        common.stations = {1};
    }
    // A reply through a gateway crosses a network and a serial line, and its gateway may wait
    // out a silent sensor before it says so.
    const int defaultTimeout = common.line.isNetwork() ? kNetworkTimeoutMs : verb.timeoutMs;
    // All four values are parsed before any of them is checked, and they share the single error
    // string.
    const auto timeout = wholeOption(parser, kTimeoutOption, 1, kLongestTimeoutMs, defaultTimeout,
                                     "a time in milliseconds", error);
    const auto retries =
        wholeOption(parser, kRetriesOption, 0, kMostRetries, verb.retries, "a count", error);
    const auto connectTimeout =
        wholeOption(parser, kConnectTimeoutOption, 1, kLongestTimeoutMs,
                    client::kDefaultConnectTimeoutMs, "a time in milliseconds", error);
    // The default of -1 lies below the lower bound of 0, so it can only mean the gap was not
    // given. In that case common.gapMs keeps the default that Common gives it.
    const auto gap =
        wholeOption(parser, kGapOption, 0, kLongestGapMs, -1, "a time in milliseconds", error);
    if (!timeout || !retries || !connectTimeout || !gap)
        return std::nullopt;
    common.connectTimeoutMs = static_cast<int>(*connectTimeout);
    if (*gap >= 0)
        common.gapMs = static_cast<int>(*gap);
    // The first station stands for the command's single station; for a command that takes a list,
    // the whole list stays in common.stations.
    common.station = common.stations.front();
    common.timeoutMs = static_cast<int>(*timeout);
    common.retries = static_cast<int>(*retries);
    return common;
}

} // namespace

// A scout parser that knows every option finds the command word. A second parser then knows only
// that command's options and the common ones, so it rejects options that belong to other commands.
// The common options are checked next. The verb then runs with an Output set for JSON and tracing,
// and its return becomes the exit status.
int runCommandLine(const std::vector<std::string>& arguments, const std::string& programDir,
                   Verbs verbs) {
    // This plain Output is used for everything printed before the common options are known.
    Output plain(false, false);

    // Not for users: the build writes the manual page and the bash completion with these.
    if (arguments.size() == 2 && arguments.at(1) == "--man") {
        plain.data(manualPage(verbs));
        return kExitOk;
    }
    if (arguments.size() == 2 && arguments.at(1) == "--completion") {
        plain.data(bashCompletion(verbs));
        return kExitOk;
    }

    OptionParser scout;
    addEveryOption(scout, verbs);
    // The result of this parse is ignored: the scout only locates the positional arguments and
    // --help or --version. Errors are reported by the second parser once the verb is known.
    scout.parse(arguments);
    const std::vector<std::string>& positional = scout.positionalArguments();
    if (positional.empty()) {
        // --version is tested before --help, so "qf7320 --version --help" prints the version.
        if (scout.isSet(kVersionOption.back())) {
            plain.data(versionText());
            return kExitOk;
        }
        if (scout.isSet(kHelpOption.back())) {
            plain.data(overallHelp(verbs));
            return kExitOk;
        }
        plain.message(platform::format("qf7320: no command given: one of %1. See qf7320 --help",
                                       {commandNames(verbs)}));
        return kExitUsage;
    }

    // "help" on its own prints the overall help; "help X" prints the help of X. Any positional
    // arguments after the second are ignored.
    if (positional.front() == "help") {
        if (positional.size() < 2) {
            plain.data(overallHelp(verbs));
            return kExitOk;
        }
        if (const Verb* verb = findVerb(verbs, positional.at(1))) {
            plain.data(verbHelp(verbs, *verb));
            return kExitOk;
        }
        plain.message(platform::format("qf7320: no help for '%1': the commands are %2",
                                       {positional.at(1), commandNames(verbs)}));
        return kExitUsage;
    }

    const Verb* verb = findVerb(verbs, positional.front());
    if (!verb) {
        plain.message(platform::format("qf7320: unknown command '%1': one of %2. See qf7320 --help",
                                       {positional.front(), commandNames(verbs)}));
        return kExitUsage;
    }

    // The verb's options are added after the common ones; the parser's error text is quoted,
    // followed by a pointer to the command's help.
    OptionParser parser;
    parser.addOptions(commonOptions(verbs, verb, false));
    parser.addOptions(verb->options);
    if (!parser.parse(arguments)) {
        plain.message(
            platform::format("qf7320 %1: %2 See qf7320 help %1", {verb->name, parser.errorText()}));
        return kExitUsage;
    }
    // --help is honoured before commonFrom runs, so "qf7320 read --help" prints the help even when
    // the other options given are wrong.
    if (parser.isSet(kHelpOption.back())) {
        plain.data(verbHelp(verbs, *verb));
        return kExitOk;
    }

    std::string error;
    const std::optional<Common> common = commonFrom(parser, verbs, *verb, programDir, error);
    if (!common) {
        plain.message(platform::format("qf7320 %1: %2", {verb->name, error}));
        return kExitUsage;
    }
    // A fresh Output carries the json and trace choices. The Context also gets the parser, so the
    // verb can read its own options.
    Output out(common->json, common->trace);
    Context context(parser, *common, out, std::string(verb->name));
    return verb->run(context);
}

} // namespace cli
