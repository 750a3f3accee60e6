#include "logger/poll.h"

#include "client/measurement.h"

#include "logger/latency.h"
#include "logger/pollschedule.h"
#include "platform/signals.h"

#include "modbus/protocol.h"
#include "platform/rounding.h"
#include "platform/text.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <utility>

namespace logger {

namespace {

using Clock = std::chrono::steady_clock;
using client::Result;
using client::Status;

// A connection to a gateway or a serial server that has answered nothing for this many
// transactions in a row, whichever stations they asked, is taken for stalled: the gateway keeps
// the socket open and passes nothing on. It is closed and made again.
constexpr int kSilentTransactionsBeforeReconnect = 3;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::string fixed1(double value) {
    return platform::number(value, 'f', 1);
}

// What a poll has seen of one station, for its summary.
struct StationTally {
    int sent = 0;
    int answered = 0;
    int timeouts = 0;
    int badReplies = 0;
    int exceptions = 0;
    int skipped = 0;          // cycles it was not asked in, backed off
    int portErrors = 0;       // samples due while the port was gone
    LatencyHistogram latency; // of the answered samples
    std::optional<Status> lastFailure;

    void add(const Result& result) {
        ++sent;
        switch (result.status) {
        case Status::Ok:
            ++answered;
            latency.add(result.latencyMs);
            return;
        case Status::Timeout:
            ++timeouts;
            break;
        case Status::BadReply:
            ++badReplies;
            break;
        case Status::Exception:
            ++exceptions;
            break;
        case Status::PortLost:
            ++portErrors;
            break;
        }
        lastFailure = result.status;
    }

    // As ping ends: what was sent and answered, then the latency's spread.
    std::vector<std::string> summary(const client::Line& line, int station) const {
        std::vector<std::string> lines;
        // A Modbus TCP gateway's serial rate is its own, not known here.
        lines.push_back(line.kind == client::Kind::ModbusTcp
                            ? platform::format("--- %1, station %2 ---", {line.port, station})
                            : platform::format("--- %1 at %2 baud, station %3 ---",
                                               {line.port, line.baud, station}));
        const int lost = sent - answered;
        lines.push_back(platform::format("%1 sent, %2 answered, %3 timeouts, %4 bad replies, %5 "
                                         "exceptions, %6% unanswered",
                                         {sent, answered, timeouts, badReplies, exceptions,
                                          sent ? platform::nearest(100.0 * lost / sent) : 0.0}));
        if (skipped || portErrors)
            lines.push_back(platform::format("%1 skipped while backed off, %2 port errors",
                                             {skipped, portErrors}));
        if (latency.count())
            lines.push_back(
                platform::format("latency min/avg/p95/max = %1/%2/%3/%4 ms",
                                 {fixed1(latency.min()), fixed1(latency.mean()),
                                  fixed1(latency.percentile(0.95)), fixed1(latency.max())}));
        return lines;
    }
};

struct Station {
    int address = 1;
    modbus::Frame request{};
    StationBackoff backoff;
    StationTally tally;
};

} // namespace

class Poll::Loop {
public:
    Loop(client::Engine& engine, PollSettings settings, PollOutput& output,
         std::vector<std::unique_ptr<SampleOutput>> outputs)
        : engine_(engine), settings_(std::move(settings)), out_(output),
          outputs_(std::move(outputs)) {
        for (const int address : settings_.stations)
            stations_.push_back({address, client::measurementRequest(address), {}, {}});
    }

    std::optional<Status> run();

private:
    struct Plan {
        long long cycle = 0;
        Clock::time_point start;
        std::vector<char> asks; // per station: asked in this cycle
    };

    Plan plan(long long cycle, Clock::time_point start) const;
    std::optional<std::size_t> nextAsked(const Plan& plan, std::size_t after) const;
    bool ending(long long cycle, Clock::time_point now) const;
    void write(const Sample& sample);
    void portLost(const Result& result, Clock::time_point now);
    void heard(const Result& result, Clock::time_point now);
    void tryReopen(Clock::time_point now);
    std::optional<Status> finish();

    client::Engine& engine_;
    PollSettings settings_;
    PollOutput& out_;
    std::vector<Station> stations_;
    std::vector<std::unique_ptr<SampleOutput>> outputs_;
    platform::StopSignal stop_;
    std::optional<platform::HangupSignal> hangup_;
    Clock::time_point start_;

    // The port, while it is gone: when it went, and when it is tried again.
    bool portGone_ = false;
    bool lostForGood_ = false; // gone with no reconnecting
    std::optional<Result> lostResult_;
    Clock::time_point goneSince_;
    ReopenBackoff reopen_;
    int losses_ = 0;
    double secondsLost_ = 0;

