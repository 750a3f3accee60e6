// poll: the command's options checked and handed to the logger (logger/poll.h), which does the
// polling; its output goes through the command's Output.

#include "commands/commands.h"
#include "commands/shared.h"

#include "cli/context.h"
#include "cli/exit.h"
#include "cli/output.h"
#include "logger/outputs.h"
#include "logger/poll.h"
#include "platform/files.h"
#include "platform/text.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace commands {

namespace {

using Clock = std::chrono::steady_clock;

// The longest --period: one day, 86400000 ms.
constexpr long long kLongestPeriodMs = 24LL * 3600 * 1000;
// The most --samples accepted: one billion cycles.
constexpr long long kMostSamples = 1000000000;
// The longest --duration: 366 days, 31622400 seconds.
constexpr double kLongestDurationSeconds = 366.0 * 24 * 3600;
// The upper bound of --mqtt-buffer, far above its default of 100000.
constexpr long long kMostBuffered = 100000000;

// The options of poll, named once for the table of commands and for the code that reads them.
struct PollOptions {
    // 0 is allowed, and kLongestPeriodMs caps it; wholeOption in pollCommand enforces both.
    cli::Option period{"period",
                       "time from one cycle's start to the next (default 1000; 0: "
                       "back to back)",
                       "MS"};
    cli::Option samples{"samples", "stop after N cycles (N samples of each station)", "N"};
    cli::Option duration{"duration", "stop after this many seconds", "SECONDS"};
    cli::Option csv{"csv",
                    "also write time,station,lux,latency_ms,status rows to FILE, "
                    "appended when it begins with that header (a new or empty file "
                    "gets it; a file that begins otherwise is refused, untouched), "
                    "or, with -, instead of the text lines to standard output; "
                    "every row is flushed whole; SIGHUP reopens FILE",
                    "FILE|-"};
    cli::Option noReconnect{"no-reconnect",
                            "end with exit status 2 when the port is lost, instead of "
                            "opening it again"};
    cli::Option mqtt{"mqtt",
                     "publish every sample to this broker (not in the Windows build): "
                     "mqtt://[USER@]HOST[:1883]"
                     "[/PREFIX] or mqtts://...[:8883] (TLS, verified against the "
                     "system's certificates). PREFIX defaults to qf7320/<hostname>; "
                     "topics PREFIX/<station>/state (one JSON object per sample: "
                     "time, seq, station, lux, status, latency_ms; retained, QoS 1) "
                     "and PREFIX/status (online, or offline as the last will; "
                     "retained). The password comes from the environment variable "
                     "QF7320_MQTT_PASSWORD or --mqtt-password-file, never from an "
                     "argument",
                     "URL"};
    cli::Option mqttPasswordFile{"mqtt-password-file",
                                 "the broker's password: the first line of FILE", "FILE"};
    cli::Option mqttCa{"mqtt-ca",
                       "mqtts: verify the broker's certificate against the "
                       "certificates in FILE (PEM) instead of the system's",
                       "FILE"};
    cli::Option mqttInsecure{"mqtt-insecure",
                             "mqtts: accept a certificate that does not verify (the link is "
                             "encrypted, but the broker is not known to be the right one)"};
    cli::Option mqttStore{"mqtt-store",
                          "where samples wait for the broker, kept across restarts; each "
                          "station's seq counts on from the last one this store gave "
                          "(default $XDG_STATE_HOME/qf7320, else ~/.local/state/qf7320)",
                          "DIR"};
    cli::Option mqttBuffer{"mqtt-buffer",
                           "the most samples the store holds for the broker; beyond it the "
                           "oldest are dropped, said and counted (default 100000)",
                           "N"};
    cli::Option ha{"ha", "with --mqtt: announce every station to Home Assistant (MQTT "
                         "discovery, a sensor with device class illuminance in lx), "
                         "again whenever Home Assistant comes online"};
    cli::Option haPrefix{"ha-prefix", "Home Assistant's discovery prefix (default homeassistant)",
                         "PREFIX"};
    cli::Option http{"http",
                     "serve, while the poll runs, a live page of every station (its reading, "
                     "status, counts and a chart of the whole poll) at /, Prometheus metrics at "
                     "/metrics and the same state as JSON at /api/v1/stations; read-only, at most "
                     "16 clients at once. ADDRESS is numeric, [IPv6] in brackets (default "
                     "127.0.0.1: this machine only; 0.0.0.0 for every network); PORT 0 picks a "
                     "free one. Where it listens is said on standard error",
                     "[ADDRESS:]PORT"};
    cli::Option httpTokenFile{
        "http-token-file",
        "with --http: every request must carry the first line of FILE as a bearer "
        "token (Authorization: Bearer TOKEN; a browser asks for it as the password)",
        "FILE"};
};
// A single instance, so pollVerb's option list and the isSet and value calls here name the same
// Option objects.
const PollOptions kPoll;

// A number as a person writes one: digits with an optional sign, point and exponent, blanks
// around it allowed; nothing for anything else.
std::optional<double> parseNumber(std::string_view written) {
    // Blanks are trimmed first, so ' 2.5 ' reads as 2.5.
    written = platform::trimmed(written);
    // std::from_chars takes no leading '+', so a single one is removed. '+-3' keeps its '+' and
    // therefore fails instead of reading as -3.
    if (written.starts_with('+') && !written.substr(1).starts_with('-'))
        written.remove_prefix(1);
    double value = 0;
    const char* const last = written.data() + written.size();
    const auto [end, error] = std::from_chars(written.data(), last, value);
    // The whole text must be consumed: '10s' stops at 's' and gives nothing. from_chars also reads
    // inf and nan, which the caller's range test turns away.
    if (written.empty() || error != std::errc() || end != last)
        return std::nullopt;
    return value;
}

// The command's Output, and its words for a failed measurement, as the logger's.
class Adapter final : public logger::PollOutput {
public:
    // Holds a reference to the context, which must outlive the adapter; in pollCommand both live
    // until the poll has run.
    explicit Adapter(cli::Context& context) : context_(context) {}

