#include "client/measurement.h"

#include "platform/rounding.h"

namespace client {

modbus::Frame measurementRequest(int station, int count) {
    modbus::Frame request =
        modbus::readRequest(static_cast<std::uint8_t>(station), modbus::kFunctionReadRegisters, 0,
                            static_cast<std::uint8_t>(count));
    modbus::sealCrc(request);
    return request;
}

std::optional<long long> luxOfRegisters(std::span<const std::uint16_t> registers, int start) {
    // The sensor's register map puts the values of a read from a start S other than 0 at
    // 2 * (S - 1) onwards, so the measurement, value 0, is the register 2 - 2S places into the
    // read; from 0 or 1 it is the first.
    const long long at = start == 0 ? 0 : 2 - 2 * static_cast<long long>(start);
    if (at < 0 || at >= static_cast<long long>(registers.size()))
        return std::nullopt;
    return registers[static_cast<std::size_t>(at)] * 10LL;
}

long long luxOf(const Result& result) {
    if (result.status != Status::Ok)
        return -1;
    return luxOfRegisters(result.registers).value_or(-1);
}

double roundedMillis(double ms) {
    return platform::nearest(ms * 10.0) / 10.0;
}

} // namespace client
