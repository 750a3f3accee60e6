#include "serial/win32serialcomponent.h"

#include "platform/commstate_win32.h"
#include "platform/files.h"
#include "platform/text.h"
#include "serial/comport.h"

#include <algorithm>

namespace {

// The errors with which a read or a write ends when the device has gone: an adapter pulled out
// (access denied, general failure, the request aborted by the driver, the device removed), or a
// port whose other end went away.
bool deviceGoneError(DWORD error) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_GEN_FAILURE:
    case ERROR_OPERATION_ABORTED:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_HANDLE:
    case ERROR_IO_DEVICE:
    case ERROR_BROKEN_PIPE:
        return true;
    default:
        return false;
    }
}

constexpr DWORD kLineErrors = CE_FRAME | CE_RXPARITY | CE_OVERRUN | CE_RXOVER | CE_BREAK;

} // namespace

Win32SerialComponent::Win32SerialComponent(std::function<void()> post)
    : post_(std::move(post)), wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

Win32SerialComponent::Win32SerialComponent(HWND window, UINT message)
    : Win32SerialComponent([window, message] { PostMessageW(window, message, 0, 0); }) {}

Win32SerialComponent::~Win32SerialComponent() {
    setPortOpen(false);
    if (wake_)
        CloseHandle(wake_);
}

bool Win32SerialComponent::setCommPort(int port) {
    if (portOpen() || port < 1 || port > 255)
        return false;
    port_ = port;
    return true;
}

bool Win32SerialComponent::parseSettings(const std::string& textIn, LineSettings& out) {
    const std::vector<std::string> parts = platform::split(textIn, ',');
    if (parts.size() != 4)
        return false;
    const auto baud = platform::wholeNumber(platform::trimmed(parts[0]), 1, 0x7FFFFFFF);
    if (!baud)
        return false;
    out.baud = static_cast<DWORD>(*baud);

    const std::string parity = platform::lower(platform::trimmed(parts[1]));
    if (parity == "n")
        out.parity = NOPARITY;
    else if (parity == "e")
        out.parity = EVENPARITY;
    else if (parity == "o")
        out.parity = ODDPARITY;
    else if (parity == "m")
        out.parity = MARKPARITY;
    else if (parity == "s")
        out.parity = SPACEPARITY;
    else
        return false;

    const auto data = platform::wholeNumber(platform::trimmed(parts[2]), 5, 8);
    if (!data)
        return false;
    out.dataBits = static_cast<BYTE>(*data);

    const std::string_view stop = platform::trimmed(parts[3]);
    if (stop == "1")
        out.stopBits = ONESTOPBIT;
    else if (stop == "1.5")
        out.stopBits = ONE5STOPBITS;
    else if (stop == "2")
        out.stopBits = TWOSTOPBITS;
    else
        return false;
    return true;
}

bool Win32SerialComponent::setSettings(const std::string& textIn) {
    LineSettings parsed;
    if (!parseSettings(textIn, parsed))
        return false;
    const LineSettings previous = settings_;
    settings_ = parsed;
    if (portOpen() && !applySettings(handle_)) {
        settings_ = previous;
        applySettings(handle_);
        return false;
    }
    return true;
}

// The settings on the device, with no handshaking of any kind: DTR and RTS held on, as a
// converter powered from them expects.
bool Win32SerialComponent::applySettings(HANDLE handle) const {
    return platform::setCommLine(handle, settings_.baud, settings_.dataBits, settings_.parity,
                                 settings_.stopBits);
}

