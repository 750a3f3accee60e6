/*
 * Carries the engine's RTU request frames over Modbus TCP. send() wraps each one in an MBAP header
 * with a fresh transaction id and writes it. receive() feeds the connection's bytes into a
 * reassembly stream until it yields a whole ADU, then turns that back into an RTU frame for the
 * engine. The stream, the last id and the reconnect flag are shared by both, so each receive()
 * must follow the send() of the same request. A broken header closes the connection and marks it,
 * and the next send() reconnects before writing.
 */
#include "client/modbustcp.h"

#include "modbus/hextext.h"
#include "platform/text.h"

namespace client {

bool ModbusTcpTransport::open() {
    // Closing first clears the stream and the reconnect flag, so bytes left from an old connection
    // never mix with the new one's.
    close();
    const bool connected =
        connection_.connect(endpoint_.host, endpoint_.port, endpoint_.connectTimeoutMs);
    // Set on success too: connectFailure gives a default OpenFailure when nothing failed, which
    // clears a failure left by an earlier open.
    failure_ = connectFailure(connection_);
    return connected;
}

void ModbusTcpTransport::close() {
    connection_.close();
    stream_.clear();
    reconnect_ = false;
}

bool ModbusTcpTransport::send(const modbus::Frame& request) {
    if (reconnect_) {
        tell("connecting again to resynchronise the stream");
        if (!open())
            return false;
    } else if (connection_.closedByPeer()) {
        // Gateways close idle connections: one closed while it lay between two requests is made
        // again before the request, which would otherwise be lost with it.
        tell("the connection was closed while idle (" + connection_.errorText() +
             "): connecting again");
        if (!open())
            return false;
    }
    // Each request its own id, so that a late answer to an earlier one cannot pass for its own.
    ++lastId_;
    const modbus::MbapRequest adu = modbus::mbapRequest(request, lastId_);
    // The write has its own fixed one-second deadline, apart from the deadline the caller gives
    // receive().
    return connection_.write(adu.data(), adu.size(),
                             Clock::now() + std::chrono::milliseconds(1000));
}

Received ModbusTcpTransport::receive(const modbus::Frame& request, modbus::ReplyKind kind,
                                     Clock::time_point deadline) {
    Received received;
    // A first estimate made without any reply bytes; it is recomputed once the whole reply is in
    // hand.
    received.expectedLength = modbus::expectedReplyLength(request, kind, nullptr, 0);
    // The bytes of a reply whose header has come and whose body has not, for a timeout's report.
    const auto pending = [&] {
        const std::vector<std::uint8_t>& bytes = stream_.bytes();
        // Skipping transaction id, protocol id and length leaves the unit id and the PDU, the RTU
        // shape without a CRC.
        return bytes.size() > 6 ? std::vector<std::uint8_t>(bytes.begin() + 6, bytes.end())
                                : std::vector<std::uint8_t>{};
    };
    std::uint8_t chunk[modbus::kMbapLongestAdu];
    for (;;) {
        // Broken and Whole are handled below; in any other state more bytes are needed and the
        // loop falls through to a read.
        const modbus::MbapCut front = stream_.front();
        if (front.state == modbus::MbapCut::State::Broken) {
            received.outcome = Received::Outcome::Malformed;
            received.failedCheck = front.failed;
            received.reply = stream_.bytes();
            received.lastByte = Clock::now();
            tell(platform::format(
                "the stream's %1 is %2: it is read no further, and the "
                "connection is made again before the next request",
                {front.failed, front.failed == "protocol id" ? front.protocolId : front.length}));
            connection_.close();
            stream_.clear();
            // With the boundaries lost, nothing buffered can be trusted, so all of it is dropped;
            // send() reopens before writing.
            reconnect_ = true;
            return received;
        }
        if (front.state == modbus::MbapCut::State::Whole) {
            const std::vector<std::uint8_t> adu = stream_.take();
            if (front.transactionId != lastId_) {
                tell(platform::format(
                    "dropped a late reply with transaction id %1 (this request's "
                    "is %2): %3",
                    {front.transactionId, lastId_, modbus::frameText(adu.data(), adu.size())}));
                // The stale ADU is already taken from the stream, so the loop looks for the next
                // one within the same deadline.
                continue;
            }
            received.reply = modbus::rtuFrameOfMbap(adu.data(), adu.size());
            // Recomputed with the reply's own bytes now given to it.
            received.expectedLength = modbus::expectedReplyLength(
                request, kind, received.reply.data(), received.reply.size());
            received.outcome = Received::Outcome::Whole;
            return received;
        }

        std::size_t got = 0;
        // Asks for no more than the stream has room for, which keeps it from buffering more than
        // one ADU.
        switch (connection_.read(chunk, stream_.room(), got, deadline)) {
        case platform::TcpConnection::Read::Data:
            received.lastByte = Clock::now();
            stream_.append(chunk, got);
            break;
        case platform::TcpConnection::Read::Timeout:
            received.outcome = Received::Outcome::Timeout;
            received.reply = pending();
            return received;
        case platform::TcpConnection::Read::Closed:
            received.outcome = Received::Outcome::Lost;
            received.reply = pending();
            received.lostText = connection_.errorText();
            // Nothing partial survives into a later connection.
            stream_.clear();
            return received;
        }
    }
}

} // namespace client
