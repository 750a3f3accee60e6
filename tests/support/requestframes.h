#pragma once

// Requests as the command line's engine sends them, with their CRC.

#include "modbus/protocol.h"

using modbus::sealed;

inline modbus::Frame readFrame(int station, int start, int count) {
    return sealed(modbus::readRequest(std::uint8_t(station), modbus::kFunctionReadRegisters,
                                      std::uint8_t(start), std::uint8_t(count)));
}