    // Lines, objects and messages pass straight to the command's Output, so --json and text behave
    // as they do in the other commands.
    void data(const std::string& line) override { context_.out().data(line); }
    void object(const platform::json::Value& object) override { context_.out().object(object); }
    void message(const std::string& text) override { context_.out().message(text); }
    std::string timeNow() const override { return cli::isoTimeNow(); }
    platform::json::Value record(int station, const std::string& time) const override {
        return context_.record(station, time);
    }
    // A failed sample is worded as a failed read of register 0, through kReadOfRegister0.
    std::string failureText(const client::Result& result, int station) const override {
        return context_.failureText(result, station, kReadOfRegister0);
    }

private:
    cli::Context& context_;
};

// The first line of a file, without its line end; nothing when it cannot be read, and `error`
// says why.
std::optional<std::string> firstLine(const std::string& path, std::string& error) {
    // The error from is_directory is ignored; when it cannot tell, the open below reports the
    // failure instead.
    std::error_code ignored;
    if (std::filesystem::is_directory(platform::nativePath(path), ignored)) {
        error = "file to open is a directory";
        return std::nullopt;
    }
    // The file is opened in binary mode, so a CR before the line feed is kept and removed further
    // down.
    std::FILE* file = platform::openFile(path, "rb");
    if (!file) {
        error = platform::fileErrorText();
        return std::nullopt;
    }
    std::string line;
    int c = 0;
    // Bytes are read one at a time up to and including the first line feed, so only the first line
    // of a file of any size is read.
    while ((c = std::fgetc(file)) != EOF) {
        line += static_cast<char>(c);
        if (c == '\n')
            break;
    }
    // ferror is tested before fclose, so the error text describes the failed read.
    const bool failed = std::ferror(file);
    if (failed)
        error = platform::fileErrorText();
    std::fclose(file);
    if (failed)
        return std::nullopt;
    // Trailing CR and LF are dropped: 'secret\r\n' gives 'secret'. An empty file gives an empty
    // string, not nothing.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// The publisher's settings from the --mqtt options; nothing once usage() has said what is wrong.
std::optional<logger::publish::Settings> mqttSettings(cli::Context& context) {
    const auto value = [&](const cli::Option& option) { return context.value(option); };
    const auto given = [&](const cli::Option& option) { return context.isSet(option); };

    std::string error;
    // parseBrokerUrl writes its own reason into error; usage only shows it.
    const auto address = logger::publish::parseBrokerUrl(value(kPoll.mqtt), error);
    if (!address) {
        context.usage(error);
        return std::nullopt;
    }
    // --mqtt-buffer must lie between 1 and kMostBuffered and is 100000 when not given. When this
    // gives nothing, wholeOption has already reported why.
    const auto buffer =
        context.wholeOption(kPoll.mqttBuffer, 1, kMostBuffered, 100000, "a count of samples");
    if (!buffer)
        return std::nullopt;
    if (!address->tls && (given(kPoll.mqttCa) || given(kPoll.mqttInsecure))) {
        context.usage("--mqtt-ca and --mqtt-insecure go with an mqtts:// address");
        return std::nullopt;
    }

    logger::publish::Settings settings;
    settings.tls = address->tls;
    settings.host = address->host;
    settings.port = address->port;
    settings.user = address->user;
    settings.prefix = address->prefix; // empty: the logger's default

    // The password never comes from an argument, which every user of the machine can read.
    if (given(kPoll.mqttPasswordFile)) {
        // A password file takes precedence; the environment variable is consulted only when no
        // file is given, and with neither the password stays empty.
        const std::string path = value(kPoll.mqttPasswordFile);
        const auto password = firstLine(path, error);
        if (!password) {
            context.usage(platform::format("cannot read the password file %1: %2", {path, error}));
            return std::nullopt;
        }
        // The first line is kept as it is apart from its line end; unlike the HTTP token, it is
        // not trimmed.
        settings.password = *password;
    } else if (const auto password =
                   platform::environmentVariable(logger::publish::kPasswordVariable)) {
        settings.password = *password;
    }
    // Checked after both sources, so a password from the environment with no user in the URL is
    // refused as well.
    if (!settings.password.empty() && settings.user.empty()) {
        context.usage("a password needs a user: mqtt://USER@HOST...");
        return std::nullopt;
    }

    if (given(kPoll.mqttCa)) {
        std::error_code failed;
        // Only existence is checked here, so a missing CA file is refused before anything starts.
        if (!std::filesystem::exists(platform::nativePath(value(kPoll.mqttCa)), failed)) {
            context.usage(platform::format("--mqtt-ca %1: no such file", {value(kPoll.mqttCa)}));
            return std::nullopt;
        }
        settings.caFile = value(kPoll.mqttCa);
    }
    settings.insecure = given(kPoll.mqttInsecure);
    settings.storeDir =
        given(kPoll.mqttStore) ? value(kPoll.mqttStore) : logger::publish::defaultStoreDir();
    settings.buffer = *buffer;
    settings.homeAssistant = given(kPoll.ha);
    // --ha-prefix without --ha is refused rather than silently unused.
    if (given(kPoll.haPrefix)) {
        if (!settings.homeAssistant) {
            context.usage("--ha-prefix goes with --ha");
            return std::nullopt;
        }
        settings.haPrefix = value(kPoll.haPrefix);
    }
    return settings;
}

// --http [ADDRESS:]PORT: the address (127.0.0.1 when none is given; an IPv6 one in brackets) and
// the port; nothing when it is not written that way.
std::optional<logger::http::ServerSettings> parseHttp(std::string_view written) {
    logger::http::ServerSettings settings;
    std::string_view port = written;
    // A bracketed address must be closed by ']:' and followed by a port: '[::1]:9000' gives ::1
    // and 9000, while '[::1]' alone gives nothing.
    if (written.starts_with('[')) {
        const auto end = written.find("]:");
        if (end == std::string_view::npos)
            return std::nullopt;
        settings.address = std::string(written.substr(1, end - 1));
        port = written.substr(end + 2);
    } else if (const auto colon = written.find(':'); colon != std::string_view::npos) {
        settings.address = std::string(written.substr(0, colon));
        port = written.substr(colon + 1);
    }
    // An empty address, as in ':80' or '[]:80', or an empty port is refused. More than five
    // characters of port are refused before parsing.
    if (settings.address.empty() || port.empty() || port.size() > 5)
        return std::nullopt;
    unsigned number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    // Every character must be a digit that from_chars uses, and the value must fit a port: '70000'
    // and '80x' give nothing, while '0' is accepted.
    if (error != std::errc() || end != port.data() + port.size() || number > 65535)
        return std::nullopt;
    settings.port = static_cast<unsigned short>(number);
    return settings;
}

// The server's settings from --http and --http-token-file; nothing once usage() has said what
// is wrong.
std::optional<logger::http::ServerSettings> httpSettings(cli::Context& context) {
    // The text is kept as written for the message, since parseHttp gives nothing on any error.
    const std::string written = context.value(kPoll.http);
    auto settings = parseHttp(written);
    if (!settings) {
        context.usage(
            platform::format("--http %1 is not [ADDRESS:]PORT: a numeric address (an IPv6 "
                             "one in brackets) and a port 0-65535",
                             {written}));
        return std::nullopt;
    }
    // The token never comes from an argument, which every user of the machine can read.
    if (context.isSet(kPoll.httpTokenFile)) {
        const std::string path = context.value(kPoll.httpTokenFile);
        std::string error;
        const auto token = firstLine(path, error);
        if (!token) {
            context.usage(platform::format("cannot read the token file %1: %2", {path, error}));
            return std::nullopt;
        }
        // A first line of only blanks counts as no token. The token kept is trimmed, so 'abc \r\n'
        // becomes 'abc'.
        if (platform::trimmed(*token).empty()) {
            context.usage(
                platform::format("the token file %1 has no token on its first line", {path}));
            return std::nullopt;
        }
        settings->token = std::string(platform::trimmed(*token));
    }
    return settings;
}

// Checks every option before anything is opened, then opens the outputs, then the port, and runs
// the poll. Any refused option returns a usage status without a request being sent.
int pollCommand(cli::Context& context) {
    const auto value = [&](const cli::Option& option) { return context.value(option); };
    const auto given = [&](const cli::Option& option) { return context.isSet(option); };
    if (const int status = context.noArguments())
        return status;

    logger::PollSettings settings;
    settings.line = context.common().line;
    settings.stations = context.common().stations;
    // --period takes 0 to one day and is 1000 ms when not given. When this gives nothing,
    // wholeOption has already reported why.
    const auto period =
        context.wholeOption(kPoll.period, 0, kLongestPeriodMs, 1000, "a time in milliseconds");
    if (!period)
        return cli::kExitUsage;
    settings.periodMs = *period;
    if (given(kPoll.samples) && given(kPoll.duration))
        return context.usage("give --samples or --duration, not both");
    // A given --samples must be 1 or more; when it is not given, samples is 0, a value the option
    // itself cannot take.
    const auto samples =
        context.wholeOption(kPoll.samples, 1, kMostSamples, 0, "a count of samples");
    if (!samples)
        return cli::kExitUsage;
    settings.samples = *samples;
    if (given(kPoll.duration)) {
        const std::optional<double> seconds = parseNumber(value(kPoll.duration));
        // !(*seconds > 0) also turns away NaN, and the 366-day limit turns away infinity.
        // Fractions pass, so 0.5 is half a second.
        if (!seconds || !(*seconds > 0) || *seconds > kLongestDurationSeconds)
            return context.usage(platform::format("--duration %1 is not a time in seconds above 0",
                                                  {value(kPoll.duration)}));
        // The seconds are converted to the steady clock's own duration, which truncates anything
        // finer than its tick.
        settings.duration =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*seconds));
    }
    settings.reconnect = !given(kPoll.noReconnect);
#ifdef _WIN32
    // Publishing is a plugin on Paho, which the Windows build does not carry.
    if (given(kPoll.mqtt))
        return context.usage("poll --mqtt is not part of the Windows build: it has no MQTT "
                             "plugin; log with --csv, or publish from a Linux logger");
#endif
    // Each option that only applies to MQTT is refused without --mqtt and named by its last name,
    // e.g. '--ha goes with --mqtt URL'.
    if (!given(kPoll.mqtt))
        for (const cli::Option* option :
             {&kPoll.mqttPasswordFile, &kPoll.mqttCa, &kPoll.mqttInsecure, &kPoll.mqttStore,
              &kPoll.mqttBuffer, &kPoll.ha, &kPoll.haPrefix})
            if (given(*option))
                return context.usage(
                    platform::format("--%1 goes with --mqtt URL", {option->names.back()}));

