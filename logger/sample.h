#pragma once

// One sample of a poll: one station's measurement in one cycle, as every output of the poll
// receives it, each turning it into its own form (a CSV row, a line or JSON object on standard
// output, an MQTT message, the web page's state).

#include "client/engine.h"
#include "logger/csvheader.h"

#include <optional>
#include <string>

namespace logger {

struct Sample {
    std::string time; // ISO 8601 with milliseconds and the offset from UTC
    int station = 1;
    // The transaction's status; Status::PortLost also for a sample due while the port was gone,
    // when no transaction could be made. Nothing: skipped (not asked in this cycle, backed off).
    std::optional<client::Status> status;
    std::optional<client::Result> result; // the transaction, when one was made

    static Sample asked(std::string time, int station, const client::Result& result);
    static Sample portGone(std::string time, int station);
    static Sample skipped(std::string time, int station);

    bool answered() const { return status == client::Status::Ok; }
    bool wasSkipped() const { return !status; }
    // The reading in lx, when the reply carried one.
    std::optional<long long> lux() const;
    // The latency of an answered sample, in milliseconds to one decimal.
    std::optional<double> latencyMs() const;
    // As the rows name it: ok, timeout, bad-reply, exception, port-error, skipped.
    std::string statusName() const;
    // time,station,lux,latency_ms,status
    std::string csvRow() const;
};

} // namespace logger
