/*
 * Builds Modbus TCP headers and cuts a byte stream into whole ADUs. cutMbap judges the bytes at
 * the front of a buffer field by field. MbapReassembly keeps that buffer and asks cutMbap, through
 * front(), how many bytes it still lacks (room) and whether a whole frame can be handed out
 * (take). rtuFrameOfMbap then turns a whole ADU into an RTU frame: it drops the six lead bytes and
 * appends a CRC, so the RTU reply checks can read it.
 */
#include "modbus/mbap.h"

#include "modbus/crc16.h"

#include <algorithm>

namespace modbus {

namespace {

std::uint16_t word(const std::uint8_t* bytes) {
    // High-order byte first, as MBAP sends its 16-bit fields.
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

} // namespace

MbapRequest mbapRequest(const modbus::Frame& rtuRequest, std::uint16_t transactionId) {
    // The PDU of every request the sensor understands is five bytes: the length counts the unit
    // id and those.
    constexpr std::uint8_t kLength = 6;
    // Bytes 0-1 are the transaction id, 2-3 protocol id 0, 4-5 length 6, then bytes 0-5 of the RTU
    // request with its CRC bytes left out. Transaction id 0x1234 gives 12 34 00 00 00 06.
    return {static_cast<std::uint8_t>(transactionId >> 8),
            static_cast<std::uint8_t>(transactionId & 0xFF),
            0,
            0,
            0,
            kLength,
            rtuRequest[0],
            rtuRequest[1],
            rtuRequest[2],
            rtuRequest[3],
            rtuRequest[4],
            rtuRequest[5]};
}

std::vector<std::uint8_t> mbapLead(std::uint16_t transactionId, std::size_t following) {
    return {static_cast<std::uint8_t>(transactionId >> 8),
            static_cast<std::uint8_t>(transactionId & 0xFF),
            0,
            0,
            static_cast<std::uint8_t>(following >> 8),
            static_cast<std::uint8_t>(following & 0xFF)};
}

MbapCut cutMbap(const std::uint8_t* stream, std::size_t size) {
    // Each field is judged as soon as its bytes are there, so that a peer that does not speak
    // Modbus TCP is known before it has sent a whole header.
    MbapCut result;
    if (size >= 2)
        result.transactionId = word(stream);
    if (size >= 4) {
        result.protocolId = word(stream + 2);
        if (result.protocolId != 0) {
            result.state = MbapCut::State::Broken;
            result.failed = "protocol id";
            return result;
        }
    }
    if (size >= 6) {
        result.length = word(stream + 4);
        if (result.length < kMbapShortestLength || result.length > kMbapLongestLength) {
            result.state = MbapCut::State::Broken;
            result.failed = "MBAP length";
            return result;
        }
    }
    if (size < kMbapHeaderLength) {
        // With 6 bytes in and a valid length, needed is 1 even when the length promises more. The
        // rest is reported once the unit id has arrived.
        result.needed = kMbapHeaderLength - size;
        return result;
    }
    // The length counts from the unit id, so the frame ends 6 + length bytes in: length 6 gives a
    // 12-byte ADU.
    const std::size_t whole = 6 + std::size_t(result.length);
    if (size < whole) {
        result.needed = whole - size;
        return result;
    }
    result.state = MbapCut::State::Whole;
    result.consumed = whole;
    return result;
}

std::vector<std::uint8_t> rtuFrameOfMbap(const std::uint8_t* adu, std::size_t size) {
    if (size < kMbapHeaderLength)
        return {};
    // Bytes 6 onward, the unit id and PDU, become the RTU station and PDU, and the CRC is computed
    // over them.
    return withCrc(std::vector<std::uint8_t>(adu + 6, adu + size));
}

std::size_t MbapReassembly::room() const {
    const MbapCut front = this->front();
    switch (front.state) {
    case MbapCut::State::NeedMore:
        return front.needed;
    case MbapCut::State::Whole:
    // room is 0 for both of these: a whole frame must be taken, or a broken stream cleared, before
    // room reports anything again.
    case MbapCut::State::Broken:
        break;
    }
    return 0;
}

void MbapReassembly::append(const std::uint8_t* bytes, std::size_t size) {
    // One call stores at most kMbapLongestAdu (260) bytes. Any bytes beyond that are dropped, not
    // kept for later.
    buffer_.insert(buffer_.end(), bytes, bytes + std::min(size, kMbapLongestAdu));
}

std::vector<std::uint8_t> MbapReassembly::take() {
    const MbapCut front = this->front();
    if (front.state != MbapCut::State::Whole)
        return {};
    std::vector<std::uint8_t> adu(buffer_.begin(),
                                  buffer_.begin() + static_cast<std::ptrdiff_t>(front.consumed));
    // Only the taken frame is erased, so bytes of the next frame already read stay at the front
    // for the next front().
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(front.consumed));
    return adu;
}

} // namespace modbus