    // The token file is refused on its own, just as the MQTT options are without --mqtt.
    if (given(kPoll.httpTokenFile) && !given(kPoll.http))
        return context.usage("--http-token-file goes with --http [ADDRESS:]PORT");
    std::optional<logger::http::ServerSettings> http;
    if (given(kPoll.http)) {
        http = httpSettings(context);
        if (!http)
            return cli::kExitUsage;
    }

    // '--csv -' sends CSV rows to standard output in place of the text lines, so it cannot share
    // standard output with --json.
    const bool csvToOutput = given(kPoll.csv) && value(kPoll.csv) == "-";
    if (csvToOutput && context.out().json())
        return context.usage("--csv - and --json both want standard output: give --csv a file");

    // The outputs are opened before the port, so that a file that cannot be written, a broker
    // that refuses or an address in use sends nothing. A sample goes into the CSV file before
    // standard output shows it.
    Adapter output(context);
    const auto say = [&context](const std::string& text) { context.out().message(text); };
    std::vector<std::unique_ptr<logger::SampleOutput>> outputs;
    std::string error;
    // csv and, below, publisher are plain pointers taken before ownership moves into outputs.
    // Moving a unique_ptr leaves the object where it is, so both stay valid while the poll holds
    // outputs.
    logger::CsvFileOutput* csv = nullptr;
    if (given(kPoll.csv) && !csvToOutput) {
        // Opening can refuse a file that begins with another header, leaving it untouched; error
        // then carries the reason shown by usage.
        auto file = logger::CsvFileOutput::open(value(kPoll.csv), say, error);
        if (!file)
            return context.usage(error);
        csv = file.get();
        outputs.push_back(std::move(file));
    }
    // Standard output is always one of the outputs: in CSV form for '--csv -', else in JSON or
    // text form. The last argument tells it whether more than one station is polled.
    outputs.push_back(std::make_unique<logger::StandardOutput>(
        output,
        csvToOutput            ? logger::StandardOutput::Form::Csv
        : context.out().json() ? logger::StandardOutput::Form::Json
                               : logger::StandardOutput::Form::Text,
        settings.line.port, settings.stations.size() > 1));

