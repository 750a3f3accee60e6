/*
 * Builds the options every command shares, and the phrase naming the commands whose -s takes a
 * station list, from the command table handed in. Most help texts go through a helper that runs a
 * text-making lambda only when help is wanted, so a plain parse of the command line does no
 * formatting. The --timeout and --retries texts show the chosen command's own defaults, or fixed
 * text when no command is chosen.
 */
#include "cli/verb.h"

#include "client/endpoint.h"
#include "client/transport.h"
#include "platform/text.h"

namespace cli {

std::vector<Option> commonOptions(Verbs verbs, const Verb* verb, bool helpTexts) {
    // A help text made at run time, only when it is shown.
    const auto made = [helpTexts](auto make) { return helpTexts ? Text(make()) : Text(); };
    // A Verb carries its own default, so help for one command shows that command's timeout; with
    // no verb the fixed text gives 500 and scan's 50.
    const auto timeout = [verb] {
        return verb ? std::to_string(verb->timeoutMs) : std::string("500; scan: 50");
    };
    // Same rule as the timeout: the verb's own retries, or the fixed text naming 1 and scan's 0.
    const auto retries = [verb] {
        return verb ? std::to_string(verb->retries) : std::string("1; scan: 0");
    };
    // Each entry gives the option's names, its help text and, for options that take a value, the
    // placeholder shown after them; json, trace and help have none.
    return {
        {kPortOption,
         "a device such as /dev/ttyUSB0, or COMn resolved as the window does "
         "(an entry COMn, looked for where comm.set is, else /dev/ttyS{n-1}); "
         "rtu+tcp://HOST[:PORT] for RTU frames through a transparent serial "
         "device server, tcp://HOST[:PORT] for a Modbus TCP gateway (port 502 "
         "unless given; an IPv6 address in brackets: tcp://[::1]:1502); default: "
         "the port saved in comm.set, beside qf7320 or, when that folder cannot be written, "
         "first in the user's ($XDG_CONFIG_HOME/qf7320, else ~/.config/qf7320; "
         "%APPDATA%\\qf7320 on Windows)",
         "PORT"},
        {kBaudOption, made([] {
             // Made at run time because the list of rates comes from client::baudListText().
             return platform::format(
                 "the line's rate: %1; default: the rate in comm.set, else 9600. For "
                 "rtu+tcp:// the rate of the server's serial line, which times the "
                 "request and the gap (default 9600; it is set on the server); not used "
                 "with tcp://",
                 {client::baudListText()});
         }),
         "N"},
        {kStationOption, made([verbs] {
             // The commands named here come from stationListCommands over the same table, so
             // marking a Verb's stationList updates this text.
             return platform::format("the sensor's station address, 1-247 (default 1); %1 take a "
                                     "list such as 1,3,5-7",
                                     {stationListCommands(verbs)});
         }),
         "N"},
        {kTimeoutOption, made([&] {
             // made calls this lambda at once, so the by-reference captures of timeout are used
             // before commonOptions returns; kNetworkTimeoutMs fills %2 (1000).
             return platform::format("how long the sensor may take to answer once the request is "
                                     "on the line (default %1; %2 over rtu+tcp:// and tcp://)",
                                     {timeout(), kNetworkTimeoutMs});
         }),
         "MS"},
        {kConnectTimeoutOption, made([] {
             return platform::format("rtu+tcp:// and tcp://: how long the connection may take to "
                                     "be made, name lookup included (default %1)",
                                     {client::kDefaultConnectTimeoutMs});
         }),
         "MS"},
        {kGapOption,
         "the silence kept between the end of one transaction (its reply or its "
         "timeout) and the next request (default: 3.5 characters at the rate, at "
         "least 2 ms; 0 on tcp://)",
         "MS"},
        {kRetriesOption, made([&] {
             // Runs only inside made, like the timeout text, so the reference to retries never
             // outlives this call.
             return platform::format(
                 "ask again this many times after no reply or a bad reply (default %1)",
                 {retries()});
         }),
         "N"},
        {kJsonOption, "one JSON object per result on standard output, also for a failure"},
        {kTraceOption, "every frame on standard error with its time and the reply's latency"},
        {kHelpOption, "show this help"},
    };
}

Option versionOption() {
    return {kVersionOption, "the program's name and version"};
}

// Worked example: with the table of verbs.cpp the marked commands, in table order, are read, poll,
// get, apply, diff and plot, giving "read, poll, get, apply, diff and plot".
std::string stationListCommands(Verbs verbs) {
    std::vector<std::string> names;
    for (const Verb& verb : verbs)
        if (verb.stationList)
            names.emplace_back(verb.name);
    // With no command marked, the result is an empty string.
    if (names.empty())
        return {};
    // last is copied before pop_back, since back() refers into the element that pop_back removes.
    const std::string last = names.back();
    names.pop_back();
    // One name comes back alone; two give "read and poll"; more are joined with ", " before the
    // final " and ".
    return names.empty() ? last : platform::join(names, ", ") + " and " + last;
}

} // namespace cli
