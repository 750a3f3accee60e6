#pragma once

// The serial component of the Windows window, on the Win32 serial API: the operations and the
// one event the window's handlers use, with the meanings the QSerialPort binding gives them.
//
// Port n is the system's COMn, opened as \\.\COMn (the name that opens COM10 and above too). The
// line is read by a thread of the component's own, with overlapped I/O: a read of one byte that
// waits for the line without a timeout, then whatever else the driver holds. Received bytes go
// into the component's receive buffer (1024 bytes); once the armed number is waiting, the thread
// asks the window's thread to run dispatch() (a posted message), which calls onComm there. Bytes
// written are handed to the same thread, so that the window's thread never waits for the line.
//
// Events reach onComm one at a time, each in a dispatch() of its own: the receive event (2), a
// framing, parity or overrun error (1004), a write that failed (1010), and the device gone (1011:
// the adapter was pulled out or the other end of the line went away; the port is closed by then).
//
// Bytes are std::vector<std::uint8_t>; the settings text is UTF-8 ("9600,N,8,1"). Every operation
// reports whether it took effect; none throws. Setting the read length, the input mode, a discard
// or a threshold while the port is closed has no effect and succeeds.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

class Win32SerialComponent {
public:
    using Bytes = std::vector<std::uint8_t>;

    // Codes reported by commEvent(), as the QSerialPort binding reports them.
    enum EventCode : int {
        EventReceive = 2,       // waiting bytes reached the receive threshold
        EventLineError = 1004,  // a framing, parity or overrun error on the line
        EventWriteError = 1010, // bytes could not be sent
        EventDeviceGone = 1011, // the device vanished; the port is closed
    };

    static constexpr std::size_t kReceiveBufferSize = 1024;
    static constexpr std::size_t kTransmitBufferSize = 512;

    // `post` is called on the component's own thread whenever an event is ready; it must make
    // the window's thread call dispatch() (PostMessageW does). It is never called again before
    // that dispatch() has run.
    explicit Win32SerialComponent(std::function<void()> post);
    // Posts `message` to `window` (no parameters); the window procedure calls dispatch().
    Win32SerialComponent(HWND window, UINT message);
    ~Win32SerialComponent();
    Win32SerialComponent(const Win32SerialComponent&) = delete;
    Win32SerialComponent& operator=(const Win32SerialComponent&) = delete;

    bool setCommPort(int port); // selects the port (1-255) for the next open
    int commPort() const { return port_; }
    bool setSettings(const std::string& settings); // "9600,N,8,1"
    bool setPortOpen(bool open);
    bool portOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool setInputMode(int mode);       // 1: binary (0, text, is taken and reads the same)
    bool setInputLen(int length);      // 0: a read returns every waiting byte
    bool setInBufferCount(int count);  // 0: discard received bytes not yet read
    bool setOutBufferCount(int count); // 0: discard bytes not yet sent
    bool setRThreshold(int count);     // n >= 1: onComm once n bytes wait; 0: none
    bool setSThreshold(int count);     // 0: no transmit events
    bool setOutput(const Bytes& bytes);
    Bytes input(); // every waiting byte; they leave the receive buffer
    int commEvent() const { return event_; }

    // Called on the window's thread for each post: reports the next event through onComm. A
    // receive event that no longer holds (the bytes were read or discarded, the threshold
    // lowered to 0 meanwhile) is dropped, as the event of an earlier request.
    void dispatch();

    // The handler of every event, called by dispatch() on the window's thread.
    std::function<void()> onComm;

    // The settings text as a DCB would hold it; false for a text that is not "baud,P,D,S" with
    // P one of N E O M S, D 5-8 and S 1, 1.5 or 2.
    struct LineSettings {
        DWORD baud = 9600;
        BYTE parity = NOPARITY;
        BYTE dataBits = 8;
        BYTE stopBits = ONESTOPBIT;
    };
    static bool parseSettings(const std::string& text, LineSettings& out);

private:
    bool applySettings(HANDLE handle) const;
    void startThread();
    void stopThread();
    void run();
    void readArrived();
    void queueEvent(int code); // with mutex_ held
    bool receiveDue() const;   // with mutex_ held

    std::function<void()> post_;
    int port_ = 1;
    LineSettings settings_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    int event_ = 0;

    std::thread thread_;
    HANDLE wake_ = nullptr; // set to make the thread look at its queue or stop

    mutable std::mutex mutex_; // guards everything below, shared with the thread
    Bytes received_;
    Bytes toSend_;
    std::size_t rThreshold_ = 0;
    std::deque<int> events_;
    bool posted_ = false; // a post is on its way to dispatch()
    bool stop_ = false;
    bool gone_ = false; // the thread has seen the device vanish and stopped reading
};
