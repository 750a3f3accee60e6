#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace serial {

// The serial port as the window's handlers see it, in the manner of the MSComm control: a
// handful of operations on one port and one event. Each window binds it to its toolkit's port
// (QSerialPort under Qt, the Win32 serial API on Windows). Every operation reports whether it
// took effect; none throws. Setting the read length, the input mode, a discard or a threshold
// while the port is closed has no effect and succeeds.
class Component {
public:
    // Codes reported by commEvent().
    enum EventCode : int {
        EventReceive = 2,       // waiting bytes reached the receive threshold
        EventLineError = 1004,  // a framing, parity or overrun error on the line
        EventWriteError = 1010, // bytes could not be sent
        EventDeviceGone = 1011, // the device vanished; the port is closed
    };

    virtual ~Component() = default;

    virtual bool setCommPort(int port) = 0; // selects the port for the next open
    virtual int commPort() const = 0;
    virtual bool setSettings(const std::string& settings) = 0; // "9600,N,8,1"
    virtual bool setPortOpen(bool open) = 0;
    virtual bool portOpen() const = 0;
    virtual bool setInputMode(int mode) = 0;       // 1: binary
    virtual bool setInputLen(int length) = 0;      // 0: a read returns every waiting byte
    virtual bool setInBufferCount(int count) = 0;  // 0: discard received bytes not yet read
    virtual bool setOutBufferCount(int count) = 0; // 0: discard bytes not yet sent
    virtual bool setRThreshold(int count) = 0;     // n >= 1: the event once n bytes wait; 0: none
    virtual bool setSThreshold(int count) = 0;     // 0: no transmit events
    virtual bool setOutput(const std::uint8_t* bytes, std::size_t count) = 0;
    virtual std::vector<std::uint8_t> input() = 0; // every waiting byte; they leave the buffer
    virtual int commEvent() const = 0;

    // The event, raised on the window's thread, one at a time; commEvent() tells which.
    void setOnComm(std::function<void()> handler) { onComm_ = std::move(handler); }

protected:
    void raiseOnComm() {
        if (onComm_)
            onComm_();
    }

private:
    std::function<void()> onComm_;
};

} // namespace serial