bool Win32SerialComponent::setPortOpen(bool open) {
    if (!open) {
        if (!portOpen())
            return true;
        stopThread();
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        const std::lock_guard lock(mutex_);
        received_.clear();
        toSend_.clear();
        events_.clear();
        return true;
    }
    if (portOpen())
        return false;
    const HANDLE handle = CreateFileW(platform::wide(serial::comPortDevice({}, port_)).c_str(),
                                      GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // The driver's own buffers as large as the component's; a driver that keeps its own sizes
    // is left to them.
    SetupComm(handle, kReceiveBufferSize, kTransmitBufferSize);
    // Every field set, whatever the last program left: a read waits for the bytes it asks for,
    // however long (the thread asks for one, then for what the driver holds); a write gives up
    // after a second.
    COMMTIMEOUTS timeouts{};
    timeouts.WriteTotalTimeoutConstant = 1000;
    if (!applySettings(handle) || !SetCommTimeouts(handle, &timeouts)) {
        CloseHandle(handle);
        return false;
    }
    // Discard whatever the line held before the port was ours.
    PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
    DWORD errors = 0;
    ClearCommError(handle, &errors, nullptr);
    {
        const std::lock_guard lock(mutex_);
        received_.clear();
        toSend_.clear();
        events_.clear();
    }
    handle_ = handle;
    startThread();
    return true;
}

bool Win32SerialComponent::setInputMode(int mode) {
    return mode == 0 || mode == 1;
}

bool Win32SerialComponent::setInputLen(int length) {
    return length >= 0;
}

bool Win32SerialComponent::setInBufferCount(int count) {
    if (count != 0)
        return false;
    if (portOpen()) {
        const std::lock_guard lock(mutex_);
        const bool wasFull = received_.size() >= kReceiveBufferSize;
        received_.clear();
        // What the driver holds goes too; the read the thread has waiting stays.
        PurgeComm(handle_, PURGE_RXCLEAR);
        if (wasFull)
            SetEvent(wake_);
    }
    return true;
}

bool Win32SerialComponent::setOutBufferCount(int count) {
    if (count != 0)
        return false;
    if (portOpen()) {
        const std::lock_guard lock(mutex_);
        toSend_.clear();
        // The driver's buffer alone: a write on its way completes, with nothing left to send.
        PurgeComm(handle_, PURGE_TXCLEAR);
    }
    return true;
}

bool Win32SerialComponent::setRThreshold(int count) {
    if (count < 0)
        return false;
    const std::lock_guard lock(mutex_);
    rThreshold_ = static_cast<std::size_t>(count);
    return true;
}

bool Win32SerialComponent::setSThreshold(int count) {
    return count >= 0;
}

bool Win32SerialComponent::setOutput(const Bytes& bytes) {
    if (!portOpen())
        return false;
    {
        const std::lock_guard lock(mutex_);
        if (gone_ || toSend_.size() + bytes.size() > kTransmitBufferSize)
            return false;
        toSend_.insert(toSend_.end(), bytes.begin(), bytes.end());
    }
    SetEvent(wake_);
    return true;
}

Win32SerialComponent::Bytes Win32SerialComponent::input() {
    if (!portOpen())
        return {};
    Bytes bytes;
    {
        const std::lock_guard lock(mutex_);
        bytes.swap(received_);
    }
    // A full buffer has paused the reading from the device; the emptied one resumes it.
    if (bytes.size() >= kReceiveBufferSize)
        SetEvent(wake_);
    return bytes;
}

void Win32SerialComponent::dispatch() {
    int code = 0;
    {
        const std::lock_guard lock(mutex_);
        posted_ = false;
        if (events_.empty())
            return;
        code = events_.front();
        events_.pop_front();
        if (code == EventReceive && !receiveDue())
            code = 0;
        if (!events_.empty()) {
            posted_ = true;
            post_();
        }
    }
    if (code == 0)
        return;
    // A vanished device is closed before its event is reported, as the handler expects.
    if (code == EventDeviceGone)
        setPortOpen(false);
    event_ = code;
    if (onComm)
        onComm();
}

bool Win32SerialComponent::receiveDue() const {
    return rThreshold_ >= 1 && received_.size() >= rThreshold_;
}

void Win32SerialComponent::queueEvent(int code) {
    // One receive event waiting is enough: it reads every byte there is when it is handled.
    if (code == EventReceive && std::find(events_.begin(), events_.end(), code) != events_.end())
        return;
    events_.push_back(code);
    if (!posted_) {
        posted_ = true;
        post_();
    }
}

void Win32SerialComponent::startThread() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = false;
        gone_ = false;
    }
    ResetEvent(wake_);
    thread_ = std::thread([this] { run(); });
}

void Win32SerialComponent::stopThread() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    SetEvent(wake_);
    if (thread_.joinable())
        thread_.join();
}

