#pragma once

// What a command runs with: the common options, checked; the output; the engine on the port; the
// command's own options as typed; and one way to tell a failed transaction. A command is one
// function over a Context.

#include "cli/line.h"
#include "cli/options.h"
#include "cli/output.h"
#include "client/engine.h"
#include "client/transport.h"
#include "platform/json.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The options every command takes, checked.
struct Common {
    client::Line line;
    int station = 1;           // the first of `stations`
    std::vector<int> stations; // as -s gave them, each once, in the order given
    int timeoutMs = 500;
    int retries = 1;
    int connectTimeoutMs = client::kDefaultConnectTimeoutMs;
    std::optional<int> gapMs; // nothing: the line's default
    bool json = false;
    bool trace = false;
    std::string programDir; // the directory that holds qf7320: its comm.set and COMn links
};

class Context {
public:
    Context(const OptionParser& parser, const Common& common, Output& out,
            const std::string& command = {});

    const Common& common() const { return common_; }
    Output& out() { return out_; }
    client::Engine& engine() { return engine_; }

    // The arguments after the command's name, and option values, as typed (negative numbers
    // included). An option by the names of its one definition.
    std::vector<std::string> arguments() const;
    std::string value(const Names& option) const;
    std::string value(const Option& option) const { return value(option.names); }
    bool isSet(const Names& option) const;
    bool isSet(const Option& option) const { return isSet(option.names); }

    // The line a port text names (a device, COMn or an endpoint) at the common rate, as --port
    // would choose it; nothing once usage() has said what is wrong with it.
    std::optional<client::Line> lineFor(const std::string& portText);

    // Says what is wrong with the command line; returns kExitUsage.
    int usage(const std::string& text);

    // For a command that takes options only: kExitOk when no word follows its name, else
    // kExitUsage once usage() has named the words and, when given, what to write instead.
    int noArguments(const std::string& hint = {});

    // wholeOption() for this command's options; when the value is wrong, usage() has said so.
    std::optional<long long> wholeOption(const Option& option, long long lo, long long hi,
                                         long long fallback, std::string_view meaning);

    // Why the engine's last open() of `line` failed, in words, with what to do.
    std::string openFailureText(const client::Line& line) const;

    // Opens the port at the common rate (or `baud`); kExitOk, or kExitPort once it has said
    // why, naming the device and what to do about it.
    int openPort(std::optional<int> baud = std::nullopt);

    // The fields a JSON result starts with: time (now, unless given), port, baud and station.
    platform::json::Value record(int station, const std::string& time = {}) const;

    // Tells a transaction that did not succeed: what failed and what to try on standard error,
    // and with --json the object with its status and error. `request` names what was asked
    // ("the read of register 0"); `advice` replaces the usual words on what to try. Returns the
    // exit status.
    int fail(const client::Result& result, platform::json::Value object, int station,
             const std::string& request, const std::string& advice = {});

    // The words fail() uses, for a caller that tells a failure its own way.
    std::string failureText(const client::Result& result, int station,
                            const std::string& request) const;

private:
    const OptionParser& parser_;
    Common common_;
    std::string command_;
    Output& out_;
    client::Engine engine_;
    bool baudNoted_ = false;
};

} // namespace cli
