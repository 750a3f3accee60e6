#pragma once

// Where a poll's samples go, and where it speaks. The poll hands every sample to each output in
// turn and tells them what happens to the line; it knows no output by kind. The poll command
// chooses and opens them.

#include "logger/sample.h"

#include "platform/json.h"

#include <string>
#include <vector>

namespace logger {

// Where a poll speaks, and the program's words for what it tells.
class PollOutput {
public:
    virtual ~PollOutput() = default;

    // A line of data on standard output: text, or a CSV row.
    virtual void data(const std::string& line) = 0;
    // A sample as one JSON object on one line of standard output.
    virtual void object(const platform::json::Value& object) = 0;
    // A message on standard error: what failed, what goes on, the summary.
    virtual void message(const std::string& text) = 0;

    // The time now as the rows show it (ISO 8601 with milliseconds and the offset from UTC).
    virtual std::string timeNow() const = 0;
    // The fields a sample's JSON object starts with: time, port, baud and station.
    virtual platform::json::Value record(int station, const std::string& time) const = 0;
    // What failed in a transaction with `station` (0 for the line as a whole) that read its
    // measurement, in words.
    virtual std::string failureText(const client::Result& result, int station) const = 0;
};

// One output of the samples.
class SampleOutput {
public:
    virtual ~SampleOutput() = default;

    virtual void take(const Sample& sample) = 0;

    // The line (port or connection) lost, with what failed in words, and back.
    virtual void lineLost(const std::string& /*reason*/) {}
    virtual void lineBack() {}
    // SIGHUP (logrotate, systemctl reload): files are closed and opened again.
    virtual void reopen() {}
    // The poll ends: what waits is written or delivered, within a bounded time.
    virtual void finish() {}
    // Lines for the poll's summary, after the stations'.
    virtual std::vector<std::string> summary() const { return {}; }
};

} // namespace logger
