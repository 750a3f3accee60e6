/*
 * Sets terminals raw through termios and opens pseudo-terminals with both sides set the same way.
 * makeRawTerminal and terminalBaud share one table of rates. openPseudoTerminal runs the steps in
 * openBothSides, and when any step fails it closes whatever descriptors were opened and resets the
 * result.
 */
#include "platform/pty.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

// Only these rates are accepted. Any other baud fails with EINVAL and is not rounded to a
// neighbour.
constexpr std::pair<int, speed_t> kPtySpeeds[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},    {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}};

std::string ptyFailure(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

} // namespace

std::string makeRawTerminal(int fd, int baud, const std::string& name) {
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return ptyFailure("tcgetattr " + name);
    cfmakeraw(&t);
    // CLOCAL ignores the modem lines, so nothing waits on a carrier. Clearing CSTOPB and PARENB
    // gives one stop bit and no parity, and CRTSCTS with IXON/IXOFF/IXANY gives no flow control.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // A blocking read returns as soon as one byte has come, with no timer between bytes.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (baud != 0) {
        const auto* found = std::find_if(std::begin(kPtySpeeds), std::end(kPtySpeeds),
                                         [baud](const auto& entry) { return entry.first == baud; });
        if (found == std::end(kPtySpeeds)) {
            errno = EINVAL;
            return ptyFailure("baud " + std::to_string(baud));
        }
        cfsetispeed(&t, found->second);
        cfsetospeed(&t, found->second);
    }
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        return ptyFailure("tcsetattr " + name);
    return {};
}

int terminalBaud(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return 0;
    // Only the input speed is compared. A rate outside the table gives 0.
    for (const auto& [rate, speed] : kPtySpeeds)
        if (speed == cfgetispeed(&t))
            return rate;
    return 0;
}

namespace {

std::string openBothSides(int baud, PseudoTerminal& into) {
    into.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (into.master < 0)
        return ptyFailure("posix_openpt");
    // The slave device can be opened only after grantpt and unlockpt.
    if (grantpt(into.master) != 0 || unlockpt(into.master) != 0)
        return ptyFailure("unlockpt");
    std::array<char, 256> name{};
    if (ptsname_r(into.master, name.data(), name.size()) != 0)
        return ptyFailure("ptsname");
    into.device = name.data();
    into.slaveHold = ::open(into.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (into.slaveHold < 0)
        return ptyFailure("open " + into.device);
    // The slave is set first and the master second. Each error names the side that failed.
    if (std::string error = makeRawTerminal(into.slaveHold, baud, into.device); !error.empty())
        return error;
    return makeRawTerminal(into.master, baud, "pseudo-terminal master");
}

} // namespace

std::string openPseudoTerminal(int baud, PseudoTerminal& into) {
    // The descriptors start at -1, so after a failure only those actually opened are closed.
    into = {};
    std::string error = openBothSides(baud, into);
    if (!error.empty()) {
        for (const int fd : {into.master, into.slaveHold})
            if (fd >= 0)
                close(fd);
        into = {};
    }
    return error;
}

} // namespace platform
