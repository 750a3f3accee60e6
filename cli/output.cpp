/*
 * Writes a command's output: data lines and JSON objects go to out_, messages and the trace go to
 * err_, and each line gets a newline and is written by platform::writeText. Timestamps come from
 * now(), which samples the system clock once and splits it into local broken-down time, the offset
 * from UTC and milliseconds. isoTimeNow and clockTime format that moment in two ways. trace()
 * hands the engine three callbacks that stamp each request, reply and note with the clock time, or
 * an empty Trace when tracing is off.
 */
#include "cli/output.h"

#include "modbus/hextext.h"
#include "platform/console.h"
#include "platform/text.h"

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace cli {

namespace {

// The local time of day and the offset from UTC of a moment, as the platform knows them.
std::tm localTime(std::time_t seconds, long& offsetMinutes) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
    std::tm utc{};
    gmtime_s(&utc, &seconds);
    // Copying the daylight flag keeps mktime from shifting the UTC breakdown by an hour; mktime
    // reads both as local time, so their difference is the offset, for example 7200 s giving 120
    // minutes.
    utc.tm_isdst = local.tm_isdst;
    offsetMinutes = static_cast<long>(std::difftime(std::mktime(&local), std::mktime(&utc)) / 60);
#else
    // localtime_r rather than anything richer: a poll takes its time once a sample, and must not
    // read the system's time zone file every time.
    localtime_r(&seconds, &local);
    // tm_gmtoff is in seconds east of UTC, so 19800 gives 330 minutes.
    offsetMinutes = local.tm_gmtoff / 60;
#endif
    return local;
}

std::string twoDigits(long value) {
    // Pads one digit to two: 5 becomes "05".
    std::string digits(value < 10 ? "0" : "");
    digits += std::to_string(value);
    return digits;
}

// Now, in local time, with its milliseconds and the offset from UTC.
struct Moment {
    std::tm local{};
    long offsetMinutes = 0;
    std::string millis; // three digits
};

Moment now() {
    const auto clock = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(clock);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.time_since_epoch()).count() %
        1000;
    Moment moment;
    moment.local = localTime(seconds, moment.offsetMinutes);
    const std::string digits = std::to_string(millis);
    // This pads to three digits: 7 becomes "007".
    moment.millis = std::string(3 - digits.size(), '0') + digits;
    return moment;
}

// "HH:MM:SS.mmm" for the trace.
std::string clockTime() {
    const Moment moment = now();
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &moment.local);
    return std::string(text) + "." + moment.millis;
}

std::string frameText(const std::uint8_t* data, std::size_t length) {
    return modbus::frameText(data, length);
}

} // namespace

std::string isoTimeNow() {
    const Moment moment = now();
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &moment.local);
    std::string iso = std::string(text) + "." + moment.millis;
    const long offset = moment.offsetMinutes;
    // A zero offset is written as "Z".
    if (offset == 0)
        return iso + "Z";
    // -330 minutes becomes "-05:30" and 90 becomes "+01:30".
    return iso + (offset < 0 ? "-" : "+") + twoDigits(std::labs(offset) / 60) + ":" +
           twoDigits(std::labs(offset) % 60);
}

std::string traceRequestText(const modbus::Frame& request) {
    return "> " + frameText(request.data(), request.size());
}

std::string traceReplyText(const client::Result& attempt) {
    std::string text = "< ";
    // An empty reply is written as "(nothing)", and the latency is written with one decimal.
    text += attempt.reply.empty() ? std::string("(nothing)")
                                  : frameText(attempt.reply.data(), attempt.reply.size());
    text += "  " + platform::number(attempt.latencyMs, 'f', 1) + " ms";
    switch (attempt.status) {
    case client::Status::Ok:
    // Ok and PortLost add nothing after the latency.
    case client::Status::PortLost:
        break;
    case client::Status::Timeout:
        text += "  timeout";
        // A partial reply shows how far it got, for example "3 of 7 bytes".
        if (!attempt.reply.empty())
            text += platform::format(": %1 of %2 bytes",
                                     {attempt.reply.size(), attempt.expectedLength});
        break;
    case client::Status::BadReply:
        text += "  bad reply: " + attempt.failedCheck;
        break;
    case client::Status::Exception:
        text +=
            platform::format("  exception %1 %2", {modbus::byteText(attempt.exceptionCode),
                                                   modbus::exceptionName(attempt.exceptionCode)});
        break;
    }
    return text;
}

Output::Output(bool json, bool trace, std::FILE* out, std::FILE* err)
    : json_(json), trace_(trace), out_(out), err_(err) {}

void Output::write(std::FILE* stream, const std::string& line) {
    // The newline is added to a copy, so the line and its newline go out in one write.
    std::string bytes = line;
    bytes += '\n';
    platform::writeText(stream, bytes);
}

void Output::data(const std::string& line) {
    write(out_, line);
}

void Output::object(const platform::json::Value& object) {
    write(out_, platform::json::dump(object));
}

void Output::message(const std::string& text) {
    write(err_, text);
}

client::Engine::Trace Output::trace() {
    if (!trace_)
        return {};
    // The callbacks hold this, so the Output must outlive any use of the Trace.
    return {[this](const modbus::Frame& request) {
                write(err_, clockTime() + " " + traceRequestText(request));
            },
            [this](const client::Result& attempt) {
                write(err_, clockTime() + " " + traceReplyText(attempt));
            },
            [this](const std::string& text) { write(err_, clockTime() + " - " + text); }};
}

} // namespace cli
