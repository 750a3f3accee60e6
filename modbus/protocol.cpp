/*
 * Builds the sensor's 8-byte request frames, turns operator text into request bytes, decodes
 * replies into display text, and checks replies before they are believed. Request builders leave
 * bytes 6-7 zero until sealCrc fills them from bytes 0-5. For checked replies,
 * answersAnotherRequest and announcedReplyLength judge a frame from its first bytes, and
 * expectedReplyLength gives the length to wait for. checkReply then tests length, CRC, station,
 * function, and byte count or echo, in that order.
 */
#include "modbus/protocol.h"

#include "modbus/crc16.h"
#include "modbus/opnumber.h"

#include <cmath>

namespace modbus {

Frame readRequest(std::uint8_t station, std::uint8_t function, std::uint8_t start,
                  std::uint8_t count) {
    // Start and count are single bytes with high bytes 0, so a read reaches registers 0-255 and
    // asks for at most 255 registers.
    return {station, function, 0x00, start, 0x00, count, 0, 0};
}

Frame parameterWriteRequest(std::uint8_t station, int row, std::uint16_t value) {
    // Row 2 writes register 0x0A05 (high byte 0x0A, low byte 3 + 2). The value goes high byte
    // first, so 1000 gives 03 E8.
    return {station,
            kFunctionWriteRegister,
            kParameterWriteRegisterHigh,
            static_cast<std::uint8_t>(kParameterFirstRegister + row),
            static_cast<std::uint8_t>(value / 256),
            static_cast<std::uint8_t>(value % 256),
            0,
            0};
}

Frame addressQueryRequest() {
    // Sent to station 250 with function 0x25, register 0x0200 and count 1; the answer carries one
    // address byte.
    return {kAddressQueryStation, kFunctionReadAddress, 0x02, 0x00, 0x00, 0x01, 0, 0};
}

Frame addressChangeRequest(std::uint8_t station, std::uint8_t newStation) {
    return {station, kFunctionWriteRegister, kAddressRegisterHigh, 0x00, 0x00, newStation, 0, 0};
}

void sealCrc(Frame& frame) {
    // Covers bytes 0-5 and writes bytes 6 and 7, overwriting the builders' trailing zeros.
    modbus::putCrc(frame.data(), 6);
}

std::uint8_t floorByteOrZero(std::string_view text, double offset) {
    const auto value = modbus::opnum::parse(text);
    if (!value)
        return 0;
    // The offset is added before the floor: text 7.9 with offset 3 gives floor(10.9) = 10. A
    // negative or above-255 result also gives 0, so 0 cannot tell bad text from a typed 0.
    return modbus::opnum::byteFit(modbus::opnum::floorValue(*value + offset)).value_or(0);
}

std::uint8_t nearestByteOrZero(std::string_view text) {
    const auto value = modbus::opnum::parse(text);
    if (!value)
        return 0;
    // 2.5 gives 2 and 3.5 gives 4; 255.5 rounds to 256 and so gives 0.
    return modbus::opnum::byteFit(modbus::opnum::nearestValue(*value)).value_or(0);
}

std::optional<std::uint16_t> parameterRegisterValue(std::string_view text, int row) {
    auto v = modbus::opnum::toSingle(text);
    if (!v)
        return std::nullopt;
    const double wide = static_cast<double>(*v);
    // The bound is checked on the float value widened to double, before row 0 is scaled.
    if (wide > 65535.0 || wide < -65535.0)
        return std::nullopt;
    float scaled = *v;
    // Row 0 carries four decimals and is scaled in float: 1.2345 gives about 12345 before
    // rounding.
    if (row == 0)
        scaled = scaled * 10000.0f;
    // A negative value becomes its two's-complement word: -1 gives 65535, and -65535 gives 1.
    if (scaled < 0.0f)
        scaled = scaled + 65536.0f;
    const auto n =
        modbus::opnum::wholeIn(modbus::opnum::nearestValue(static_cast<double>(scaled)), 0, 65535);
    if (!n)
        return std::nullopt;
    return static_cast<std::uint16_t>(*n);
}

std::vector<FieldText> decodeMeasurement(const std::uint8_t* reply, std::size_t length,
                                         std::string_view startText) {
    std::vector<FieldText> fields;
    if (length < 3)
        return fields;

    // The offset is 2 * (S - 1) for a start S other than 0, as the sensor's register map places
    // the values; an unreadable start text means offset 0.
    double offset = 0.0;
    // Start 0 and start 1 both give offset 0. Start 2 gives offset 2, so the first two registers
    // fill fields 2 and 3.
    if (const auto start = modbus::opnum::parse(startText)) {
        const double s = modbus::opnum::floorValue(*start);
        if (s != 0.0 && std::isfinite(s))
            offset = 2.0 * (s - 1.0);
    }

    // last = byte count + 1 is the first byte of the final register: byte count 4 gives 5, so the
    // pairs are at bytes 3-4 and 5-6.
    const std::size_t last = static_cast<std::size_t>(reply[2]) + 1;
    int k = 0;
    for (std::size_t i = 3; i <= last; i += 2, ++k) {
        if (i + 1 >= length)
            break; // the register's bytes never arrived: its field keeps its text
        const long long value = reply[i] * 256 + reply[i + 1];
        // Only d values 0-3 name a field. A register placed anywhere else is read but produces no
        // field.
        const double d = offset + k;
        // Field 0 shows the register times 10, fields 1 and 3 show two decimals, and field 2 shows
        // four. Register 1234 gives 12340, 12.34 or 0.1234.
        if (d == 0.0)
            fields.push_back({0, std::to_string(value * 10)});
        else if (d == 1.0)
            fields.push_back({1, modbus::opnum::fixedText(value, 2)});
        else if (d == 2.0)
            fields.push_back({2, modbus::opnum::fixedText(value, 4)});
        else if (d == 3.0)
            fields.push_back({3, modbus::opnum::fixedText(value, 2)});
    }
    return fields;
}

std::optional<std::string> decodeParameter(const std::uint8_t* reply, std::size_t length, int row) {
    if (length < 5 || row < 0 || row >= kParameterRows)
        return std::nullopt;
    // Bytes 3 and 4 are the first register of a read reply, high byte first.
    return parameterText(row, static_cast<std::uint16_t>(reply[3] * 256 + reply[4]));
}

std::string parameterText(int row, std::uint16_t value) {
    long long v = value;
    switch (row) {
    case 0:
        // 12345 gives 1.2345.
        return modbus::opnum::fixedText(v, 4);
    case 1:
        // 32768 itself stays positive. 32769 shows as -32767, and 65535 as -1.
        if (v > 32768)
            v -= 65536;
        return std::to_string(v);
    default:
        return std::to_string(v);
    }
}

std::optional<std::uint8_t> decodeAddress(const std::uint8_t* reply, std::size_t length) {
    if (length < 4)
        return std::nullopt;
    // An address-change echo is station, 06, 0B, 00, 00, new address. Any other reply is read as
    // the query's answer, with the address in byte 3.
    const bool changeEcho =
        reply[1] == kFunctionWriteRegister && reply[2] == kAddressRegisterHigh && reply[3] == 0x00;
    if (changeEcho) {
        if (length < 6)
            return std::nullopt;
        return reply[5];
    }
    return reply[3];
}

namespace {

int requestedCount(const Frame& request) {
    // Bytes 4-5 of a read request are the register count, high byte first.
    return request[4] * 256 + request[5];
}

ReplyCheck badReply(std::string failed) {
    return {ReplyCheck::Verdict::BadReply, std::move(failed), 0};
}

} // namespace

std::size_t expectedReplyLength(const Frame& request, ReplyKind kind, const std::uint8_t* received,
                                std::size_t length) {
    // An exception is known from byte 1 alone, so it overrides the kind once two bytes are in:
    // function 0x03 answered with 0x83 means a 5-byte reply.
    if (length >= 2 && received[1] == (request[1] | kExceptionFlag))
        return kExceptionReplyLength;
    switch (kind) {
    case ReplyKind::Registers:
        return static_cast<std::size_t>(readReplyLength(requestedCount(request)));
    case ReplyKind::WriteEcho:
        return kWriteEchoLength;
    case ReplyKind::Address:
        return kAddressReplyLength;
    }
    // Reached only for a kind value outside the enum.
    return kWriteEchoLength;
}

bool answersAnotherRequest(const Frame& request, const std::uint8_t* received, std::size_t length) {
    if (length < 2)
        return false;
    // A frame from the asked station with this request's exception still counts as an answer to
    // it. Another station or another function means an earlier request's answer.
    return received[0] != request[0] ||
           (received[1] != request[1] && received[1] != (request[1] | kExceptionFlag));
}

std::optional<std::size_t> announcedReplyLength(const std::uint8_t* received, std::size_t length) {
    if (length < 2)
        return std::nullopt;
    // Any function with bit 7 set is taken as an exception, whichever request it answers.
    if (received[1] & kExceptionFlag)
        return kExceptionReplyLength;
    switch (received[1]) {
    case 0x05: // the writes, answered with the request's first six bytes
    case kFunctionWriteRegister:
    case 0x0F:
    case 0x10:
        return kWriteEchoLength;
    default:
        break;
    }
    if (length < 3)
        return std::nullopt;
    // A byte count of 2 gives 7: station, function, count, two data bytes and two CRC bytes.
    return std::size_t(5) + received[2]; // station, function, byte count, the bytes, CRC
}

ReplyCheck checkReply(const Frame& request, ReplyKind kind, const std::uint8_t* reply,
                      std::size_t length) {
    // Five is the shortest reply of any kind, so after this test the later checks may read bytes
    // 0-2 and the CRC has two bytes to compare.
    if (length < kExceptionReplyLength ||
        length != expectedReplyLength(request, kind, reply, length))
        return badReply("length");
    // The CRC is checked before station and function, so a garbled frame reports "CRC" rather than
    // a field it happened to corrupt.
    if (!modbus::crcMatches({reply, length}))
        return badReply("CRC");
    if (reply[0] != request[0])
        return badReply("station");
    // An exception reaches this point only with length 5, because expectedReplyLength chose that
    // length; its code is byte 2.
    if (reply[1] == (request[1] | kExceptionFlag))
        return {ReplyCheck::Verdict::Exception, {}, reply[2]};
    if (reply[1] != request[1])
        return badReply("function");
    switch (kind) {
    case ReplyKind::Registers:
        // A read of 2 registers needs byte count 4.
        if (reply[2] != 2 * requestedCount(request))
            return badReply("byte count");
        break;
    case ReplyKind::Address:
        if (reply[2] != 1)
            return badReply("byte count");
        break;
    case ReplyKind::WriteEcho:
        // Bytes 2-5, the register and value, must repeat the request. Bytes 0-1 were matched
        // above, and bytes 6-7 by the CRC.
        for (std::size_t i = 2; i < 6; ++i)
            if (reply[i] != request[i])
                return badReply("echo");
        break;
    }
    return {ReplyCheck::Verdict::Ok, {}, 0};
}

std::string exceptionName(std::uint8_t code) {
    switch (code) {
    case 0x01:
        return "illegal function";
    case 0x02:
        return "illegal data address";
    case 0x03:
        return "illegal data value";
    case 0x04:
        return "server device failure";
    case 0x05:
        return "acknowledge";
    case 0x06:
        return "server device busy";
    case 0x08:
        return "memory parity error";
    case 0x0A:
        return "gateway path unavailable";
    case 0x0B:
        return "gateway target device failed to respond";
    default:
        return "unknown exception";
    }
}

std::vector<std::uint16_t> replyRegisters(const std::uint8_t* reply, std::size_t length) {
    std::vector<std::uint16_t> registers;
    if (length < 3)
        return registers;
    // Stops at the last pair that is both announced and received: byte count 4 in a 6-byte reply
    // yields one register.
    for (std::size_t i = 3; i + 1 < length && i + 1 <= 2u + reply[2]; i += 2)
        registers.push_back(static_cast<std::uint16_t>(reply[i] * 256 + reply[i + 1]));
    return registers;
}

} // namespace modbus
