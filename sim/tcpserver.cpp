/*
 * Serves the responder to TCP clients from one select loop, as a gateway or a serial port behind
 * TCP would. Each client's bytes collect in in, are cut into whole requests queued in requests
 * (RTU by length or silence, MBAP by header), and one request at a time goes onto the simulated
 * line as a turn. startTurn picks clients round-robin after lastServed_ and computes the answer
 * and its due time; finishTurn hands the answer to deliver once due, and flush writes out as the
 * socket allows. drop closes and erases a client, so loops over clients collect ids first and look
 * each one up again.
 */
#include "sim/tcpserver.h"

#include "modbus/mbap.h"
#include "sim/framing.h"
#include "sim/log.h"
#include "sim/wait.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <stdexcept>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

namespace {

// Bounds that keep one client from taking memory or turns from the others.
constexpr std::size_t kMaxClients = 16;
// A client with this many queued requests is left out of the read set, so TCP holds back its
// further bytes.
constexpr std::size_t kMaxQueued = 4;         // requests waiting; past it the client is not read
// deliver drops a client whose unsent output would grow past 64 KiB.
constexpr std::size_t kMaxUnsent = 64 * 1024; // answers a client does not read
// A Modbus RTU frame is at most 256 bytes; anything longer is noise.
constexpr std::size_t kMaxFrame = 256;

// "127.0.0.1:502" or "[::1]:502".
std::string endpoint(const sockaddr* address, socklen_t length) {
    // Numeric flags mean no name lookup; on failure the text is "?", and IPv6 hosts get brackets
    // so the port stays readable.
    char host[NI_MAXHOST] = {};
    char port[NI_MAXSERV] = {};
    if (getnameinfo(address, length, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    std::string text = address->sa_family == AF_INET6 ? "[" : "";
    text += host;
    text += address->sa_family == AF_INET6 ? "]:" : ":";
    text += port;
    return text;
}

std::string who(unsigned id) {
    return "client " + std::to_string(id);
}

} // namespace

TcpServer::TcpServer(const Options& options, int signals)
    : options_(options), signals_(signals), responder_(options, std::random_device{}()),
      silence_(frameSilence(options.baud)), character_(characterTime(options.baud)),
      start_(Clock::now()) {
    // With AI_NUMERICHOST a host name is refused by getaddrinfo; IPv6 literals are bracketed in
    // error messages.
    const std::string host = options.listenHost.value_or("127.0.0.1");
    const std::string port = std::to_string(options.listenPort);
    const std::string asked =
        (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    if (const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
        throw std::runtime_error("listen " + asked + ": " + gai_strerror(rc));
    // Only the first address getaddrinfo returns is tried.
    listener_ = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int yes = 1;
    const bool listening =
        listener_ >= 0 && setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
        bind(listener_, found->ai_addr, found->ai_addrlen) == 0 && listen(listener_, 16) == 0;
    // errno is captured before freeaddrinfo and close, so the message reports the failing socket
    // call's error.
    const int error = errno;
    freeaddrinfo(found);
    if (!listening) {
        if (listener_ >= 0)
            close(listener_);
        throw std::runtime_error("listen " + asked + ": " + std::strerror(error));
    }
    // Asked for port 0, the system picks a free port; getsockname reads back which one was bound.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
    address_ = endpoint(reinterpret_cast<sockaddr*>(&bound), length);
}

TcpServer::~TcpServer() {
    for (auto& [id, client] : clients_)
        close(client.fd);
    close(listener_);
}

// Each pass cuts requests whose silence has passed, finishes a due turn and starts the next one.
// When requests wait but no turn was started (a request that got no answer), it loops again
// without waiting. Stopped ends with 0; any wake other than Ready or Again ends with 1.
int TcpServer::run() {
    for (;;) {
        const auto now = Clock::now();
        std::vector<unsigned> ids;
        for (const auto& [id, client] : clients_)
            ids.push_back(id);
        for (const unsigned id : ids) // cutting a bad request off may drop its client
            if (const auto c = clients_.find(id); c != clients_.end())
                cutRequests(id, c->second, now);
        if (turn_ && now >= turn_->due)
            finishTurn();
        if (!turn_)
            startTurn(now);
        // A request left unanswered frees the line at once: the next one may start.
        if (!turn_ && std::any_of(clients_.begin(), clients_.end(),
                                  [](const auto& c) { return !c.second.requests.empty(); }))
            continue;

        fd_set readable;
        fd_set writable;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_SET(signals_, &readable);
        int highest = std::max(signals_, listener_);
        // At the client limit the listener is not watched, so further connections wait in its
        // backlog of 16.
        if (clients_.size() < kMaxClients)
            FD_SET(listener_, &readable);
        for (const auto& [id, client] : clients_) {
            if (client.requests.size() < kMaxQueued)
                FD_SET(client.fd, &readable);
            if (!client.out.empty())
                FD_SET(client.fd, &writable);
            highest = std::max(highest, client.fd);
        }
        // nextEvent gives the time limit: the turn's due time or an RTU silence deadline.
        const Wake wake = waitForEvents(highest, readable, writable, signals_, nextEvent());
        if (wake == Wake::Again)
            continue;
        if (wake != Wake::Ready)
            return wake == Wake::Stopped ? 0 : 1;
        // Collected first: receiving or writing may drop a client from the map.
        std::vector<unsigned> toRead;
        std::vector<unsigned> toWrite;
        for (const auto& [id, client] : clients_) {
            if (FD_ISSET(client.fd, &readable))
                toRead.push_back(id);
            if (FD_ISSET(client.fd, &writable))
                toWrite.push_back(id);
        }
        // Writes run before reads, and each id is looked up again, since a failed send may already
        // have dropped the client.
        for (const unsigned id : toWrite)
            if (const auto c = clients_.find(id); c != clients_.end())
                flush(id, c->second);
        for (const unsigned id : toRead)
            if (clients_.contains(id))
                receive(id);
        if (FD_ISSET(listener_, &readable))
            accept();
    }
}

// Returns the earliest deadline, or none when nothing is timed. With RTU framing, a client's
// partial frame ends a silence after its last byte; clients with a full queue are skipped because
// cutRequests takes no more from them.
std::optional<TcpServer::Clock::time_point> TcpServer::nextEvent() const {
    std::optional<Clock::time_point> next;
    auto consider = [&next](Clock::time_point t) {
        if (!next || t < *next)
            next = t;
    };
    if (turn_)
        consider(turn_->due);
    if (options_.framing == Framing::rtu)
        for (const auto& [id, client] : clients_)
            if (!client.in.empty() && client.requests.size() < kMaxQueued)
                consider(client.lastRx + silence_);
    return next;
}

void TcpServer::accept() {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&address), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return; // gone before it was taken, or out of descriptors: the listener stays
    const std::string peer = endpoint(reinterpret_cast<sockaddr*>(&address), length);
    // An fd_set cannot hold a descriptor at or above FD_SETSIZE, so such a connection is closed at
    // once.
    if (fd >= FD_SETSIZE) {
        close(fd);
        logLine("refused " + peer + ": too many descriptors open");
        return;
    }
    // An echo and its answer are two small writes: without this the second would wait for the
    // first one's acknowledgement.
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    // Ids only grow, so map order is connection order, which the round robin in startTurn follows.
    const unsigned id = nextId_++;
    Client& client = clients_[id];
    client.fd = fd;
    client.peer = peer;
    logLine(who(id) + " connected from " + peer);
}

// One read of up to 512 bytes per wake. EINTR and EAGAIN leave the client as it is; 0 means the
// peer closed, and an error drops it. lastRx stamps the bytes for the silence test.
void TcpServer::receive(unsigned id) {
    Client& client = clients_.at(id);
    std::uint8_t buffer[512];
    const ssize_t n = read(client.fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (n <= 0) {
        std::string why = n == 0 ? "closed" : std::string("lost: ") + std::strerror(errno);
        if (!client.in.empty())
            why += ", " + std::to_string(client.in.size()) + " bytes of a request dropped";
        drop(id, why);
        return;
    }
    client.in.insert(client.in.end(), buffer, buffer + n);
    client.lastRx = Clock::now();
    cutRequests(id, client, client.lastRx);
}

// Cuts the whole requests off the front of what a client sent.
void TcpServer::cutRequests(unsigned id, Client& client, Clock::time_point now) {
    while (!client.in.empty() && client.requests.size() < kMaxQueued) {
        std::size_t length = 0;
        if (options_.framing == Framing::mbap) {
            const modbus::MbapCut frame = modbus::cutMbap(client.in.data(), client.in.size());
            // A broken MBAP header closes the whole connection; at most a header's worth of bytes
            // is logged.
            if (frame.state == modbus::MbapCut::State::Broken) {
                logFrame(who(id) + " rx",
                         std::span(client.in).first(
                             std::min<std::size_t>(client.in.size(), modbus::kMbapHeaderLength)),
                         "not a Modbus TCP header");
                drop(id, "closed by the gateway");
                return;
            }
            if (frame.state == modbus::MbapCut::State::NeedMore)
                return;
            length = frame.consumed;
        } else {
            // A request ends at its length, which holds however TCP cuts or joins the stream, or
            // when the line would have fallen silent, as a serial line ends any frame.
            const auto expected = rtuRequestLength(client.in);
            // A known length with enough bytes is cut exactly. Otherwise, once the silence has
            // passed or over 256 bytes have gathered, everything buffered is taken: 300 bytes of
            // unknown length are taken whole and then discarded below.
            if (expected && client.in.size() >= *expected)
                length = *expected;
            else if (now >= client.lastRx + silence_ || client.in.size() > kMaxFrame)
                length = client.in.size();
            else
                return;
            if (length > kMaxFrame) {
                logFrame(who(id) + " rx", std::span(client.in).first(kMaxFrame),
                         "ignored: longer than " + std::to_string(kMaxFrame) + " bytes");
                // The whole buffer is discarded and nothing is queued, so the loop ends.
                client.in.clear();
                return;
            }
        }
        client.requests.emplace_back(client.in.begin(), client.in.begin() + length);
        client.in.erase(client.in.begin(), client.in.begin() + length);
    }
}

// Paced, an 8-byte answer waits delayMs plus 8 character times, on top of any extra delay from
// faults or the late station.
TcpServer::Clock::duration TcpServer::answerTime(std::size_t bytes, int extraDelayMs) const {
    Clock::duration wait = std::chrono::milliseconds(extraDelayMs);
    // Paced, the answer crosses the serial line behind the port before it is sent on, whole.
    if (options_.pace)
        wait += std::chrono::milliseconds(options_.delayMs) + character_ * static_cast<int>(bytes);
    return wait;
}

// Takes the next request, from the client after the one served last, onto the line.
void TcpServer::startTurn(Clock::time_point now) {
    // The search starts after the last served id and wraps around: with clients 1, 2 and 3 waiting
    // and 2 served last, 3 comes next, then 1.
    auto next = clients_.upper_bound(lastServed_);
    auto waiting = [](const auto& c) { return !c.second.requests.empty(); };
    next = std::find_if(next, clients_.end(), waiting);
    if (next == clients_.end())
        next = std::find_if(clients_.begin(), clients_.end(), waiting);
    if (next == clients_.end())
        return;
    const unsigned id = next->first;
    Client& client = next->second;
    lastServed_ = id;
    const Bytes request = std::move(client.requests.front());
    client.requests.pop_front();
    const double seconds = std::chrono::duration<double>(now - start_).count();

    // The echo goes out at once; an answer waits as a turn. With no answer no turn is set, so run
    // moves straight to the next request.
    if (options_.framing == Framing::rtu) {
        Response response = responder_.respond(request, seconds);
        logFrame(who(id) + " rx", request, response.heard);
        if (!response.echo.empty())
            deliver(id, client, response.echo, "echo; fault echo");
        if (response.send)
            turn_ = Turn{id, now + answerTime(response.answer.size(), response.extraDelayMs),
                         std::move(response.answer), std::move(response.note)};
        return;
    }

    // The gateway puts the request on its serial line and sends back what it can check.
    const std::uint16_t transaction = mbapTransaction(request);
    // After the 7-byte MBAP header, byte 6 is the unit and byte 7 the function.
    const std::uint8_t unit = request[6];
    const std::uint8_t function = request[7];
    Response response = responder_.respond(mbapToRtu(request), seconds);
    logFrame(who(id) + " rx", request, response.heard);
    if (unit == 0)
        return; // a broadcast: nobody answers, the gateway neither
    std::optional<Bytes> reply;
    std::string note = response.note;
    if (response.send) {
        // rtuToMbap gives nothing for an answer it cannot pass on; the note records a CRC failure.
        reply = rtuToMbap(transaction, response.answer);
        if (!reply)
            note += "; the gateway drops an answer that fails its CRC";
    }
    if (!reply) {
        if (options_.absentSilent) {
            logLine(who(id) + ": unit " + std::to_string(unit) + " gave no valid answer; no reply");
            return;
        }
        reply = mbapException(transaction, unit, function, kGatewayTargetFailed);
        note = (note.empty() ? "" : note + "; ") +
               "exception 0B (gateway target device failed to respond)";
    }
    // Only a real answer counts serial bytes and extra delay; a gateway exception, paced, waits
    // just delayMs.
    const std::size_t serialBytes = response.send ? response.answer.size() : 0;
    turn_ = Turn{id, now + answerTime(serialBytes, response.send ? response.extraDelayMs : 0),
                 std::move(*reply), std::move(note)};
}

// The turn is moved out and reset before delivery, so a drop inside deliver leaves no turn behind;
// for a client already gone, the answer is only logged.
void TcpServer::finishTurn() {
    Turn turn = std::move(*turn_);
    turn_.reset();
    const auto c = clients_.find(turn.client);
    if (c == clients_.end()) {
        logFrame(who(turn.client) + " tx", turn.reply, turn.note + "; dropped: client gone");
        return;
    }
    deliver(turn.client, c->second, turn.reply, turn.note);
}

// The answer is logged before the size check, so one that gets its client dropped still shows in
// the log.
void TcpServer::deliver(unsigned id, Client& client, const Bytes& bytes, const std::string& note) {
    logFrame(who(id) + " tx", bytes, note);
    if (client.out.size() + bytes.size() > kMaxUnsent) {
        drop(id, "dropped: it does not read its answers");
        return;
    }
    client.out.insert(client.out.end(), bytes.begin(), bytes.end());
    flush(id, client);
}

// A partial send erases only the bytes sent; on EAGAIN the rest waits for the socket to become
// writable. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
void TcpServer::flush(unsigned id, Client& client) {
    while (!client.out.empty()) {
        const ssize_t n = send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n < 0) {
            drop(id, std::string("lost: ") + std::strerror(errno));
            return;
        }
        client.out.erase(client.out.begin(), client.out.begin() + n);
    }
}

// An unknown id is ignored, so a second drop is harmless; a caller's Client reference is invalid
// afterwards.
void TcpServer::drop(unsigned id, const std::string& why) {
    const auto c = clients_.find(id);
    if (c == clients_.end())
        return;
    logLine(who(id) + " " + why);
    close(c->second.fd);
    clients_.erase(c);
}

} // namespace sim
