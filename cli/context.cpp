/*
 * Gives a command its view of the parsed options, the checked common options, the output and an
 * engine set up from those options. Options are looked up by the last of their names. A problem
 * with the command line goes through usage(), and the caller gets kExitUsage or an empty optional.
 * A command opens the port with openPort() and passes each unsuccessful Result to fail(), which
 * writes the message, writes the JSON record when --json is on, and returns the exit status. The
 * words and advice come from transactionFailureText() and failureAdvice().
 */
#include "cli/context.h"

#include "cli/exit.h"
#include "cli/failure.h"
#include "cli/numbers.h"
#include "cli/verb.h"
#include "client/measurement.h"
#include "platform/text.h"

namespace cli {

Context::Context(const OptionParser& parser, const Common& common, Output& out,
                 const std::string& command)
    : parser_(parser), common_(common), command_(command), out_(out) {
    engine_.setTimeout(common.timeoutMs);
    engine_.setRetries(common.retries);
    engine_.setConnectTimeout(common.connectTimeoutMs);
    engine_.setGap(common.gapMs);
    engine_.setTrace(out.trace());
}

std::vector<std::string> Context::arguments() const {
    std::vector<std::string> arguments = parser_.positionalArguments();
    if (!arguments.empty())
        arguments.erase(arguments.begin()); // the command's own name
    return arguments;
}

std::string Context::value(const Names& option) const {
    // The parser is asked by the option's last name only, so each Names must end with the name the
    // parser knows.
    return parser_.value(option.back());
}

bool Context::isSet(const Names& option) const {
    return parser_.isSet(option.back());
}

std::optional<client::Line> Context::lineFor(const std::string& portText) {
    // --baud is passed as typed, so chooseLine() decides what an absent or wrong rate means.
    const LineChoice choice = chooseLine(portText, value(kBaudOption), common_.programDir);
    if (!choice.line)
        usage(choice.error);
    return choice.line;
}

int Context::usage(const std::string& text) {
    out_.message("qf7320: " + text);
    return kExitUsage;
}

int Context::noArguments(const std::string& hint) {
    const std::vector<std::string> words = arguments();
    if (words.empty())
        return kExitOk;
    std::string text =
        platform::format("%1 takes no arguments, not '%2'", {command_, platform::join(words, " ")});
    if (!hint.empty())
        text += "; " + hint;
    return usage(text);
}

std::optional<long long> Context::wholeOption(const Option& option, long long lo, long long hi,
                                              long long fallback, std::string_view meaning) {
    std::string error;
    const std::optional<long long> value =
        cli::wholeOption(parser_, option.names, lo, hi, fallback, meaning, error);
    if (!value)
        usage(error);
    return value;
}

std::string Context::openFailureText(const client::Line& line) const {
    return line.isNetwork()
               ? connectFailureText(line, engine_.openFailure(), common_.connectTimeoutMs)
               : cli::openFailureText(line.device, line.port, engine_.openError(),
                                      engine_.openErrorText());
}

int Context::openPort(std::optional<int> baud) {
    client::Line line = common_.line;
    // The copy keeps common_ unchanged when a command opens at another rate.
    line.baud = baud.value_or(line.baud);
    if (line.kind == client::Kind::ModbusTcp && isSet(kBaudOption) && !baudNoted_) {
        baudNoted_ = true;
        out_.message("qf7320: --baud does not apply to tcp://: the gateway's serial rate is set "
                     "on the gateway; ignored");
    }
    if (engine_.open(line))
        return kExitOk;
    const std::string text = openFailureText(line);
    out_.message("qf7320: " + text);
    if (out_.json()) {
        platform::json::Value object = record(common_.station);
        // record() takes the rate from the engine. For a serial line the field is overwritten with
        // the rate this open tried.
        if (line.kind != client::Kind::ModbusTcp)
            object["baud"] = line.baud;
        object["status"] = client::statusName(client::Status::PortLost);
        object["error"] = text;
        out_.object(object);
    }
    return kExitPort;
}

platform::json::Value Context::record(int station, const std::string& time) const {
    platform::json::Value object = platform::json::Value::object();
    // An empty `time` means the current time. A caller passes one time to give several records the
    // same timestamp.
    object["time"] = time.empty() ? isoTimeNow() : time;
    object["port"] = common_.line.port;
    // tcp:// has no rate on this side of the gateway.
    object["baud"] = common_.line.kind == client::Kind::ModbusTcp
                         ? platform::json::Value(nullptr)
                         : platform::json::Value(engine_.baud());
    object["station"] = station;
    return object;
}

std::string Context::failureText(const client::Result& result, int station,
                                 const std::string& request) const {
    // Words for the failure come from the common line and timeout, not from the engine's current
    // state.
    return transactionFailureText(result, station, request, common_.line, common_.timeoutMs);
}

// `object` is taken by value, so adding status, error, exception and latency leaves the caller's
// record untouched. Latency is written only for a bad reply or an exception, the statuses in which
// a reply arrived.
int Context::fail(const client::Result& result, platform::json::Value object, int station,
                  const std::string& request, const std::string& advice) {
    if (result.status == client::Status::Ok)
        return kExitOk;
    const std::string text = failureText(result, station, request);
    out_.message(platform::format(
        "qf7320: %1. %2",
        {text, advice.empty() ? failureAdvice(result, common_.line, engine_.baud()) : advice}));
    if (out_.json()) {
        object["status"] = client::statusName(result.status);
        object["error"] = text;
        if (result.status == client::Status::Exception)
            object["exception"] = result.exceptionCode;
        if (result.status == client::Status::BadReply || result.status == client::Status::Exception)
            object["latency_ms"] = platform::json::number(client::roundedMillis(result.latencyMs));
        out_.object(object);
    }
    return exitStatus(result.status);
}

} // namespace cli
