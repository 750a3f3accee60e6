#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace modbus {

// CRC-16/MODBUS (reflected polynomial 0xA001, initial value 0xFFFF, no final XOR), computed
// bit by bit over data[0..length-1]. The frame carries the low-order byte first.
std::uint16_t crc16(const std::uint8_t* data, std::size_t length);

inline std::uint8_t crcLowByte(std::uint16_t crc) {
    return static_cast<std::uint8_t>(crc & 0xFF);
}
inline std::uint8_t crcHighByte(std::uint16_t crc) {
    return static_cast<std::uint8_t>(crc >> 8);
}

// Writes the CRC of frame[0..bodyLength-1] into frame[bodyLength] and frame[bodyLength+1], low
// byte first: the frame must have room for it.
void putCrc(std::uint8_t* frame, std::size_t bodyLength);

// The body followed by its CRC, low byte first.
std::vector<std::uint8_t> withCrc(std::vector<std::uint8_t> body);

// Whether the last two bytes of a frame are the CRC of the bytes before them (a frame of fewer
// than two bytes has none).
bool crcMatches(std::span<const std::uint8_t> frame);

} // namespace modbus