    logger::PublisherOutput* publisher = nullptr;
    if (given(kPoll.mqtt)) {
        std::optional<logger::publish::Settings> mqtt = mqttSettings(context);
        if (!mqtt)
            return cli::kExitUsage;
        mqtt->stations = settings.stations;
        mqtt->say = say;
        std::unique_ptr<logger::PublisherOutput> started;
        // Each launch result has its own exit. A missing plugin is a usage error, an unusable
        // store is reported and exits with the usage status, and a broker refusal exits with the
        // port status.
        switch (logger::PublisherOutput::launch(std::move(*mqtt), context.common().programDir,
                                                started, error)) {
        case logger::publish::Launch::Started:
            break;
        case logger::publish::Launch::NoPlugin:
            return context.usage(error);
        case logger::publish::Launch::StoreUnusable:
            context.out().message("qf7320: " + error);
            return cli::kExitUsage;
        case logger::publish::Launch::Refused:
            context.out().message("qf7320: " + error);
            return cli::kExitPort;
        }
        publisher = started.get();
        outputs.push_back(std::move(started));
    }

    // The web output copies the port name, stations and period here, before settings is moved into
    // the poll.
    if (http) {
        auto web = logger::WebOutput::start(
            *http, {settings.line.port, settings.stations, settings.periodMs, {}}, say, error);
        if (!web)
            return context.usage(platform::format("--http %1: %2", {value(kPoll.http), error}));
        // The page can watch backlogs only for outputs that exist: the samples waiting in the
        // publisher and the rows the CSV file holds in memory. An absent one is passed as an empty
        // function.
        web->watchBacklog(
            publisher ? std::function<long long()>([publisher] { return publisher->waiting(); })
                      : nullptr,
            csv ? std::function<long long()>([csv] { return csv->heldRows(); }) : nullptr);
        outputs.push_back(std::move(web));
    }

