#pragma once

// Modbus TCP: each request with an MBAP header and a transaction id of its own, each reply
// matched by that id.

#include "client/transport.h"
#include "modbus/mbap.h"
#include "platform/tcp.h"

namespace client {

class ModbusTcpTransport final : public Transport {
public:
    explicit ModbusTcpTransport(const Endpoint& endpoint) : endpoint_(endpoint) {}
    bool open() override;
    void close() override;
    bool isOpen() const override { return connection_.isOpen(); }
    OpenFailure openFailure() const override { return failure_; }
    bool setBaud(int) override { return true; } // no rate on this side of the gateway
    bool send(const modbus::Frame& request) override;
    Received receive(const modbus::Frame& request, modbus::ReplyKind kind,
                     Clock::time_point deadline) override;
    std::string lostText() const override { return connection_.errorText(); }

private:
    Endpoint endpoint_;
    platform::TcpConnection connection_;
    OpenFailure failure_;
    modbus::MbapReassembly stream_;
    std::uint16_t lastId_ = 0;
    // A header no server sends has left the stream without frame boundaries: the connection is
    // made again before the next request.
    bool reconnect_ = false;
};

} // namespace client
