#pragma once

// Modbus TCP frames as the tests write and read them: made from hex or from an RTU frame, and
// taken apart again, independently of the program's own framing.

#include "modbus/crc16.h"
#include "tests/support/simscript.h"

#include <QByteArray>

#include <cstdint>

// A Modbus TCP frame: transaction id, a protocol id and length (the unit id and PDU's, unless
// given), then the unit id and PDU.
inline QByteArray mbapFrame(std::uint16_t transaction, const QByteArray& unitAndPdu,
                            std::uint16_t protocolId = 0, int length = -1) {
    const int field = length >= 0 ? length : int(unitAndPdu.size());
    QByteArray adu;
    adu.append(char(transaction >> 8)).append(char(transaction & 0xFF));
    adu.append(char(protocolId >> 8)).append(char(protocolId & 0xFF));
    adu.append(char(field >> 8)).append(char(field & 0xFF));
    return adu + unitAndPdu;
}

// The transaction id of a Modbus TCP frame.
inline std::uint16_t mbapTransaction(const QByteArray& frame) {
    return std::uint16_t(std::uint8_t(frame[0]) << 8 | std::uint8_t(frame[1]));
}

// An RTU answer (CRC included) as the Modbus TCP reply to a transaction; a protocol id or length
// as given.
inline QByteArray mbapReply(std::uint16_t transaction, const QByteArray& rtuAnswer,
                            std::uint16_t protocolId = 0, int length = -1) {
    return mbapFrame(transaction, rtuAnswer.left(rtuAnswer.size() - 2), protocolId, length);
}

// A Modbus TCP request as the RTU frame it stands for: unit id, PDU, CRC.
inline QByteArray rtuOfMbap(const QByteArray& frame) {
    return fromBytes(modbus::withCrc(toBytes(frame.mid(6))));
}
