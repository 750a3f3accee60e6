// bridge: the window's COMn relayed to a sensor elsewhere. The window opens only COM1-COM16;
// bridge gives it a pseudo-terminal behind COMn and passes each request it writes there to the
// endpoint as one transaction, and the answer back, until Ctrl-C or SIGTERM.

#include "commands/commands.h"
#include "commands/shared.h"

#include "cli/context.h"
#include "cli/exit.h"
#include "cli/output.h"
#include "modbus/crc16.h"
#include "modbus/hextext.h"
#include "platform/pty.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "serial/comlink.h"
#include "serial/comport.h"
#include "serial/filepath.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace commands {

namespace {

// The options of bridge, named once for the table of commands and for the code that reads them.
struct BridgeOptions {
    cli::Option force{"force", "replace an existing COMn"};
};
const BridgeOptions kBridge;

#ifdef _WIN32

int bridgeCommand(cli::Context& context) {
    // A Windows program cannot make a COM port of its own: that takes a virtual null-modem
    // driver, which the bridge does not install.
    return context.usage("bridge is not part of the Windows build: it needs a virtual null-modem "
                         "pair (com0com or the like) to give the window a COM port; run the "
                         "bridge on Linux, or point the window at the sensor's port itself");
}

#else

using Clock = std::chrono::steady_clock;

constexpr std::size_t kRequestLength = std::tuple_size_v<modbus::Frame>;
// Bytes of a request that stop coming for this long are noise, not the start of a request.
constexpr auto kPartialRequestLimit = std::chrono::milliseconds(100);
constexpr auto kFirstRetry = std::chrono::milliseconds(500);
constexpr auto kLongestRetry = std::chrono::milliseconds(10000);
// How long one wait lasts at most, so that a reconnection falls due on time.
constexpr int kLongestWaitMs = 200;

// The window's side: a pseudo-terminal in raw mode. The bridge keeps the other side open too,
// so that it sees no hang-up while the window has the port closed.
class WindowSide {
public:
    WindowSide() = default;
    WindowSide(const WindowSide&) = delete;
    WindowSide& operator=(const WindowSide&) = delete;
    ~WindowSide() {
        for (const int fd : {master_, slaveHold_})
            if (fd >= 0)
                ::close(fd);
    }

    // The reason when it cannot be made.
    std::string open() {
        platform::PseudoTerminal pty;
        std::string error = platform::openPseudoTerminal(0, pty);
        master_ = pty.master;
        slaveHold_ = pty.slaveHold;
        slave_ = pty.device;
        return error;
    }

    int fd() const { return master_; }
    const std::string& device() const { return slave_; }

    // Everything the window has written since the last call.
    void readInto(std::vector<std::uint8_t>& bytes) {
        std::uint8_t buffer[512];
        for (;;) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                bytes.insert(bytes.end(), buffer, buffer + n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
    }

    // The answer, as a serial line hands it to the window. A window that does not read it
    // leaves it in the terminal's buffer, which the next request of the window discards.
    void write(const std::vector<std::uint8_t>& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + sent, bytes.size() - sent);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                return;
        }
    }

private:
    int master_ = -1;
    int slaveHold_ = -1;
    std::string slave_;
};

modbus::ReplyKind replyKindOf(const modbus::Frame& request) {
    switch (request[1]) {
    case modbus::kFunctionWriteRegister:
        return modbus::ReplyKind::WriteEcho;
    case modbus::kFunctionReadAddress:
        return modbus::ReplyKind::Address;
    default:
        return modbus::ReplyKind::Registers;
    }
}

double secondsSince(Clock::time_point then) {
    return std::chrono::duration<double>(Clock::now() - then).count();
}

