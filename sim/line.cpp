/*
 * Opens the simulator's end of a serial line, either a new pseudo-terminal published under a
 * symbolic link or an existing serial device set to raw mode. The Line owns its descriptors and
 * that link until it is destroyed. Failures throw std::runtime_error with the system's reason. The
 * move constructor empties its source, so only one object closes the descriptors and removes the
 * link.
 */
#include "sim/line.h"

#include "platform/pty.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace sim {

namespace {

// Reads errno, so it must be called before anything else can change it.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string readLink(const std::string& path) {
    std::array<char, 4096> target{};
    // The target can be at most 4095 bytes; a missing or unreadable link gives an empty string.
    const ssize_t n = readlink(path.c_str(), target.data(), target.size() - 1);
    return n < 0 ? std::string() : std::string(target.data(), static_cast<std::size_t>(n));
}

// Points the link at target, replacing an older link in one step so that a client never finds
// the name missing. Anything at the path that is not a symbolic link is left alone.
void placeLink(const std::string& path, const std::string& target) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        // lstat itself succeeded, so errno is set here to give the message a reason.
        errno = EEXIST;
        fail(path + " exists and is not a symbolic link");
    }
    // The process id keeps two processes off the same temporary name; a leftover from an earlier
    // run is removed first.
    const std::string temporary = path + ".new" + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0)
        fail("symlink " + path);
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        // unlink may overwrite errno, so the rename's error is restored for the message.
        const int saved = errno;
        unlink(temporary.c_str());
        errno = saved;
        fail("rename " + temporary + " to " + path);
    }
}

} // namespace

Line Line::pseudoTerminal(const std::string& linkPath, int baud) {
    Line line;
    platform::PseudoTerminal pty;
    if (const std::string error = platform::openPseudoTerminal(baud, pty); !error.empty())
        throw std::runtime_error(error);
    line.fd_ = pty.master;
    line.slaveHold_ = pty.slaveHold;
    line.device_ = pty.device;
    // link_ is set only after the link is in place, so if placeLink throws, the destructor closes
    // the descriptors but removes no link.
    placeLink(linkPath, line.device_);
    line.link_ = linkPath;
    return line;
}

Line Line::serialPort(const std::string& device, int baud) {
    Line line;
    // O_NOCTTY keeps the device from becoming the controlling terminal. If a step below throws,
    // line's destructor closes fd_.
    line.fd_ = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line.fd_ < 0)
        fail("open " + device);
    if (!isatty(line.fd_))
        fail(device + " is not a terminal");
    if (const std::string error = platform::makeRawTerminal(line.fd_, baud, device); !error.empty())
        throw std::runtime_error(error);
    // Discards whatever was queued in either direction before the port was opened here.
    tcflush(line.fd_, TCIOFLUSH);
    line.device_ = device;
    return line;
}

int Line::baud() const {
    return platform::terminalBaud(fd_);
}

// The source is left with -1 for both descriptors and no link, so its destructor does nothing.
Line::Line(Line&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), slaveHold_(std::exchange(other.slaveHold_, -1)),
      device_(std::move(other.device_)), link_(std::exchange(other.link_, {})) {}

Line::~Line() {
    // Only our own link goes; another sensor may have taken the name over since.
    if (!link_.empty() && readLink(link_) == device_)
        unlink(link_.c_str());
    if (slaveHold_ >= 0)
        close(slaveHold_);
    if (fd_ >= 0)
        close(fd_);
}

} // namespace sim