    // settings and every output move into the poll here; settings is not used after this line.
    logger::Poll poll(context.engine(), std::move(settings), output, std::move(outputs));
    // The port is opened only after every output has been opened, so a refused output never leads
    // to a request.
    if (const int status = context.openPort())
        return status;
    const std::optional<client::Status> ended = poll.run();
    // run gives a status only when the poll ends on one, and exitStatus maps it to the exit
    // status; otherwise the exit is kExitOk.
    return ended ? cli::exitStatus(*ended) : cli::kExitOk;
}

} // namespace

// poll has no .arguments because it takes options only; stationList lets -s name several stations.
cli::Verb pollVerb() {
    return {
        .name = "poll",
        .summary = "log measurements: text, JSON, CSV and MQTT, through a lost port",
        .description =
            "Reads the measurement of every station given with -s (1,3,5-7) again and again, "
            "one station after the other each period: one row per station per cycle with its "
            "time (ISO 8601, local, milliseconds, with the offset from UTC), station, lx, "
            "latency and status. A sample that fails is recorded with its status and polling "
            "goes on. A station that failed 3 cycles in a row is asked every 2nd cycle, then "
            "every 4th, 8th... but at least once a minute, and every cycle again once it "
            "answers; a cycle it is not asked in gives it a row with the status skipped. A "
            "port that goes away (an adapter unplugged) is said once; every sample due while it "
            "is gone is a port-error row with no value, the period is kept, and the same path "
            "is opened again 0.5 s later, then 1, 2, 4 up to every 10 s (a /dev/serial/by-id "
            "name or a COMn link finds the adapter in any socket); its return is said with the "
            "time it was gone. With --csv FILE, rows are appended to FILE, whole and flushed; "
            "SIGHUP closes and opens it again (logrotate), and a failed write (a full disk) is "
            "said once: the rows wait in memory, up to 8 MB, and go in, in order, as soon as "
            "the file takes them again. With --mqtt, every sample is published "
            "to the broker, kept on disk while the broker cannot be reached and delivered "
            "later, in order, with its own time. Ctrl-C, SIGTERM or the end print a summary on "
            "standard error, one block per station: sent, answered, timeouts, bad replies, "
            "exceptions, skipped, port errors and the latency's min / avg / p95 / max; then the "
            "times the port was lost and for how long, rows not written, samples published. "
            "Requests never pile up: a period shorter than a cycle polls back to back. Exits 0 "
            "when at least one sample was answered; 2 when the port cannot be opened at the "
            "start, is lost with --no-reconnect, or the broker refuses the password or its "
            "certificate does not verify.",
        .examples = {"qf7320 -p /dev/ttyUSB0 poll --period 1000 --duration 86400 --csv "
                     "day.csv",
                     "qf7320 -p COM1 -s 1-4 poll --period 0 --samples 100 --json",
                     "QF7320_MQTT_PASSWORD=... qf7320 -p /dev/serial/by-id/usb-FTDI_X-if00-"
                     "port0 poll --mqtt mqtts://logger@broker.lan/plant/hall1 --ha"},
        .options = {kPoll.period, kPoll.samples, kPoll.duration, kPoll.csv, kPoll.noReconnect,
                    kPoll.mqtt, kPoll.mqttPasswordFile, kPoll.mqttCa, kPoll.mqttInsecure,
                    kPoll.mqttStore, kPoll.mqttBuffer, kPoll.ha, kPoll.haPrefix, kPoll.http,
                    kPoll.httpTokenFile},
        .run = pollCommand,
        .stationList = true};
}

} // namespace commands
