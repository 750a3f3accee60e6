/*
 * Keeps the five calibration parameters in a fixed table and turns them into Modbus requests.
 * Reads use function 3 from kParameterFirstRegister plus the row, and values are decoded and
 * encoded by row. writeParameter sends the write through the engine and waits for its echo. When
 * asked, it then reads the register back, keeping the latest Result and naming whichever request
 * failed.
 */
#include "client/parameters.h"

#include "platform/text.h"

#include <cstdio>

namespace client {

namespace {

// Table order is row order: scaleParameter and offsetParameter index 0 and 1, so reordering breaks
// them.
constexpr Parameter kParameters[] = {
    {"scale", 0, 0.2, 6},    {"offset", 1, -1000, 1000}, {"da4", 2, 650, 800},
    {"da20", 3, 3000, 4095}, {"range", 4, 500, 65535},
};

// A register's number as two lowercase hex digits: "03".
std::string hexByte(std::uint8_t value) {
    // Two digits plus the terminator; a uint8_t never needs more than two.
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(value));
    return digits;
}

} // namespace

std::span<const Parameter> calibrationParameters() {
    return kParameters;
}

const Parameter* findParameter(std::string_view name) {
    for (const Parameter& parameter : kParameters)
        if (name == parameter.name)
            return &parameter;
    // Null for any name not in the table; the match is exact, so case counts.
    return nullptr;
}

const Parameter& scaleParameter() {
    return kParameters[0];
}

const Parameter& offsetParameter() {
    return kParameters[1];
}

std::uint8_t readRegister(const Parameter& parameter) {
    // For example, da20 at row 3 reads from kParameterFirstRegister + 3.
    return static_cast<std::uint8_t>(modbus::kParameterFirstRegister + parameter.row);
}

modbus::Frame parameterReadRequest(int station, std::uint8_t first, std::uint8_t count) {
    modbus::Frame request = modbus::readRequest(static_cast<std::uint8_t>(station),
                                                modbus::kFunctionReadRegisters, first, count);
    modbus::sealCrc(request);
    return request;
}

std::string valueText(const Parameter& parameter, std::uint16_t value) {
    return modbus::parameterText(parameter.row, value);
}

double parameterValue(const Parameter& parameter, std::uint16_t value) {
    switch (parameter.row) {
    case 0:
        // For example, 12345 gives 1.2345.
        return value / 10000.0;
    case 1:
        // 65535 gives -1 and 32769 gives -32767, but 32768 itself stays positive.
        return value > 32768 ? value - 65536.0 : value;
    default:
        return value;
    }
}

std::optional<std::uint16_t> encodeParameter(const Parameter& parameter, double value) {
    // Nothing comes back when the modbus encoder rejects the value; the low and high bounds are
    // not consulted here.
    return modbus::parameterRegisterValue(platform::shortest(value), parameter.row);
}

std::string writeRequestText(const Parameter& parameter) {
    // The write register is written as 0x0A followed by the read register's hex digits, so this
    // text follows readRegister.
    return platform::format("the write of %1 (register 0x0A%2)",
                            {parameter.name, hexByte(readRegister(parameter))});
}

std::string readBackRequestText(const Parameter& parameter) {
    // The int() makes the register format as a decimal number rather than as a character.
    return platform::format("the read-back of %1 (register %2) after its write",
                            {parameter.name, int(readRegister(parameter))});
}

ParameterWrite writeParameter(Engine& engine, int station, const Parameter& parameter,
                              std::uint16_t value, bool readBack) {
    ParameterWrite outcome;
    outcome.value = value;
    modbus::Frame write =
        modbus::parameterWriteRequest(static_cast<std::uint8_t>(station), parameter.row, value);
    modbus::sealCrc(write);
    outcome.result = engine.transact(write, modbus::ReplyKind::WriteEcho);
    if (outcome.result.status != Status::Ok) {
        outcome.failedRequest = writeRequestText(parameter);
        return outcome;
    }
    // Only a write whose echo came back Ok counts as acknowledged.
    outcome.acknowledged = true;
    if (!readBack)
        return outcome;
    // This overwrites the write's Result, so a caller sees the read-back's status once there was
    // one.
    outcome.result = engine.transact(parameterReadRequest(station, readRegister(parameter), 1),
                                     modbus::ReplyKind::Registers);
    if (outcome.result.status != Status::Ok) {
        outcome.failedRequest = readBackRequestText(parameter);
        return outcome;
    }
    // at(0) throws rather than reading past an empty register list; verified() compares this value
    // with the one sent.
    outcome.held = outcome.result.registers.at(0);
    return outcome;
}

} // namespace client
