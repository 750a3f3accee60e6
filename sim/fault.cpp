/*
 * Parses the fault names a sensor can be given, prints them back, and applies the chosen fault to
 * every every-th answer, or to every every-th request for echo. parseFault() and faultName() are
 * inverses: "slow:250" parses to slow with 250 ms and prints back the same text. The injector's
 * single counter is advanced by hear() only for echo and by deliver() only for the kinds other
 * than none and echo, so it paces whichever of the two applies.
 */
#include "sim/fault.h"

#include "modbus/crc16.h"

#include <charconv>

namespace sim {

namespace {
constexpr std::uint8_t kDeviceFailure = 0x04;
// 600000 ms is ten minutes, the longest delay a slow fault accepts.
constexpr int kMaxSlowMs = 600000;
// Cut off so that a master waiting for the announced length never sees the end of the answer.
constexpr std::size_t kShortCut = 3;
} // namespace

std::optional<Fault> parseFault(std::string_view text) {
    static constexpr std::pair<std::string_view, FaultKind> kPlain[] = {
        {"silent", FaultKind::silent},
        {"bad-crc", FaultKind::badCrc},
        {"short", FaultKind::shortAnswer},
        {"garbage", FaultKind::garbage},
        {"exception", FaultKind::exception},
        {"echo", FaultKind::echo},
        {"none", FaultKind::none}};
    for (const auto& [name, kind] : kPlain)
        if (text == name)
            return Fault{kind, 0};
    constexpr std::string_view kSlowPrefix = "slow:";
    if (!text.starts_with(kSlowPrefix))
        return std::nullopt;
    const std::string_view number = text.substr(kSlowPrefix.size());
    int ms = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), ms);
    // The whole rest must be the number: "slow:", "slow:5x" and "slow:-1" are refused, as is
    // anything over kMaxSlowMs.
    if (number.empty() || error != std::errc{} || end != number.data() + number.size() || ms < 0 ||
        ms > kMaxSlowMs)
        return std::nullopt;
    return Fault{FaultKind::slow, ms};
}

std::string faultName(const Fault& fault) {
    switch (fault.kind) {
    case FaultKind::none:
        return "none";
    case FaultKind::silent:
        return "silent";
    case FaultKind::badCrc:
        return "bad-crc";
    case FaultKind::shortAnswer:
        return "short";
    case FaultKind::garbage:
        return "garbage";
    case FaultKind::exception:
        return "exception";
    case FaultKind::slow:
        return "slow:" + std::to_string(fault.slowMs);
    case FaultKind::echo:
        return "echo";
    }
    return {};
}

// Zero would make the modulo divide by zero, so it counts as 1, and then every answer is faulted.
FaultInjector::FaultInjector(Fault fault, unsigned every, std::uint32_t seed)
    : fault_(fault), every_(every == 0 ? 1 : every), random_(seed) {}

Bytes FaultInjector::hear(std::span<const std::uint8_t> request) {
    if (fault_.kind != FaultKind::echo || ++count_ % every_ != 0)
        return {};
    return Bytes(request.begin(), request.end());
}

Delivery FaultInjector::deliver(const Bytes& answer) {
    Delivery d;
    d.bytes = answer;
    if (fault_.kind == FaultKind::none || fault_.kind == FaultKind::echo)
        return d;
    // The count advances before the size test, so an answer under two bytes uses up its turn and
    // goes out unchanged. With every set to 3, answers 3, 6 and 9 are hit.
    if (++count_ % every_ != 0 || answer.size() < 2)
        return d;
    d.note = "fault " + faultName(fault_);
    switch (fault_.kind) {
    case FaultKind::none:
    case FaultKind::echo:
        break;
    case FaultKind::silent:
        d.send = false;
        d.bytes.clear();
        break;
    case FaultKind::badCrc:
        // The last two bytes are the CRC; inverting both makes the frame fail its check.
        d.bytes[d.bytes.size() - 2] ^= 0xFF;
        d.bytes[d.bytes.size() - 1] ^= 0xFF;
        break;
    case FaultKind::shortAnswer:
        // Three bytes come off the end: a 7-byte answer keeps 4, and an answer of two or three
        // bytes keeps none.
        d.bytes.resize(d.bytes.size() > kShortCut ? d.bytes.size() - kShortCut : 0);
        break;
    case FaultKind::garbage: {
        std::uniform_int_distribution<int> byte(0, 255);
        for (auto& b : d.bytes)
            b = static_cast<std::uint8_t>(byte(random_));
        break;
    }
    case FaultKind::exception:
        // The answer is replaced by an exception: its station, its function with the high bit set,
        // code 04, and a CRC.
        d.bytes = modbus::withCrc(
            {answer[0], static_cast<std::uint8_t>(answer[1] | 0x80), kDeviceFailure});
        break;
    case FaultKind::slow:
        // The bytes go out unchanged; only extraDelayMs is set.
        d.extraDelayMs = fault_.slowMs;
        break;
    }
    return d;
}

} // namespace sim
