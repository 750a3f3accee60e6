#include "client/rtu.h"

#include "modbus/crc16.h"
#include "modbus/hextext.h"
#include "platform/text.h"

#include <algorithm>

namespace client {

namespace {

// What waits in a stream before a request is read and dropped up to this much; a peer that
// never stops sending gets its request sent all the same, and its flood judged as the reply.
constexpr std::size_t kMostDiscarded = 64 * 1024;

// How long the rest of a frame may keep the line waiting once it has begun.
constexpr auto kRestOfAFrame = std::chrono::milliseconds(50);

// Whether the first `length` bytes end with their CRC.
bool wholeFrame(const std::uint8_t* bytes, std::size_t length) {
    if (length < 4)
        return false;
    const std::uint16_t crc = modbus::crc16(bytes, length - 2);
    return bytes[length - 2] == modbus::crcLowByte(crc) &&
           bytes[length - 1] == modbus::crcHighByte(crc);
}

} // namespace

bool RtuTransport::send(const modbus::Frame& request) {
    // Whatever the line holds now answers nothing we are about to ask: a late reply to an
    // earlier request must not be taken for this one's.
    return discardInput() && write(request);
}

Received RtuTransport::receive(const modbus::Frame& request, modbus::ReplyKind kind,
                               Clock::time_point deadline) {
    Received received;
    std::vector<std::uint8_t>& reply = received.reply;
    // While an echo may still come, the bytes that repeat the request are held back.
    bool echoPossible = kind != modbus::ReplyKind::WriteEcho || echo_ == Echo::Yes;
    // What began as another request's frame and did not end as one: judged as this one's reply.
    bool judgeAsIs = false;
    std::uint8_t chunk[64];
    for (;;) {
        if (echoPossible && !reply.empty()) {
            const std::size_t compared = std::min(reply.size(), request.size());
            const bool repeats = std::equal(reply.begin(), reply.begin() + std::ptrdiff_t(compared),
                                            request.begin());
            if (repeats && compared == request.size()) {
                reply.erase(reply.begin(), reply.begin() + std::ptrdiff_t(request.size()));
                echo_ = Echo::Yes;
                echoPossible = false;
                tell("the request came back first (a local echo): skipped");
                continue;
            }
            if (!repeats) {
                if (kind != modbus::ReplyKind::WriteEcho)
                    echo_ = Echo::No;
                echoPossible = false;
            }
        }
        received.expectedLength =
            modbus::expectedReplyLength(request, kind, reply.data(), reply.size());
        // A frame from another station, or of another function, is the late answer to an
        // earlier request (one that timed out before it came): set aside whole, and the wait
        // for this request's own goes on within its deadline. Only a frame that passes its CRC
        // is believed to be one; anything else is judged as this request's reply. Past the
        // length this request's reply would have, the rest of such a frame is waited for only
        // briefly, since what announces a longer frame may just as well be noise.
        std::size_t wanted = received.expectedLength;
        bool briefly = false;
        if (!echoPossible && !judgeAsIs &&
            modbus::answersAnotherRequest(request, reply.data(), reply.size())) {
            const std::optional<std::size_t> own =
                modbus::announcedReplyLength(reply.data(), reply.size());
            if (own && reply.size() >= *own && wholeFrame(reply.data(), *own)) {
                tell(platform::format("set aside a late answer from station %1, function %2 (not "
                                      "this request's): %3",
                                      {reply[0], reply[1], modbus::frameText(reply.data(), *own)}));
                reply.erase(reply.begin(), reply.begin() + std::ptrdiff_t(*own));
                ++received.setAside;
                continue;
            }
            if (!own || reply.size() < *own) {
                wanted = own.value_or(reply.size() + 1);
                briefly = reply.size() >= received.expectedLength;
            }
        }
        if (!echoPossible && reply.size() >= wanted && reply.size() >= received.expectedLength) {
            // Bytes past the expected length belong to no answer; the next request discards
            // them.
            reply.resize(received.expectedLength);
            received.outcome = Received::Outcome::Whole;
            return received;
        }

        // Only what the answer still lacks is read: the rest stays in the link for the next
        // request to discard.
        const std::size_t lacking = echoPossible
                                        ? request.size() - std::min(reply.size(), request.size())
                                        : std::max(wanted, received.expectedLength) - reply.size();
        std::size_t got = 0;
        switch (read(chunk, std::min(sizeof chunk, std::max<std::size_t>(lacking, 1)), got,
                     briefly ? std::min(deadline, received.lastByte + kRestOfAFrame) : deadline)) {
        case Read::Data:
            received.lastByte = Clock::now();
            reply.insert(reply.end(), chunk, chunk + got);
            break;
        case Read::Timeout:
            if (briefly) {
                judgeAsIs = true;
                continue;
            }
            received.outcome = Received::Outcome::Timeout;
            return received;
        case Read::Lost:
            received.outcome = Received::Outcome::Lost;
            received.lostText = lostText();
            return received;
        }
    }
}

// The serial device.

bool SerialTransport::open() {
    close();
    forgetEcho();
    failure_ = {};
    if (!port_.open(endpoint_.device, endpoint_.baud)) {
        failure_ = {OpenFailure::Reason::Serial, port_.openError(), port_.errorText()};
        if (port_.openError() == platform::SerialPort::OpenError::Settings)
            failure_.text = platform::format("the port cannot be set to %1 baud, 8N1: %2",
                                             {endpoint_.baud, port_.errorText()});
        return false;
    }
    return true;
}

void SerialTransport::close() {
    port_.close();
}

bool SerialTransport::setBaud(int baud) {
    if (!port_.setBaud(baud))
        return false;
    endpoint_.baud = baud;
    return true;
}

bool SerialTransport::discardInput() {
    return port_.discardInput();
}

bool SerialTransport::write(const modbus::Frame& request) {
    // Handed to the driver at once when it can take it, as it always can an 8-byte frame on an
    // idle line; waited for otherwise.
    return port_.write(request.data(), request.size(),
                       Clock::now() + std::chrono::milliseconds(1000));
}

RtuTransport::Read SerialTransport::read(std::uint8_t* into, std::size_t most, std::size_t& got,
                                         Clock::time_point deadline) {
    switch (port_.read(into, most, got, deadline)) {
    case platform::SerialPort::Read::Data:
        return Read::Data;
    case platform::SerialPort::Read::Timeout:
        return Read::Timeout;
    case platform::SerialPort::Read::Lost:
        break;
    }
    return Read::Lost;
}

// RTU frames over TCP.

bool RtuOverTcpTransport::open() {
    forgetEcho();
    const bool connected =
        connection_.connect(endpoint_.host, endpoint_.port, endpoint_.connectTimeoutMs);
    failure_ = connectFailure(connection_);
    return connected;
}

bool RtuOverTcpTransport::discardInput() {
    // A connection the server closed while it lay idle (servers close idle connections) is made
    // again before the request, which would otherwise be lost with it.
    const bool wasOpen = connection_.isOpen();
    if (connection_.discard(kMostDiscarded) || !wasOpen)
        return connection_.isOpen();
    tell("the connection was closed while idle (" + connection_.errorText() +
         "): connecting again");
    return open();
}

bool RtuOverTcpTransport::write(const modbus::Frame& request) {
    return connection_.write(request.data(), request.size(),
                             Clock::now() + std::chrono::milliseconds(1000));
}

RtuTransport::Read RtuOverTcpTransport::read(std::uint8_t* into, std::size_t most, std::size_t& got,
                                             Clock::time_point deadline) {
    switch (connection_.read(into, most, got, deadline)) {
    case platform::TcpConnection::Read::Data:
        return Read::Data;
    case platform::TcpConnection::Read::Timeout:
        return Read::Timeout;
    case platform::TcpConnection::Read::Closed:
        break;
    }
    return Read::Lost;
}

} // namespace client
