/*
 * Simulates a shared line of several sensors: each request goes to every sensor in turn, and their
 * answers are merged into the bytes a master on the line would get. sensors_ and muted_ are
 * parallel vectors that the constructor, connect() and remove() keep at the same length and order.
 * A mute sensor handles only a throwaway copy of the request, so it changes nothing and only tells
 * whether the request was meant for it. Two or more answers are merged by collide().
 */
#include "sim/bus.h"

#include "modbus/crc16.h"

#include <algorithm>

namespace sim {

// A station listed twice gives two sensors with the same number; a station in mute but not in
// stations has no effect.
Bus::Bus(std::span<const std::uint8_t> stations, std::span<const std::uint8_t> mute) {
    for (const std::uint8_t station : stations) {
        sensors_.emplace_back(station);
        muted_.push_back(std::find(mute.begin(), mute.end(), station) != mute.end());
    }
}

void Bus::fixLux(std::span<const std::uint32_t> lux) {
    // Empty changes nothing. A single value goes to every sensor and is kept for sensors connected
    // later. With several values, sensor i takes lux[i] and sensors past the end of the list take
    // its last value: three sensors and {100, 200} give 100, 200, 200.
    if (lux.empty())
        return;
    if (lux.size() == 1)
        luxForAll_ = lux[0];
    for (std::size_t i = 0; i < sensors_.size(); ++i)
        sensors_[i].fixLux(lux.size() == 1 ? lux[0] : lux[std::min(i, lux.size() - 1)]);
}

void Bus::skewWrites(int by) {
    for (Sensor& sensor : sensors_)
        sensor.skewWrites(by);
}

void Bus::connect(std::uint8_t station) {
    Sensor sensor(station);
    if (luxForAll_)
        sensor.fixLux(*luxForAll_);
    sensors_.push_back(sensor);
    muted_.push_back(false);
}

std::size_t Bus::remove(std::optional<std::uint8_t> station) {
    std::size_t removed = 0;
    // Walks backwards so an erase never shifts an index still to be visited; with no station
    // given, every sensor goes.
    for (std::size_t i = sensors_.size(); i-- > 0;) {
        if (station && sensors_[i].station() != *station)
            continue;
        sensors_.erase(sensors_.begin() + static_cast<std::ptrdiff_t>(i));
        muted_.erase(muted_.begin() + static_cast<std::ptrdiff_t>(i));
        ++removed;
    }
    return removed;
}

BusOutcome Bus::handle(std::span<const std::uint8_t> request, double seconds) {
    BusOutcome out;
    std::vector<Bytes> answers;
    std::vector<std::string> answered; // "station N: what it did", one a sensor that answered
    std::vector<std::string> ignored;  // what the others made of it, each text once
    // Several sensors often reject a request for the same reason, so each text is kept once.
    auto note = [&ignored](std::string text) {
        if (std::find(ignored.begin(), ignored.end(), text) == ignored.end())
            ignored.push_back(std::move(text));
    };
    std::string mutedNote; // a request meant for a dead sensor is logged as such
    const bool several = sensors_.size() > 1;
    for (std::size_t i = 0; i < sensors_.size(); ++i) {
        const std::string who = "station " + std::to_string(sensors_[i].station());
        if (muted_[i]) {
            // A dead sensor changes nothing; a copy says whether the request was meant for it.
            Sensor copy = sensors_[i];
            const Outcome o = copy.handle(request, seconds);
            if (o.addressed)
                mutedNote = "ignored: " + who + " is mute";
            continue;
        }
        Outcome o = sensors_[i].handle(request, seconds);
        if (o.answer.empty()) {
            note(std::move(o.action));
            continue;
        }
        answers.push_back(std::move(o.answer));
        answered.push_back(several ? who + ": " + o.action : o.action);
        // The note of the first sensor that answers is kept; a collision replaces it below.
        if (answers.size() == 1)
            out.answerNote = std::move(o.answerNote);
    }

    out.answering = static_cast<int>(answers.size());
    out.addressed = !answers.empty();
    // With no answer, a mute sensor the request was meant for is reported ahead of what the others
    // made of it.
    if (answers.empty() && !mutedNote.empty()) {
        out.action = std::move(mutedNote);
        return out;
    }
    if (sensors_.empty()) {
        out.action = "ignored: no sensor on the line";
        return out;
    }
    // No answer and no note: every sensor present is mute, and the request was meant for none of
    // them.
    if (answers.empty() && ignored.empty()) {
        out.action = "ignored: every sensor is mute";
        return out;
    }
    if (answers.empty()) {
        for (std::size_t i = 0; i < ignored.size(); ++i)
            out.action += (i ? "; " : "") + ignored[i];
        return out;
    }
    if (answers.size() == 1) {
        out.answer = std::move(answers.front());
        out.action = std::move(answered.front());
        return out;
    }
    out.answer = collide(answers);
    for (std::size_t i = 0; i < answered.size(); ++i)
        out.action += (i ? "; " : "") + answered[i];
    out.answerNote = "collision of " + std::to_string(answers.size()) + " answers";
    return out;
}

Bytes collide(std::span<const Bytes> answers) {
    Bytes mix;
    for (const Bytes& answer : answers) {
        // Shorter answers leave the tail of longer ones as it is: {01 02} and {04} give {05 02}.
        if (answer.size() > mix.size())
            mix.resize(answer.size(), 0);
        for (std::size_t i = 0; i < answer.size(); ++i)
            mix[i] |= answer[i];
    }
    // Identical answers, as from two sensors sharing a station, OR into a frame whose CRC still
    // holds; inverting both CRC bytes makes the merge fail its CRC like any other collision.
    if (answers.size() > 1 && modbus::crcMatches(mix)) {
        mix[mix.size() - 2] ^= 0xFF;
        mix[mix.size() - 1] ^= 0xFF;
    }
    return mix;
}

} // namespace sim
