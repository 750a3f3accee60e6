#pragma once

// The sensor's measurement as every reader asks for it and reads it: the window's register 0,
// shown times 10 as lx.

#include "client/engine.h"
#include "modbus/protocol.h"

#include <cstdint>
#include <optional>
#include <span>

namespace client {

// Function 3 for registers 0..count-1 of the station, sealed with its CRC.
modbus::Frame measurementRequest(int station, int count = 1);

// The illuminance in lx that the registers of a read from register `start` hold, placed as the
// window places the values of a measurement reply: the measurement register times 10. Nothing
// when the registers read do not include it.
std::optional<long long> luxOfRegisters(std::span<const std::uint16_t> registers, int start = 0);

// The illuminance an answered measurementRequest() shows: register 0 times 10; -1 when there is
// none.
long long luxOf(const Result& result);

// A latency in milliseconds to one decimal, as every output shows it.
double roundedMillis(double ms);

} // namespace client