int bridgeCommand(cli::Context& context) {
    const std::vector<std::string> words = context.arguments();
    if (words.size() != 2)
        return context.usage("bridge takes COMn and an endpoint, such as 'bridge COM5 "
                             "tcp://192.0.2.10:502'; see qf7320 help bridge");
    const std::optional<int> port = serial::parseComPortName(words.at(0));
    if (!port)
        return context.usage(platform::format("'%1' is not a port: COM1 to COM255", {words.at(0)}));
    const std::optional<client::Line> endpoint = context.lineFor(words.at(1));
    if (!endpoint)
        return cli::kExitUsage;
    const std::string dir = context.isSet(kWindowFolderOption) ? context.value(kWindowFolderOption)
                                                               : context.common().programDir;
    std::error_code notADirectory;
    if (!std::filesystem::is_directory(serial::filepath::toNative(dir), notADirectory))
        return context.usage(platform::format("--dir %1 is not a directory", {dir}));

    // The window's side first: an endpoint that is down now is waited for, a COMn that cannot
    // be made is not.
    WindowSide window;
    if (const std::string error = window.open(); !error.empty()) {
        context.out().message("qf7320: cannot make a pseudo-terminal: " + error);
        return cli::kExitPort;
    }
    const serial::LinkResult link =
        serial::linkComPortTo(dir, *port, window.device(), context.isSet(kBridge.force));
    const std::string& entry = link.entry;
    if (link.outcome != serial::LinkResult::Outcome::Done) {
        context.out().message("qf7320: " + link.message);
        return cli::kExitUsage;
    }
    const platform::StopSignal stop;
    cli::Output& out = context.out();
    const std::string name = "COM" + std::to_string(*port);
    const std::string& where = endpoint->port;
    out.message(
        platform::format("qf7320 bridge: %1 (%2) relays to %3; Ctrl-C ends it",
                         {serial::filepath::nativeSeparators(entry), window.device(), where}));

    client::Engine& engine = context.engine();
    engine.setRetries(0); // the window decides whether to ask again
    bool connected = false;
    bool everConnected = false;
    bool saidDown = false;
    Clock::time_point lostAt = Clock::now();
    Clock::time_point nextAttempt = Clock::now();
    auto retryAfter = kFirstRetry;
    const auto connect = [&] {
        if (engine.open(*endpoint)) {
            connected = true;
            retryAfter = kFirstRetry;
            if (!everConnected)
                out.message("qf7320 bridge: connected to " + where);
            else
                out.message(
                    platform::format("qf7320 bridge: %1 is back after %2 s",
                                     {where, platform::number(secondsSince(lostAt), 'f', 1)}));
            everConnected = true;
            saidDown = false;
            return;
        }
        if (!saidDown)
            out.message("qf7320 bridge: " + engine.openErrorText() + "; trying again");
        saidDown = true;
        nextAttempt = Clock::now() + retryAfter;
        retryAfter = std::min(retryAfter * 2, kLongestRetry);
    };

    std::vector<std::uint8_t> pending;
    Clock::time_point lastByte = Clock::now();
    while (!stop.requested()) {
        if (!connected && Clock::now() >= nextAttempt)
            connect();

        int waitMs = kLongestWaitMs;
        if (!connected)
            waitMs = static_cast<int>(std::clamp<long long>(
                std::chrono::ceil<std::chrono::milliseconds>(nextAttempt - Clock::now()).count(), 0,
                kLongestWaitMs));
        pollfd fds[2] = {{window.fd(), POLLIN, 0}, {stop.wakeDescriptor(), POLLIN, 0}};
        if (::poll(fds, 2, waitMs) < 0 && errno != EINTR)
            break;
        if (!(fds[0].revents & POLLIN))
            continue;

        if (Clock::now() - lastByte > kPartialRequestLimit)
            pending.clear(); // the rest of that request never came
        window.readInto(pending);
        lastByte = Clock::now();

        // Every whole request in turn; a request the CRC does not seal is noise on the
        // window's side and goes nowhere, as a sensor would ignore it.
        while (pending.size() >= kRequestLength) {
            modbus::Frame request{};
            std::copy_n(pending.begin(), kRequestLength, request.begin());
            pending.erase(pending.begin(), pending.begin() + kRequestLength);
            if (!modbus::crcMatches(request)) {
                if (context.common().trace)
                    out.message(
                        platform::format("qf7320 bridge: dropped %1: its CRC does not match",
                                         {modbus::frameText(request.data(), request.size())}));
                pending.clear();
                break;
            }
            if (!connected)
                continue; // the window sees a sensor that does not answer
            const client::Result result = engine.transact(request, replyKindOf(request));
            if (result.status == client::Status::PortLost) {
                out.message(platform::format("qf7320 bridge: lost %1 (%2); reconnecting",
                                             {where, result.portError}));
                engine.close();
                connected = false;
                lostAt = Clock::now();
                nextAttempt = lostAt;
                continue;
            }
            window.write(result.reply);
        }
    }

    // The link goes only when it is still the one made here.
    if (serial::filepath::linkTarget(entry) == window.device())
        serial::removeComPortLink(dir, *port);
    out.message(platform::format("qf7320 bridge: %1 removed", {name}));
    return cli::kExitOk;
}

#endif

} // namespace

cli::Verb bridgeVerb() {
    return {
        .name = "bridge",
        .arguments = "COMn ENDPOINT",
        .summary = "let the window reach a sensor elsewhere through COMn",
        .description =
            "Makes COMn beside the window (beside qf7320, or in --dir; in the user's folder when "
            "that one cannot be written) a pseudo-terminal and "
            "relays every request the window writes there to ENDPOINT, and the answer back, "
            "until Ctrl-C or SIGTERM, then removes COMn. ENDPOINT is what --port takes. "
            "Says on standard error when it connects, loses and regains the endpoint, and "
            "reconnects by itself; -v shows every frame. An existing COMn is replaced only "
            "with --force. Not in the Windows build, which would need a virtual null-modem "
            "pair.",
        .examples = {"qf7320 bridge COM5 tcp://192.0.2.10:502",
                     "qf7320 bridge COM5 rtu+tcp://192.0.2.11:4001 --dir /opt/qf7320/bin"},
        .options = {kWindowFolderOption, kBridge.force},
        .run = bridgeCommand,
        .timeoutMs = 1000,
        .retries = 0,
        .usesLine = false};
}

} // namespace commands
