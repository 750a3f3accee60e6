/*
 * Answers Modbus RTU requests as one light sensor. handle checks length and CRC, then serves the
 * address query, broadcast writes, and reads (03/04) or single writes (06) to its own station;
 * anything else becomes an exception frame. Reads go through registerValue, which computes
 * register 0 from the raw light (fixed or drifting, with optional seeded noise) and the scale and
 * offset parameters. Writes go through write, which changes the station number or one of the five
 * parameters, so a write changes what later requests and reads see.
 */
#include "sim/sensor.h"

#include "modbus/crc16.h"
#include "modbus/hextext.h"
#include "modbus/protocol.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sim {

namespace {

constexpr std::uint8_t kIllegalFunction = 0x01;
constexpr std::uint8_t kIllegalAddress = 0x02;
constexpr std::uint8_t kIllegalValue = 0x03;
// The most registers one read may ask for; the quantity is checked before the address range.
constexpr int kMaxReadQuantity = 125;
constexpr std::uint16_t kTemperature = 2350; // 23.50 degrees
constexpr std::uint16_t kHumidity = 4500;    // 45.00 %
constexpr std::size_t kFixedFrameLength = 8; // station, function, 2 x 16 bits, CRC

// Fills "0x0000" from the right with the four low hex digits, so 0x0A03 gives "0x0A03"; higher
// bits are dropped.
std::string hex4(unsigned value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text = "0x0000";
    for (int i = 0; i < 4; ++i)
        text[5 - i] = digits[(value >> (4 * i)) & 0xF];
    return text;
}

// Removes the two leading zeros: function 6 gives hex4 "0x0006", then "0x06".
std::string functionText(std::uint8_t function) {
    return hex4(function).replace(2, 2, "");
}

// The exception answer is the station, the function with kExceptionFlag set and the code, plus
// CRC. names is indexed by code; this file passes only codes 1-3.
Outcome exception(std::uint8_t station, std::uint8_t function, std::uint8_t code, std::string why) {
    static constexpr const char* names[] = {"", "illegal function", "illegal data address",
                                            "illegal data value"};
    Outcome out;
    out.addressed = true;
    out.answer = modbus::withCrc(
        {station, static_cast<std::uint8_t>(function | modbus::kExceptionFlag), code});
    out.action = std::move(why);
    out.answerNote = "exception " + modbus::byteText(code) + " (" + names[code] + ")";
    return out;
}

std::string plural(unsigned n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

} // namespace

std::string hexText(std::span<const std::uint8_t> bytes) {
    return modbus::frameText(bytes.data(), bytes.size());
}

Sensor::Sensor(std::uint8_t station) : station_(station) {}

// Raw values count in steps of 10 lx: 12345 lx holds the raw reading at 1234.
void Sensor::fixLux(std::uint32_t lux) {
    fixedRaw_ = lux / 10;
}

void Sensor::presetParameter(int row, std::uint16_t value) {
    parameters_.at(static_cast<std::size_t>(row)) = value;
}

void Sensor::addNoise(double percent, std::uint32_t seed) {
    noisePercent_ = percent;
    noise_.seed(seed);
}

// noise_ is mutable because this const read advances the generator, so each call draws a fresh
// factor: 5 % noise on raw 1250 gives 1187.5 to 1312.5.
double Sensor::rawIlluminance(double seconds) const {
    const double light = fixedRaw_ ? *fixedRaw_ : driftingIlluminance(seconds);
    if (noisePercent_ <= 0)
        return light;
    std::uniform_real_distribution<double> off(-noisePercent_ / 100, noisePercent_ / 100);
    return light * (1 + off(noise_));
}

double Sensor::driftingIlluminance(double seconds) {
    // Daylight through a window: a slow swing over a quarter of an hour with a faster ripple
    // on top, between about 10 000 and 15 000 lx.
    constexpr double tau = 2 * std::numbers::pi;
    // In raw steps of 10 lx: 1250 plus at most 180 and 25 keeps the value between 1045 and 1455.
    return 1250.0 + 180.0 * std::sin(tau * seconds / 900.0) + 25.0 * std::sin(tau * seconds / 97.0);
}

// Register 0 as a worked case: raw 1250, scale 11000 (1.1), offset 0xFFF6 read as signed -10. By
// default lround(1375) - 10 = 1365; offset first (1240 x 1.1) = 1364; offset in lx subtracts 1
// instead of 10, giving 1374. The result is clamped to 0-65535. Registers 3-7 map to parameters_
// 0-4; handle checks the range before calling, while at() throws on an index outside it.
std::uint16_t Sensor::registerValue(int index, double seconds) const {
    switch (index) {
    case 0: {
        const double scale = parameters_[0] / 10000.0;
        const auto offset = static_cast<std::int16_t>(parameters_[1]);
        const double raw = std::round(rawIlluminance(seconds));
        long value = 0;
        if (offsetInLux_)
            value = offsetFirst_ ? std::lround((raw + offset / 10.0) * scale)
                                 : std::lround(raw * scale + offset / 10.0);
        else
            value = offsetFirst_ ? std::lround((raw + offset) * scale)
                                 : std::lround(raw * scale) + offset;
        return static_cast<std::uint16_t>(std::clamp(value, 0L, 65535L));
    }
    case 1:
        return kTemperature;
    case 2:
        return kHumidity;
    default:
        return parameters_.at(static_cast<std::size_t>(index - kFirstParameter));
    }
}

std::optional<std::uint8_t> Sensor::write(std::uint16_t address, std::uint16_t value,
                                          std::string& action) {
    // The new station takes effect at once: the echo still carries the old number, and later
    // requests must use the new one.
    if (address == kStationRegister) {
        if (value < 1 || value > 247) {
            action = "refused station " + std::to_string(value) + ": outside 1-247";
            return kIllegalValue;
        }
        action = "station " + std::to_string(station_) + " -> " + std::to_string(value);
        station_ = static_cast<std::uint8_t>(value);
        return std::nullopt;
    }
    // The uint16 address is promoted to int, so anything below 0x0A03 or above 0x0A07 falls
    // outside 3-7 and is refused.
    const int index = address - kParameterBase;
    if (index < kFirstParameter || index >= kRegisterCount) {
        action = "refused write to " + hex4(address) + ": no such register";
        return kIllegalAddress;
    }
    // Adding 65536 before the modulo keeps a negative skew from going below zero: 0 with skew -1
    // stores 65535, and 65535 with skew 1 stores 0.
    const auto stored = static_cast<std::uint16_t>((value + writeSkew_ + 65536) % 65536);
    parameters_[static_cast<std::size_t>(index - kFirstParameter)] = stored;
    action = "wrote " + hex4(address) + "=" + std::to_string(value);
    if (stored != value)
        action += " (stored " + std::to_string(stored) + ")";
    return std::nullopt;
}

Outcome Sensor::handle(std::span<const std::uint8_t> request, double seconds) {
    Outcome out;
    // Fewer than 4 bytes cannot hold a station, a function and a CRC; such frames get silence, not
    // an exception.
    if (request.size() < 4) {
        out.action = "ignored: too short";
        return out;
    }
    if (!modbus::crcMatches(request)) {
        out.action = "ignored: bad CRC";
        return out;
    }
    const std::uint8_t station = request[0];
    const std::uint8_t function = request[1];

    // Any sensor answers the address query whatever its own station, so this test comes before the
    // station match.
    if (station == modbus::kAddressQueryStation && function == modbus::kFunctionReadAddress) {
        out.addressed = true;
        out.answer = modbus::withCrc(
            {modbus::kAddressQueryStation, modbus::kFunctionReadAddress, 0x01, station_});
        out.action = "address read";
        out.answerNote = "station " + std::to_string(station_);
        return out;
    }
    // A broadcast runs only a well-formed 06 write and is never answered: addressed stays false
    // and a refusal code is discarded.
    if (station == 0) {
        if (function != 0x06 || request.size() != kFixedFrameLength) {
            out.action = "ignored: broadcast of function " + functionText(function);
            return out;
        }
        std::string action;
        write(modbus::wordAt(request, 2), modbus::wordAt(request, 4), action);
        out.action = "broadcast: " + action;
        return out;
    }
    if (station != station_) {
        out.action = "ignored: for station " + std::to_string(station);
        return out;
    }

    switch (function) {
    case 0x03:
    case 0x04: {
        if (request.size() != kFixedFrameLength)
            return exception(station, function, kIllegalValue, "malformed read");
        const unsigned start = modbus::wordAt(request, 2);
        const unsigned quantity = modbus::wordAt(request, 4);
        const std::string what = "read " + plural(quantity, "register") + " from " +
                                 std::to_string(start) + " (function " + std::to_string(function) +
                                 ")";
        if (quantity == 0 || quantity > kMaxReadQuantity)
            return exception(station, function, kIllegalValue, what + ": bad quantity");
        // Registers run 0-7, so start 6 with quantity 3 gives 9 > 8 and is refused.
        if (start + quantity > kRegisterCount)
            return exception(station, function, kIllegalAddress, what + ": outside 0-7");
        // The byte count is 2 per register, and each value goes high byte first.
        Bytes body{station, function, static_cast<std::uint8_t>(2 * quantity)};
        for (unsigned i = start; i < start + quantity; ++i) {
            const std::uint16_t value = registerValue(static_cast<int>(i), seconds);
            body.push_back(static_cast<std::uint8_t>(value >> 8));
            body.push_back(static_cast<std::uint8_t>(value & 0xFF));
        }
        out.addressed = true;
        out.answer = modbus::withCrc(std::move(body));
        out.action = what;
        out.answerNote = plural(quantity, "register");
        return out;
    }
    case 0x06: {
        if (request.size() != kFixedFrameLength)
            return exception(station, function, kIllegalValue, "malformed write");
        std::string action;
        if (const auto code = write(modbus::wordAt(request, 2), modbus::wordAt(request, 4), action))
            return exception(station, function, *code, action);
        out.addressed = true;
        // The answer repeats the request as received, even when a skew stored another value or the
        // station number changed.
        out.answer.assign(request.begin(), request.end());
        out.action = action;
        out.answerNote = "echo";
        return out;
    }
    default:
        return exception(station, function, kIllegalFunction,
                         "unknown function " + functionText(function));
    }
}

} // namespace sim