// The component's thread: one read waiting on the line at all times (while the receive buffer
// has room), and the bytes setOutput() handed over written as they come. It ends when the port
// closes or the device goes.
void Win32SerialComponent::run() {
    OVERLAPPED reading{};
    OVERLAPPED writing{};
    reading.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    writing.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::uint8_t first = 0;
    bool readPending = false;
    bool writePending = false;
    Bytes sending;

    // The device has gone: reported once, unless the port is closing anyway.
    const auto lost = [this] {
        const std::lock_guard lock(mutex_);
        if (!stop_) {
            gone_ = true;
            queueEvent(EventDeviceGone);
        }
    };
    // A read of one byte has ended with `got` bytes; false when the line has hung up (a read
    // without a timeout ends with nothing only then).
    const auto took = [&](DWORD got) {
        if (got == 0) {
            lost();
            return false;
        }
        {
            const std::lock_guard lock(mutex_);
            received_.push_back(first);
        }
        readArrived();
        return true;
    };
    // A write has ended: false when the device has gone.
    const auto wrote = [&](bool done, DWORD written, DWORD error) {
        const std::size_t size = sending.size();
        sending.clear();
        if (!done && deviceGoneError(error)) {
            lost();
            return false;
        }
        if (!done || written != size) {
            const std::lock_guard lock(mutex_);
            queueEvent(EventWriteError);
        }
        return true;
    };

    for (;;) {
        bool room = false;
        {
            const std::lock_guard lock(mutex_);
            if (stop_)
                break;
            room = received_.size() < kReceiveBufferSize;
            if (!writePending && sending.empty())
                sending.swap(toSend_);
        }

        if (!readPending && room) {
            DWORD got = 0;
            ResetEvent(reading.hEvent);
            if (ReadFile(handle_, &first, 1, &got, &reading)) {
                if (!took(got))
                    break;
                continue;
            }
            if (GetLastError() != ERROR_IO_PENDING) {
                lost();
                break;
            }
            readPending = true;
        }

        if (!writePending && !sending.empty()) {
            DWORD written = 0;
            ResetEvent(writing.hEvent);
            if (WriteFile(handle_, sending.data(), static_cast<DWORD>(sending.size()), &written,
                          &writing)) {
                if (!wrote(true, written, ERROR_SUCCESS))
                    break;
            } else if (const DWORD error = GetLastError(); error == ERROR_IO_PENDING) {
                writePending = true;
            } else if (!wrote(false, 0, error)) {
                break;
            }
        }

        HANDLE waits[3] = {wake_, nullptr, nullptr};
        DWORD count = 1;
        if (readPending)
            waits[count++] = reading.hEvent;
        if (writePending)
            waits[count++] = writing.hEvent;
        WaitForMultipleObjects(count, waits, FALSE, INFINITE);

        if (readPending && WaitForSingleObject(reading.hEvent, 0) == WAIT_OBJECT_0) {
            readPending = false;
            DWORD got = 0;
            if (!GetOverlappedResult(handle_, &reading, &got, FALSE)) {
                lost();
                break;
            }
            if (!took(got))
                break;
        }
        if (writePending && WaitForSingleObject(writing.hEvent, 0) == WAIT_OBJECT_0) {
            writePending = false;
            DWORD written = 0;
            const bool done = GetOverlappedResult(handle_, &writing, &written, FALSE) != 0;
            if (!wrote(done, written, done ? ERROR_SUCCESS : GetLastError()))
                break;
        }
    }

    // An overlapped request still pending must end before its OVERLAPPED goes away.
    if (readPending || writePending) {
        CancelIoEx(handle_, nullptr);
        DWORD ignored = 0;
        if (readPending)
            GetOverlappedResult(handle_, &reading, &ignored, TRUE);
        if (writePending)
            GetOverlappedResult(handle_, &writing, &ignored, TRUE);
    }
    CloseHandle(reading.hEvent);
    CloseHandle(writing.hEvent);
}

// After the first byte of a batch: whatever else the driver holds, read at once (it is there,
// so the read does not wait), then the line's errors and the receive threshold. The lock is
// held throughout, so that a discard on the window's thread comes before or after, never
// between the count and the read.
void Win32SerialComponent::readArrived() {
    const std::lock_guard lock(mutex_);
    DWORD errors = 0;
    COMSTAT status{};
    if (ClearCommError(handle_, &errors, &status)) {
        const std::size_t room =
            kReceiveBufferSize - std::min(received_.size(), kReceiveBufferSize);
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(status.cbInQue, room));
        if (want > 0) {
            Bytes rest(want);
            OVERLAPPED more{};
            more.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            DWORD got = 0;
            if (ReadFile(handle_, rest.data(), want, &got, &more) ||
                (GetLastError() == ERROR_IO_PENDING &&
                 GetOverlappedResult(handle_, &more, &got, TRUE)))
                received_.insert(received_.end(), rest.begin(), rest.begin() + got);
            CloseHandle(more.hEvent);
        }
        if (errors & kLineErrors)
            queueEvent(EventLineError);
    }
    if (receiveDue())
        queueEvent(EventReceive);
}