    // A network line's connection that answers nothing: transactions in a row without an
    // answer, and how often it was made again for it. While it stays silent after being made
    // again, each new connection waits twice as long as the last.
    int silentInARow_ = 0;
    bool stalled_ = false;        // gone because it stalled, not lost
    bool stalledUnheard_ = false; // stalled, and nothing heard since
    int stalls_ = 0;
    double secondsStalled_ = 0;
};

Poll::Loop::Plan Poll::Loop::plan(long long cycle, Clock::time_point start) const {
    Plan plan{cycle, start, {}};
    for (const Station& station : stations_)
        plan.asks.push_back(station.backoff.due(cycle, start) ? 1 : 0);
    return plan;
}

std::optional<std::size_t> Poll::Loop::nextAsked(const Plan& plan, std::size_t after) const {
    for (std::size_t i = after; i < plan.asks.size(); ++i)
        if (plan.asks[i])
            return i;
    return std::nullopt;
}

bool Poll::Loop::ending(long long cycle, Clock::time_point now) const {
    return stop_.requested() || (settings_.samples > 0 && cycle >= settings_.samples) ||
           (settings_.duration && now - start_ >= *settings_.duration);
}

std::optional<Status> Poll::Loop::run() {
    hangup_.emplace();
    start_ = Clock::now();
    Clock::time_point due = start_;
    long long cycle = 0;
    std::optional<Plan> next; // the coming cycle, planned early when its request went out ahead
    // A station whose request has gone out ahead, and the time its sample was taken. A sample
    // whose request has gone out is always completed, even when a stop came meanwhile.
    constexpr std::size_t kNone = std::size_t(-1);
    std::size_t ahead = kNone;
    std::string aheadTime;

    while (next || !ending(cycle, Clock::now())) {
        ++cycle;
        const Plan current = next ? *std::exchange(next, std::nullopt) : plan(cycle, Clock::now());
        // SIGHUP (logrotate, systemctl reload) reopens the CSV file, and never ends a poll.
        if (hangup_->take())
            for (const auto& output : outputs_)
                output->reopen();

        for (std::size_t i = 0; i < stations_.size(); ++i) {
            Station& station = stations_[i];
            const bool sentAhead = ahead == i;
            const std::string time = sentAhead ? aheadTime : out_.timeNow();
            if (sentAhead)
                ahead = kNone;
            else if (stop_.requested())
                break;
            if (portGone_ && !lostForGood_) {
                ++station.tally.portErrors;
                write(Sample::portGone(time, station.address));
                continue;
            }
            if (!current.asks[i]) {
                ++station.tally.skipped;
                write(Sample::skipped(time, station.address));
                continue;
            }

            const Result result = engine_.transact(station.request, modbus::ReplyKind::Registers);
            station.tally.add(result);
            const Clock::time_point now = Clock::now();
            if (result.status == Status::PortLost) {
                write(Sample::asked(time, station.address, result));
                portLost(result, now);
                if (lostForGood_)
                    return finish();
                continue;
            }
            station.backoff.asked(current.cycle, current.start, result.status == Status::Ok);
            heard(result, now);
            if (portGone_) {
                write(Sample::asked(time, station.address, result));
                continue;
            }

            // The next request is sent before this sample is printed, when it is due at once:
            // the next station of this cycle, or the first of the next cycle when that is due
            // now. Its answer crosses the line meanwhile.
            if (const auto following = nextAsked(current, i + 1)) {
                ahead = *following;
            } else if (due + std::chrono::milliseconds(settings_.periodMs) <= now &&
                       !ending(current.cycle, now)) {
                next = plan(current.cycle + 1, now);
                if (const auto first = nextAsked(*next, 0))
                    ahead = *first;
            }
            if (ahead != kNone) {
                aheadTime = out_.timeNow();
                engine_.sendAhead(stations_[ahead].request, modbus::ReplyKind::Registers);
            }
            write(Sample::asked(time, station.address, result));
        }

        // The next cycle is due one period after this one started; when this one took longer, it
        // starts at once, and the schedule moves on from there rather than catching up. While the
        // port is gone a poll with no period waits for the next attempt to open it.
        due += std::chrono::milliseconds(settings_.periodMs);
        Clock::time_point now = Clock::now();
        if (due < now)
            due = now;
        if (next)
            continue;
        if (portGone_ && settings_.periodMs == 0)
            due = std::max(due, reopen_.next());
        for (;;) {
            now = Clock::now();
            if (portGone_ && now >= reopen_.next()) {
                tryReopen(now);
                continue;
            }
            Clock::time_point until = due;
            if (settings_.duration)
                until = std::min(until, start_ + *settings_.duration);
            if (until <= now)
                break;
            const Clock::time_point wake = portGone_ ? std::min(until, reopen_.next()) : until;
            if (stop_.wait(std::chrono::ceil<std::chrono::milliseconds>(wake - now)))
                break;
        }
    }
    return finish();
}

void Poll::Loop::write(const Sample& sample) {
    for (const auto& output : outputs_)
        output->take(sample);
}

void Poll::Loop::portLost(const Result& result, Clock::time_point now) {
    lostResult_ = result;
    const std::string text = out_.failureText(result, 0);
    ++losses_;
    for (const auto& output : outputs_)
        output->lineLost(text);
    if (!settings_.reconnect) {
        lostForGood_ = true;
        portGone_ = true;
        out_.message(platform::format("qf7320: %1. Check that the adapter is still "
                                      "plugged in, then start again",
                                      {text}));
        return;
    }
    portGone_ = true;
    goneSince_ = now;
    reopen_.lost(now);
    out_.message(
        platform::format("qf7320: %1. Polling goes on with port-error rows while it is gone, "
                         "opening it again every %2-%3 s",
                         {text, double(ReopenBackoff::kFirst.count()) / 1000.0,
                          double(ReopenBackoff::kLongest.count()) / 1000.0}));
}

// Counts the transactions in a row that a network line's connection left unanswered, and once
// there are enough of them closes it, to be made again with the backoff of a lost port.
void Poll::Loop::heard(const Result& result, Clock::time_point now) {
    if (result.status != Status::Timeout) {
        silentInARow_ = 0;
        stalledUnheard_ = false;
        return;
    }
    // With --no-reconnect nothing is made again: the timeouts stay timeouts.
    if (!settings_.line.isNetwork() || !settings_.reconnect ||
        ++silentInARow_ < kSilentTransactionsBeforeReconnect)
        return;
    silentInARow_ = 0;
    engine_.close();
    ++stalls_;
    portGone_ = true;
    stalled_ = true;
    goneSince_ = now;
    if (stalledUnheard_)
        reopen_.failed(now);
    else
        reopen_.lost(now);
    stalledUnheard_ = true;
    const std::string text = platform::format(
        "no answer through %1 to %2 requests in a row: the connection is closed and "
        "made again in %3 s",
        {settings_.line.name(), kSilentTransactionsBeforeReconnect,
         double(reopen_.wait().count()) / 1000.0});
    for (const auto& output : outputs_)
        output->lineLost(text);
    out_.message("qf7320: " + text);
}

// Opens the line the poll talks on, again after it was lost: the one place a poll opens its port
// after the start. The same endpoint as at the start: the serial device (found again through its
// by-id name or COMn link), or a new connection to the same server.
void Poll::Loop::tryReopen(Clock::time_point now) {
    if (!engine_.open(settings_.line)) {
        reopen_.failed(now);
        return;
    }
    portGone_ = false;
    for (const auto& output : outputs_)
        output->lineBack();
    const Clock::time_point back = Clock::now();
    if (std::exchange(stalled_, false)) {
        secondsStalled_ += secondsBetween(goneSince_, back);
        out_.message(platform::format("qf7320: connected again to %1; polling goes on",
                                      {settings_.line.name()}));
        return;
    }
    secondsLost_ += secondsBetween(goneSince_, back);
    out_.message(
        platform::format("qf7320: the port %1 is back after %2 s; polling goes on",
                         {settings_.line.name(), fixed1(secondsBetween(goneSince_, back))}));
}

std::optional<Status> Poll::Loop::finish() {
    if (portGone_ && !lostForGood_)
        (stalled_ ? secondsStalled_ : secondsLost_) += secondsBetween(goneSince_, Clock::now());
    for (const auto& output : outputs_)
        output->finish();

    bool answered = false;
    std::optional<Status> lastFailure;
    for (const Station& station : stations_) {
        for (const std::string& line : station.tally.summary(settings_.line, station.address))
            out_.message(line);
        answered = answered || station.tally.answered > 0;
        if (station.tally.lastFailure)
            lastFailure = station.tally.lastFailure;
    }
    if (losses_ && !lostForGood_)
        out_.message(
            platform::format("port lost %1 %2, %3 s without it",
                             {losses_, losses_ == 1 ? "time" : "times", fixed1(secondsLost_)}));
    if (stalls_)
        out_.message(
            platform::format("connection stalled %1 %2 (%3 requests in a row unanswered), "
                             "closed and made again; %4 s without it",
                             {stalls_, stalls_ == 1 ? "time" : "times",
                              kSilentTransactionsBeforeReconnect, fixed1(secondsStalled_)}));
    for (const auto& output : outputs_)
        for (const std::string& line : output->summary())
            out_.message(line);

    if (lostForGood_)
        return Status::PortLost;
    if (answered || !lastFailure)
        return std::nullopt;
    return lastFailure;
}

Poll::Poll(client::Engine& engine, PollSettings settings, PollOutput& output,
           std::vector<std::unique_ptr<SampleOutput>> outputs)
    : loop_(std::make_unique<Loop>(engine, std::move(settings), output, std::move(outputs))) {
#ifdef SIGXFSZ
    // A write past a file-size limit (the CSV file, the MQTT store) fails with EFBIG, said and
    // waited out, instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

Poll::~Poll() = default;

std::optional<client::Status> Poll::run() {
    return loop_->run();
}

} // namespace logger
