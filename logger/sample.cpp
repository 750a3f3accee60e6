/*
 * Builds a poll's samples in three kinds (asked, port gone, skipped) and derives what each output
 * prints from them: the lux reading, the rounded latency, the status name and the CSV row. Only an
 * asked sample carries a result, so the other two kinds never have lux or latency.
 */
#include "logger/sample.h"

#include "client/measurement.h"
#include "platform/text.h"

#include <utility>

namespace logger {

Sample Sample::asked(std::string time, int station, const client::Result& result) {
    return {std::move(time), station, result.status, result};
}

Sample Sample::portGone(std::string time, int station) {
    return {std::move(time), station, client::Status::PortLost, std::nullopt};
}

Sample Sample::skipped(std::string time, int station) {
    return {std::move(time), station, std::nullopt, std::nullopt};
}

std::optional<long long> Sample::lux() const {
    if (!result)
        return std::nullopt;
    const long long lux = client::luxOf(*result);
    // A negative value from client::luxOf is read as no reading.
    return lux >= 0 ? std::optional(lux) : std::nullopt;
}

std::optional<double> Sample::latencyMs() const {
    if (!answered() || !result)
        return std::nullopt;
    return client::roundedMillis(result->latencyMs);
}

std::string Sample::statusName() const {
    // Only a skipped sample has no status.
    return status ? client::statusName(*status) : "skipped";
}

std::string Sample::csvRow() const {
    const auto lux = this->lux();
    const auto latency = latencyMs();
    // A missing lux or latency leaves its field empty, so every row keeps five fields.
    return platform::format("%1,%2,%3,%4,%5",
                            {time, station, lux ? std::to_string(*lux) : std::string(),
                             latency ? platform::number(*latency, 'f', 1) : std::string(),
                             statusName()});
}

} // namespace logger
