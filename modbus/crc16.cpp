/*
 * Computes the Modbus RTU CRC and attaches or checks it. crc16 folds each byte into a 16-bit
 * register, and putCrc, withCrc and crcMatches place or compare its two bytes low byte first,
 * right after the body they cover.
 */
#include "modbus/crc16.h"

namespace modbus {

std::uint16_t crc16(const std::uint8_t* data, std::size_t length) {
    std::uint16_t reg = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        reg ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            if (reg & 1u)
                reg = static_cast<std::uint16_t>((reg >> 1) ^ 0xA001u);
            else
                reg = static_cast<std::uint16_t>(reg >> 1);
        }
    }
    return reg;
}

void putCrc(std::uint8_t* frame, std::size_t bodyLength) {
    const std::uint16_t crc = crc16(frame, bodyLength);
    frame[bodyLength] = crcLowByte(crc);
    frame[bodyLength + 1] = crcHighByte(crc);
}

std::vector<std::uint8_t> withCrc(std::vector<std::uint8_t> body) {
    const std::uint16_t crc = crc16(body.data(), body.size());
    body.push_back(crcLowByte(crc));
    body.push_back(crcHighByte(crc));
    return body;
}

bool crcMatches(std::span<const std::uint8_t> frame) {
    if (frame.size() < 2)
        return false;
    // The CRC covers all but the last two bytes. A two-byte frame is checked against the CRC of an
    // empty body, which is 0xFFFF.
    const std::uint16_t crc = crc16(frame.data(), frame.size() - 2);
    return frame[frame.size() - 2] == crcLowByte(crc) &&
           frame[frame.size() - 1] == crcHighByte(crc);
}

} // namespace modbus
