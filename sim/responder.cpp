/*
 * Builds the bus of sensors from the options and, for each request, runs the echo fault, lets the
 * bus handle the request, passes any answer through the fault injector and adds the late station's
 * delay. Lux and write skew go to the whole bus before each sensor gets its own set-up by index.
 */
#include "sim/responder.h"

namespace sim {

Responder::Responder(const Options& options, std::uint32_t seed)
    : bus_(options.stations, options.mute), faults_(options.fault, options.faultEvery, seed),
      lateStation_(options.lateStation), lateMs_(options.lateMs) {
    bus_.fixLux(options.lux);
    bus_.skewWrites(options.writeSkew);
    for (std::size_t i = 0; i < bus_.size(); ++i)
        setUpSensor(bus_.sensor(i), options, i);
}

Response Responder::respond(std::span<const std::uint8_t> request, double seconds) {
    Response r;
    r.echo = faults_.hear(request);
    BusOutcome outcome = bus_.handle(request, seconds);
    r.heard = std::move(outcome.action);
    // Only an answer from an addressed sensor goes through the faults; broadcasts, other stations
    // and silent sensors return with just the echo and the log text.
    if (!outcome.addressed || outcome.answer.empty())
        return r;
    Delivery delivery = faults_.deliver(outcome.answer);
    if (!delivery.send) {
        r.heard += "; " + delivery.note;
        return r;
    }
    r.send = true;
    r.answer = std::move(delivery.bytes);
    r.extraDelayMs = delivery.extraDelayMs;
    r.note = delivery.note.empty() ? outcome.answerNote : outcome.answerNote + "; " + delivery.note;
    // The late station is matched on the request's first byte, the station it addresses.
    if (lateStation_ && request.front() == *lateStation_) {
        r.extraDelayMs += lateMs_;
        r.note += "; late by " + std::to_string(lateMs_) + " ms";
    }
    return r;
}

} // namespace sim
