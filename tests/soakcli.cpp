// The logger left alone with a bad line, a bad broker and a bad disk, as scripts/soak-cli runs it.
//
//   qf7320-soak-cli storm MINUTES [SEED [LINE]]
//     qf7320 poll -s 1-3 --period 100 --csv --mqtt against the simulator (three stations) and a
//     mosquitto broker of its own, calm for 5 s, then for MINUTES a seeded chaos: the
//     simulator killed and started again (the adapter lost), the broker stopped and started
//     again, the CSV file moved away and SIGHUP sent (logrotate), and the filesystem of the CSV
//     and the MQTT store filled for a while (a small tmpfs; where mounting is not allowed, a
//     file-size limit set on the poll). Then everything is put right, and it checks that every
//     sample the poll took is in the CSV files exactly once, that every seq of every station
//     reached the broker, and that the poll's descriptors and threads are where they were at the
//     start, and its memory where it was after the warm-up (the first fifth of the faults, at most
//     a minute).
//     LINE is the way to the sensors: serial (the default, a pseudo-terminal), tcp (tcp:// to
//     the simulator as a Modbus TCP gateway) or rtu+tcp (rtu+tcp:// to the simulator as a
//     transparent serial server). Through a network the faults of the line are the gateway's:
//     killed and started again, stopped (SIGSTOP) for a while with its connections up and
//     resumed, refusing connections for a while (down longer), and every 300th answer cut off
//     half-way by a reset. While the gateway is down or stopped the poll's CPU time is measured:
//     it must stay under 1 % of a core.
//
//   qf7320-soak-cli windows MINUTES [SEED]
//     qf7320.exe (the windows preset's) under Wine in a prefix of its own: poll -s 1-3
//     --period 100 --csv for MINUTES through COM12 while the simulator is killed and started
//     again after random calms of 2-10 s, then for MINUTES through tcp:// while the gateway is
//     stopped (SIGSTOP) and resumed. After every fault the samples must come again within 15 s;
//     each poll is ended by --duration (Wine hands it no Ctrl-C from here) and its rows on
//     standard output are checked against its CSV: every sample exactly once, stations in turn,
//     each ok row with its station's reading, and the faults in its summary.
//
//   qf7320-soak-cli steady SAMPLES [POLL OPTION...]
//     qf7320 poll --period 0 at 115200 baud for SAMPLES samples, to a CSV file, with the poll
//     options given (--gap 0, say): the growth of its memory from after the warm-up to the end.
//
// Exits 0 when every check holds, 1 otherwise; the figures go to standard output.

#include "tests/support/cliprocess.h"
#include "tests/support/files.h"
#include "tests/support/mosquittoprocess.h"
#include "tests/support/simprocess.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// How much the poll's memory may grow from the warm-up to the end. Under the sanitizers freed
// memory waits in a quarantine and per-thread caches before it is used again, so the figure
// moves by a few MB whatever the program does; a leak there is LeakSanitizer's to report when
// the poll ends.
#ifdef QF_SANITIZED
constexpr long kStormGrowthKiB = 8192;
#else
constexpr long kStormGrowthKiB = 1024;
#endif

const QString kProgram = QStringLiteral(QF_CLI_PATH);

// Ctrl-C or SIGTERM ends a run early, with its children stopped and its filesystem unmounted.
volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) {
    interrupted = 1;
}

// What a process holds, read from /proc.
struct Resources {
    long rssKiB = -1;
    int fds = -1;
    int threads = -1;
};

Resources resourcesOf(qint64 pid) {
    Resources resources;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                resources.rssKiB = line.mid(6).trimmed().split(' ').value(0).toLong();
            else if (line.startsWith("Threads:"))
                resources.threads = line.mid(8).trimmed().toInt();
        }
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    if (fds.exists())
        resources.fds =
            int(fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
    return resources;
}

void print(const char* when, const Resources& r) {
    std::printf("%-10s rss %7.1f MB  descriptors %3d  threads %2d\n", when, r.rssKiB / 1024.0,
                r.fds, r.threads);
}

QList<QByteArray> linesOf(const QByteArray& text) {
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Runs the event loop for `ms`, or until `done` holds.
bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

// One row of the poll's own output: "TIME  station N  LUX lx  LATENCY ms  STATUS".
struct Row {
    QByteArray time;
    int station = 0;
    QByteArray status;
};

QList<Row> pollRows(const QByteArray& output) {
    QList<Row> rows;
    for (const QByteArray& line : linesOf(output)) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 5 && words[1] == "station")
            rows.append({words[0], words[2].toInt(), words.last()});
    }
    return rows;
}

// The samples the poll took, by "time,station", as they are found in its CSV files: each as
// many times as the poll took it, with a status it gave it. Over a network a cycle that starts
// at once after a late one may take under a millisecond, so that two samples of a station share
// their time: each is still to be found once.
class SampleLedger {
public:
    explicit SampleLedger(const QList<Row>& rows) : rows_(rows.size()) {
        for (const Row& row : rows) {
            Entry& entry = entries_[row.time + ',' + QByteArray::number(row.station)];
            ++entry.taken;
            entry.statuses << row.status;
        }
    }

    // One line of a CSV file, the header excepted, found at `where` ("file:line"); true when it
    // holds a sample now found more often than the poll took it.
    bool find(const QByteArray& line, const QString& where) {
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() != 5) {
            ++partial_;
            return false;
        }
        const auto entry = entries_.find(fields[0] + ',' + fields[1]);
        if (entry == entries_.end()) {
            ++foreign_;
            return false;
        }
        ++entry->found;
        entry->where << where;
        wrongStatus_ += !entry->statuses.contains(fields[4]);
        return entry->found > entry->taken;
    }

    // Prints the counts after `heading`, and the first few samples found more than once with
    // where they are; true when every sample was found exactly once.
    bool report(const char* heading) const {
        int missing = 0;
        int twice = 0;
        for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) {
            missing += it->found < it->taken;
            twice += it->found > it->taken;
            // The first few, to look for in the files and the poll's output.
            if (it->found > it->taken && twice <= 5)
                std::printf("  %s: %d times (%s)\n", it.key().constData(), it->found,
                            qPrintable(it->where.join(QStringLiteral(", "))));
        }
        std::printf("%s%lld rows expected: %d missing, %d more than once, %d not taken by the "
                    "poll, %d cut short, %d with another status\n",
                    heading, qint64(rows_), missing, twice, foreign_, partial_, wrongStatus_);
        return rows_ > 0 && !missing && !twice && !foreign_ && !partial_ && !wrongStatus_;
    }

private:
    struct Entry {
        int taken = 0;
        int found = 0;
        QList<QByteArray> statuses;
        QStringList where;
    };
    QHash<QByteArray, Entry> entries_;
    qsizetype rows_ = 0;
    int partial_ = 0;
    int foreign_ = 0;
    int wrongStatus_ = 0;
};

// ---- storm ----

class Storm {
public:
    enum class Line { Serial, Tcp, RtuOverTcp };
    Storm(double minutes, unsigned seed, Line line)
        : minutes_(minutes), random_(seed), seed_(seed), line_(line) {}
    ~Storm() {
        // Lazily: the poll may still hold its files there until it is stopped.
        if (mounted_)
            ::umount2(QFile::encodeName(disk_).constData(), MNT_DETACH);
    }
    int run();

private:
    enum Fault { AdapterLost, BrokerRestart, Rotation, DiskFull, Stall, Refusing, kFaults };
    static constexpr const char* kNames[kFaults] = {"adapter lost",    "broker restarted",
                                                    "CSV rotated",     "disk full",
                                                    "gateway stopped", "gateway refusing"};
    // Through a network the line's first fault is the gateway killed and started again.
    const char* nameOf(int fault) const {
        return fault == AdapterLost && network() ? "gateway killed" : kNames[fault];
    }
    bool network() const { return line_ != Line::Serial; }
    // The faults this line has: the gateway's only through a network.
    bool strikes(int fault) const { return network() || (fault != Stall && fault != Refusing); }
    // While one of the gateway's faults lasts, no other strikes it.
    bool gatewayFault(int fault) const {
        return fault == AdapterLost || fault == Stall || fault == Refusing;
    }
    bool gatewayBroken() const { return until_[AdapterLost] || until_[Stall] || until_[Refusing]; }
    // The port qf7320 is given: the simulator's link, or its endpoint.
    QString port() const {
        if (!network())
            return sim_.link;
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(line_ == Line::Tcp ? QStringLiteral("tcp") : QStringLiteral("rtu+tcp"))
            .arg(gatewayPort_);
    }

    double exponential(double meanSeconds) {
        return std::exponential_distribution<double>(1.0 / meanSeconds)(random_);
    }
    double uniform(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random_);
    }
    qint64 ms(double seconds) const { return qint64(seconds * 1000); }

    bool startSim() {
        sim_.logToFile(work_.filePath(QStringLiteral("sim.log")));
        if (!network())
            return sim_.start({QStringLiteral("--station"), QStringLiteral("1,2,3")});
        // The same port every time, as a gateway restarts at its address.
        const bool started = sim_.listen(
            {QStringLiteral("--station"), QStringLiteral("1,2,3"), QStringLiteral("--framing"),
             line_ == Line::Tcp ? QStringLiteral("mbap") : QStringLiteral("rtu"),
             QStringLiteral("--reset-every"), QStringLiteral("300")},
            QStringLiteral("127.0.0.1:%1").arg(gatewayPort_));
        if (started)
            gatewayPort_ = sim_.port;
        return started;
    }
    // The poll's CPU time while the gateway is down or stopped.
    void gatewayWent(qint64 now) {
        brokenSince_ = now;
        brokenTicks_ = processCpuTicks(poll_.processId());
    }
    void gatewayBack(qint64 now) {
        const long long ticks = processCpuTicks(poll_.processId());
        if (ticks >= 0 && brokenTicks_ >= 0) {
            brokenMs_ += now - brokenSince_;
            brokenCpuMs_ += double(ticks - brokenTicks_) * 1000.0 / double(sysconf(_SC_CLK_TCK));
        }
    }
    bool startSubscriber() {
        if (subscriber_.process.state() != QProcess::NotRunning)
            return true;
        subscriber_.process.setStandardOutputFile(work_.filePath(QStringLiteral("broker.txt")),
                                                  QIODevice::Append);
        return subscriber_.start(broker_, QStringLiteral("soak/+/state"),
                                 QStringLiteral("soak-checker"));
    }
    bool setUpDisk();
    void fillDisk();
    void emptyDisk();
    void restore(int fault);
    void tick(qint64 now);
    bool putRight();
    int check(const Resources& start, const Resources& warm, const Resources& end);

    double minutes_;
    std::mt19937 random_;
    unsigned seed_;
    Line line_;
    quint16 gatewayPort_ = 0;
    qint64 brokenSince_ = 0;
    long long brokenTicks_ = -1;
    qint64 brokenMs_ = 0;
    double brokenCpuMs_ = 0;
    QTemporaryDir work_;
    QString disk_; // the CSV's filesystem
    bool mounted_ = false;
    SimProcess sim_;
    MosquittoProcess broker_;
    MqttSubscriber subscriber_;
    QProcess poll_;
    QByteArray pollOut_;
    QByteArray pollErr_;

    // Per fault: when it strikes next, and when what it broke is put right (0: not broken).
    qint64 next_[kFaults] = {};
    qint64 until_[kFaults] = {};
    int count_[kFaults] = {};
    int rotations_ = 0;
    rlim_t savedLimit_ = RLIM_INFINITY;
    long peakKiB_ = 0;
    QElapsedTimer clock_;
};

bool Storm::setUpDisk() {
    disk_ = work_.filePath(QStringLiteral("disk"));
    if (!QDir().mkpath(disk_))
        return false;
    // 16 MB holds a 30-minute run's CSV files many times over; the filler takes what is left.
    mounted_ = ::mount("tmpfs", QFile::encodeName(disk_).constData(), "tmpfs", 0,
                       "size=16m,mode=0755") == 0;
    std::printf("CSV and store on %s\n",
                mounted_ ? "a 16 MB tmpfs, filled to make writes fail"
                         : "the temporary directory (mounting not allowed here): "
                           "a file-size limit on the poll makes writes fail");
    return true;
}

void Storm::fillDisk() {
    if (!mounted_) {
        // Nothing more may go into the CSV file: the limit is its present size.
        const struct rlimit limit {
            rlim_t(QFileInfo(disk_ + QStringLiteral("/log.csv")).size()), RLIM_INFINITY
        };
        struct rlimit old {};
        ::prlimit(pid_t(poll_.processId()), RLIMIT_FSIZE, &limit, &old);
        savedLimit_ = old.rlim_cur;
        return;
    }
    const QByteArray path = QFile::encodeName(disk_ + QStringLiteral("/filler"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    static const QByteArray block(64 * 1024, 'f');
    for (qsizetype size = block.size(); fd >= 0 && size > 0; size /= 2)
        while (::write(fd, block.constData(), size_t(size)) == ssize_t(size)) {
        }
    if (fd >= 0)
        ::close(fd);
}

void Storm::emptyDisk() {
    if (!mounted_) {
        const struct rlimit limit { savedLimit_, RLIM_INFINITY };
        ::prlimit(pid_t(poll_.processId()), RLIMIT_FSIZE, &limit, nullptr);
        return;
    }
    QFile::remove(disk_ + QStringLiteral("/filler"));
}

// Puts right what a fault broke.
void Storm::restore(int fault) {
    until_[fault] = 0;
    if (network() && gatewayFault(fault))
        gatewayBack(clock_.elapsed());
    switch (fault) {
    case Stall:
        ::kill(pid_t(sim_.process.processId()), SIGCONT);
        break;
    case AdapterLost:
    case Refusing:
        if (!startSim())
            std::printf("the simulator did not start again:\n%s\n", sim_.log.constData());
        break;
    case BrokerRestart:
        if (!broker_.start() || !startSubscriber())
            std::printf("the broker did not start again:\n%s\n", broker_.log.constData());
        break;
    case DiskFull:
        emptyDisk();
        break;
    default:
        break;
    }
}

// One look at the chaos: what is due to be put right is, what is due strikes. A fault strikes
// again a random time after what it broke was put right: at least kLeastGap, then exponential.
// The adapter stays in at least 0.6 s, so that the poll (which opens the port again 0.5 s after
// it went) finds it back and nearly every loss is one it sees.
void Storm::tick(qint64 now) {
    // Through a network the gateway's faults are rarer and last longer: each costs the poll its
    // timeouts and a connection.
    static constexpr double kLeastGap[kFaults] = {0.6, 1.0, 1.0, 5.0, 2.0, 2.0}; // seconds
    static constexpr double kMeanGap[kFaults] = {0.5, 12.0, 20.0, 45.0, 10.0, 20.0};
    for (int fault = 0; fault < kFaults; ++fault) {
        if (!strikes(fault))
            continue;
        const double meanGap = fault == AdapterLost && network() ? 6.0 : kMeanGap[fault];
        if (until_[fault] && now >= until_[fault]) {
            restore(fault);
            next_[fault] = now + ms(kLeastGap[fault] + exponential(meanGap));
        }
        if (until_[fault] || now < next_[fault])
            continue;
        if (network() && gatewayFault(fault) && gatewayBroken())
            continue; // struck when the gateway is back
        ++count_[fault];
        next_[fault] = now + ms(kLeastGap[fault] + exponential(meanGap));
        if (network() && gatewayFault(fault))
            gatewayWent(now);
        switch (fault) {
        case AdapterLost:
            sim_.kill(); // SIGKILL: the pseudo-terminal goes as an unplugged adapter does
            until_[fault] = now + ms(network() ? uniform(0.05, 1.0) : uniform(0.05, 0.6));
            break;
        case Stall: // its connections stay up, and nothing answers
            ::kill(pid_t(sim_.process.processId()), SIGSTOP);
            until_[fault] = now + ms(uniform(0.5, 6.0));
            break;
        case Refusing: // down for longer: every connection refused meanwhile
            sim_.kill();
            until_[fault] = now + ms(uniform(2.0, 8.0));
            break;
        case BrokerRestart:
            broker_.stop(); // SIGTERM: the broker saves its sessions, as on a restart
            until_[fault] = now + ms(uniform(0.2, 4.0));
            break;
        case Rotation: {
            const QString csv = disk_ + QStringLiteral("/log.csv");
            QFile::rename(csv,
                          csv + QStringLiteral(".%1").arg(++rotations_, 4, 10, QLatin1Char('0')));
            ::kill(pid_t(poll_.processId()), SIGHUP);
            break;
        }
        case DiskFull:
            fillDisk();
            until_[fault] = now + ms(uniform(2.0, 12.0));
            break;
        default:
            break;
        }
    }
}

// Everything back as it should be: the simulator and the broker up, the disk with room.
bool Storm::putRight() {
    for (int fault = 0; fault < kFaults; ++fault)
        if (until_[fault])
            restore(fault);
    return sim_.process.state() == QProcess::Running &&
           broker_.process.state() == QProcess::Running;
}

int Storm::run() {
    if (!setUpDisk())
        return 1;
    if (!startSim() || !broker_.start() || !startSubscriber()) {
        std::printf("could not start the simulator or the broker:\n%s\n%s\n", sim_.log.constData(),
                    broker_.log.constData());
        return 1;
    }
    // Its output comes through pipes, which no full disk or file-size limit touches.
    QObject::connect(&poll_, &QProcess::readyReadStandardOutput,
                     [this] { pollOut_ += poll_.readAllStandardOutput(); });
    QObject::connect(&poll_, &QProcess::readyReadStandardError,
                     [this] { pollErr_ += poll_.readAllStandardError(); });
    QStringList args{QStringLiteral("--port"),
                     port(),
                     QStringLiteral("poll"),
                     QStringLiteral("-s"),
                     QStringLiteral("1-3"),
                     QStringLiteral("--period"),
                     QStringLiteral("100"),
                     QStringLiteral("--csv"),
                     disk_ + QStringLiteral("/log.csv"),
                     QStringLiteral("--mqtt"),
                     broker_.url(QStringLiteral("soak")),
                     QStringLiteral("--mqtt-store"),
                     disk_ + QStringLiteral("/store")};
    // Through a loopback network the gateway answers in a millisecond: a timeout of 200 ms
    // finds a stopped one stalled (3 requests, each asked twice) within 1.3 s.
    if (network())
        args << QStringLiteral("--timeout") << QStringLiteral("200");
    poll_.start(kProgram, args);
    if (!poll_.waitForStarted(10000)) {
        std::printf("qf7320 did not start\n");
        return 1;
    }
    const qint64 pid = poll_.processId();
    std::printf("seed %u, %.1f minutes of faults after 5 calm seconds, through %s\n", seed_,
                minutes_, qPrintable(port()));

    // The start, calm: the port open, the broker connected, the file open. Its descriptors and
    // threads are what the end must show, in the same state.
    waitFor([] { return false; }, 5000);
    const Resources start = resourcesOf(pid);
    print("start", start);

    QElapsedTimer& clock = clock_;
    clock.start();
    const qint64 span = ms(minutes_ * 60);
    // The warm-up: a fifth of the faults (at most a minute), in which every path the poll takes
    // through them allocates what it keeps; memory is measured from there.
    const qint64 warmUp = std::min<qint64>(span / 5, 60000);
    Resources warm;
    // The first of each fault within the first fifth, so that a short run sees every kind.
    for (int fault = 0; fault < kFaults; ++fault)
        next_[fault] = ms(uniform(0, std::min(span / 5000.0, 10.0)));
    if (network()) // the gateway's faults one after another, not all in the first seconds
        for (const int fault : {AdapterLost, Stall, Refusing})
            next_[fault] = ms(uniform(0, std::min(span / 2000.0, 20.0)));
    qint64 report = 10000;
    while (clock.elapsed() < span && poll_.state() == QProcess::Running && !interrupted) {
        tick(clock.elapsed());
        if (warm.rssKiB < 0 && clock.elapsed() >= warmUp) {
            warm = resourcesOf(pid);
            peakKiB_ = warm.rssKiB;
            print("warm-up", warm);
        }
        if (clock.elapsed() >= report) {
            report += 10000;
            const Resources now = resourcesOf(pid);
            peakKiB_ = std::max(peakKiB_, now.rssKiB);
            std::printf(
                "%5llds     rss %7.1f MB  descriptors %3d  threads %2d  faults %d/%d/%d/%d/%d/%d\n",
                clock.elapsed() / 1000, now.rssKiB / 1024.0, now.fds, now.threads, count_[0],
                count_[1], count_[2], count_[3], count_[4], count_[5]);
            std::fflush(stdout);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
        if (subscriber_.process.state() == QProcess::NotRunning && !until_[BrokerRestart])
            startSubscriber(); // it ends when the broker goes
    }
    if (interrupted) {
        std::printf("interrupted\n");
        return 1;
    }
    if (poll_.state() != QProcess::Running) {
        std::printf("the poll ended on its own:\n%s\n", pollErr_.constData());
        return 1;
    }
    if (!putRight()) {
        std::printf("could not put the line and the broker right\n");
        return 1;
    }

    // Settled: the port is back (the poll tries it at most every 10 s), the stored samples are
    // delivered.
    const QString received = work_.filePath(QStringLiteral("broker.txt"));
    const bool settled = waitFor(
        [&] {
            if (subscriber_.process.state() == QProcess::NotRunning)
                startSubscriber();
            const QList<Row> rows = pollRows(pollOut_);
            if (rows.size() < 3)
                return false;
            for (qsizetype i = rows.size() - 3; i < rows.size(); ++i)
                if (rows[i].status != "ok")
                    return false;
            return linesOf(fileContents(received)).size() + 60 >= rows.size();
        },
        30000);
    if (!settled)
        std::printf("not settled after 30 s: polling or delivery still behind\n");
    const Resources end = resourcesOf(pid);
    print("end", end);
    peakKiB_ = std::max(peakKiB_, end.rssKiB);

    ::kill(pid_t(pid), SIGTERM);
    if (!poll_.waitForFinished(15000)) {
        std::printf("the poll did not end on SIGTERM\n");
        poll_.kill();
        return 1;
    }
    pollOut_ += poll_.readAllStandardOutput();
    pollErr_ += poll_.readAllStandardError();
    const qsizetype taken = pollRows(pollOut_).size();
    waitFor([&] { return linesOf(fileContents(received)).size() >= taken; }, 15000);
    return check(start, warm, end) + (settled ? 0 : 1) > 0 ? 1 : 0;
}

int Storm::check(const Resources& start, const Resources& warm, const Resources& end) {
    int failures = 0;
    const QByteArray& err = pollErr_;
    const QList<Row> rows = pollRows(pollOut_);

    // The poll's own output: one row per station per cycle, stations in turn.
    int outOfTurn = 0;
    for (qsizetype i = 0; i < rows.size(); ++i)
        outOfTurn += rows[i].station != int(i % 3) + 1;
    std::map<QByteArray, int> statuses;
    for (const Row& row : rows)
        ++statuses[row.status];
    std::printf("\n%lld samples in %lld cycles:", qint64(rows.size()), qint64(rows.size() / 3));
    for (const auto& [status, n] : statuses)
        std::printf(" %s %d", status.constData(), n);
    std::printf("\n");
    if (outOfTurn) {
        std::printf("FAIL: %d rows out of turn\n", outOfTurn);
        ++failures;
    }

    // The CSV files, rotated ones included: every sample exactly once, as the poll showed it.
    SampleLedger ledger(rows);
    bool shown = false;
    int files = 0;
    const QStringList names =
        QDir(disk_).entryList({QStringLiteral("log.csv*")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        ++files;
        const QList<QByteArray> lines = linesOf(fileContents(disk_ + QLatin1Char('/') + name));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i == 0 && lines[i] == "time,station,lux,latency_ms,status")
                continue;
            if (ledger.find(lines[i], QStringLiteral("%1:%2").arg(name).arg(i + 1)) &&
                std::getenv("QF_SOAK_SHOW") && std::exchange(shown, true) == false)
                for (qsizetype k = std::max<qsizetype>(0, i - 6); k <= i; ++k)
                    std::printf("    %s\n", lines[k].constData());
        }
    }
    const QByteArray heading = "CSV: " + QByteArray::number(files) + " files, ";
    if (!ledger.report(heading.constData())) {
        std::printf("FAIL: the CSV files do not hold every sample exactly once\n");
        ++failures;
    }

    // The broker: every seq of every station, with the time of its sample.
    QHash<int, QHash<qint64, QByteArray>> delivered; // station -> seq -> time
    int duplicates = 0;
    for (const QByteArray& line :
         linesOf(fileContents(work_.filePath(QStringLiteral("broker.txt"))))) {
        const QJsonObject object =
            QJsonDocument::fromJson(line.mid(line.indexOf(' ') + 1)).object();
        auto& station = delivered[object.value(QStringLiteral("station")).toInt()];
        const qint64 seq = object.value(QStringLiteral("seq")).toInteger();
        duplicates += station.contains(seq);
        station.insert(seq, object.value(QStringLiteral("time")).toString().toUtf8());
    }
    int absent = 0;
    int mismatched = 0;
    QHash<int, qint64> seq;
    for (const Row& row : rows) {
        const qint64 n = ++seq[row.station];
        const auto found = delivered[row.station].constFind(n);
        if (found == delivered[row.station].constEnd())
            ++absent;
        else
            mismatched += *found != row.time;
    }
    std::printf("broker: %lld samples published: %d missing, %d with another time, %d delivered "
                "twice (allowed)\n",
                qint64(rows.size()), absent, mismatched, duplicates);
    if (absent || mismatched) {
        std::printf("FAIL: not every seq reached the broker\n");
        ++failures;
    }

    // Resources: descriptors and threads as at the start, memory flat after the warm-up.
    std::printf("RSS peak %.1f MB; from the warm-up to the end: %+ld KiB; from the start to the "
                "end: descriptors %d -> %d, "
                "threads %d -> %d\n",
                peakKiB_ / 1024.0, end.rssKiB - warm.rssKiB, start.fds, end.fds, start.threads,
                end.threads);
    if (end.fds != start.fds || end.threads != start.threads ||
        end.rssKiB - warm.rssKiB > kStormGrowthKiB) {
        std::printf("FAIL: the poll's resources grew\n");
        ++failures;
    }

    std::printf("faults:");
    for (int fault = 0; fault < kFaults; ++fault) {
        if (!strikes(fault))
            continue;
        std::printf(" %s %d,", nameOf(fault), count_[fault]);
        if (!count_[fault]) {
            std::printf("\nFAIL: no %s\n", nameOf(fault));
            ++failures;
        }
    }
    if (network())
        std::printf(" connections reset mid-reply %lld", qint64(err.count("reset by the far end")));
    std::printf("\n");
    if (network()) {
        const double share = brokenMs_ ? 100.0 * brokenCpuMs_ / double(brokenMs_) : 0;
        std::printf("the poll's CPU while the gateway was down or stopped: %.0f ms in %.1f s, "
                    "%.2f %% of a core\n",
                    brokenCpuMs_, brokenMs_ / 1000.0, share);
        // Under the sanitizers every row costs several times its work; there the figure is
        // only shown.
#ifndef QF_SANITIZED
        if (share >= 1.0) {
            std::printf("FAIL: the poll spun while the gateway was away\n");
            ++failures;
        }
#endif
        const auto stalls = QRegularExpression(QStringLiteral("connection stalled (\\d+) time"))
                                .match(QString::fromUtf8(err));
        std::printf("the poll closed a stalled connection and made it again %s times\n",
                    stalls.hasMatch() ? qPrintable(stalls.captured(1)) : "0");
    }
    const auto lost =
        QRegularExpression(QStringLiteral("port lost (\\d+) time")).match(QString::fromUtf8(err));
    std::printf("the poll counted the port lost %s times, said %lld times that the CSV file and "
                "%lld times that the store could not be written\n",
                lost.hasMatch() ? qPrintable(lost.captured(1)) : "0",
                qint64(err.count("cannot write " + QFile::encodeName(disk_) + "/log.csv")),
                qint64(err.count("cannot write the store")));
    if (poll_.exitStatus() != QProcess::NormalExit || poll_.exitCode() != 0 ||
        err.contains("Sanitizer")) {
        std::printf("FAIL: the poll ended with status %d:\n%s\n", poll_.exitCode(),
                    err.right(4000).constData());
        ++failures;
    }
    std::printf(failures ? "FAILED\n" : "passed\n");
    return failures;
}

// ---- steady ----

int steady(long long samples, const QStringList& extra) {
    SimProcess sim;
    sim.logToFile(sim.dir.filePath(QStringLiteral("sim.log")));
    if (!sim.start({QStringLiteral("--baud"), QStringLiteral("115200")})) {
        std::printf("the simulator did not start:\n%s\n", sim.log.constData());
        return 1;
    }
    const QString csv = sim.dir.filePath(QStringLiteral("log.csv"));
    QProcess poll;
    poll.setStandardOutputFile(QProcess::nullDevice());
    poll.setStandardErrorFile(sim.dir.filePath(QStringLiteral("poll.err")));
    const QStringList args{QStringLiteral("--port"),
                           sim.link,
                           QStringLiteral("-b"),
                           QStringLiteral("115200"),
                           QStringLiteral("poll"),
                           QStringLiteral("--period"),
                           QStringLiteral("0"),
                           QStringLiteral("--samples"),
                           QString::number(samples),
                           QStringLiteral("--csv"),
                           csv};
    poll.start(kProgram, args + extra);
    if (!poll.waitForStarted(10000))
        return 1;
    const qint64 pid = poll.processId();
    QElapsedTimer clock;
    clock.start();
    Resources warm;
    Resources last;
    long peak = 0;
    qint64 report = 0;
    while (poll.state() == QProcess::Running && !interrupted) {
        poll.waitForFinished(1000);
        const Resources now = resourcesOf(pid);
        if (now.rssKiB < 0)
            break;
        last = now;
        if (warm.rssKiB < 0 && clock.elapsed() >= 10000) {
            warm = now;
            print("warm-up", warm);
        }
        if (warm.rssKiB >= 0)
            peak = std::max(peak, now.rssKiB);
        if (clock.elapsed() >= report) {
            report += 60000;
            std::printf("%5llds     rss %7.1f MB  descriptors %3d  threads %2d  CSV %lld MB\n",
                        clock.elapsed() / 1000, now.rssKiB / 1024.0, now.fds, now.threads,
                        QFileInfo(csv).size() >> 20);
            std::fflush(stdout);
        }
    }
    if (interrupted) {
        std::printf("interrupted\n");
        return 1;
    }
    poll.waitForFinished(-1);
    const double seconds = clock.elapsed() / 1000.0;
    print("end", last);
    const QList<QByteArray> rows = linesOf(fileContents(csv));
    const qsizetype ok = std::count_if(rows.begin(), rows.end(),
                                       [](const QByteArray& row) { return row.endsWith(",ok"); });
    std::printf("%lld samples (%lld ok) in %.0f s, %.0f a second; RSS from the warm-up to the "
                "end %+ld KiB, at most %+ld KiB\n",
                qint64(rows.size() - 1), qint64(ok), seconds, (rows.size() - 1) / seconds,
                last.rssKiB - warm.rssKiB, peak - warm.rssKiB);
    const bool passed = rows.size() - 1 == samples && warm.rssKiB >= 0 &&
                        last.rssKiB - warm.rssKiB < 1024 && poll.exitCode() == 0;
    std::printf(passed ? "passed\n" : "FAILED\n");
    return passed ? 0 : 1;
}

// ---- qf7320.exe under Wine ----

const QString kWine = QStringLiteral("/usr/lib/wine/wine64");
const QString kWineServer = QStringLiteral("/usr/lib/wine/wineserver");

// The rows of a growing CSV file that show the poll working or not: each look reads only the
// whole lines added since the last one.
struct CsvProgress {
    QString path;
    qint64 offset = 0;
    qsizetype okOf3 = 0; // station 3's ok rows (its reading is 3000)
    qsizetype portErrors = 0;

    CsvProgress& update() {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() <= offset || !file.seek(offset))
            return *this;
        const QByteArray added = file.readAll();
        const QByteArray lines = added.left(added.lastIndexOf('\n') + 1);
        okOf3 += lines.count(",3000,");
        portErrors += lines.count(",port-error\n");
        offset += lines.size();
        return *this;
    }
};

// One line for a while: qf7320.exe polls three stations every 100 ms, through COM12 while the
// simulator is killed and started again, or through tcp:// while the gateway is stopped
// (SIGSTOP) and resumed, each fault after a random calm. Returns the number of failed checks.
int windowsLine(bool network, double minutes, std::mt19937& random,
                const QProcessEnvironment& environment, const QString& com12, const QString& work) {
    const char* name = network ? "tcp://, gateway stopped" : "COM12, simulator killed";
    const QStringList sensors{QStringLiteral("--station"), QStringLiteral("1,2,3"),
                              QStringLiteral("--lux"), QStringLiteral("1000,2000,3000")};
    auto sim = std::make_unique<SimProcess>();
    const bool started =
        network ? sim->listen(QStringList{QStringLiteral("--framing"), QStringLiteral("mbap")} +
                              sensors)
                : sim->startAt(com12, sensors);
    if (!started) {
        std::printf("FAIL: %s: the simulator did not start\n%s\n", name, sim->log.constData());
        return 1;
    }
    const QString port =
        network ? QStringLiteral("tcp://127.0.0.1:%1").arg(sim->port) : QStringLiteral("COM12");
    const QString csv =
        QDir(work).filePath(network ? QStringLiteral("gateway.csv") : QStringLiteral("com12.csv"));
    const qint64 durationMs = qint64(minutes * 60000);
    RunningProgram poll;
    if (!poll.start(kWine,
                    {QStringLiteral(QF_WINDOWS_BIN "/qf7320.exe"), QStringLiteral("-p"), port,
                     QStringLiteral("-s"), QStringLiteral("1-3"), QStringLiteral("poll"),
                     QStringLiteral("--period"), QStringLiteral("100"), QStringLiteral("--timeout"),
                     QStringLiteral("200"), QStringLiteral("--duration"),
                     QString::number(durationMs / 1000), QStringLiteral("--csv"),
                     QStringLiteral("Z:") + QDir::toNativeSeparators(csv)},
                    environment)) {
        std::printf("FAIL: %s: Wine did not start\n", name);
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    int failures = 0;
    int faults = 0;
    CsvProgress progress{csv};
    // Samples again: three more ok rows of station 3 than before, within 15 s.
    const auto samplesAgain = [&] {
        const qsizetype before = progress.update().okOf3;
        return waitFor([&] { return interrupted || progress.update().okOf3 >= before + 3; },
                       15000) &&
               !interrupted;
    };
    if (!samplesAgain()) {
        std::printf("FAIL: %s: no samples at the start\n", name);
        ++failures;
    }
    std::uniform_int_distribution<int> calmMs(2000, 10000);
    while (!failures && !interrupted && clock.elapsed() + 35000 < durationMs) {
        const int calm = calmMs(random);
        waitFor([&] { return bool(interrupted); }, calm);
        ++faults;
        const qsizetype lost = progress.update().portErrors;
        const pid_t pid = pid_t(sim->process.processId());
        network ? void(::kill(pid, SIGSTOP)) : sim->kill();
        const bool told =
            waitFor([&] { return interrupted || progress.update().portErrors >= lost + 3; }, 15000);
        if (network) {
            ::kill(pid, SIGCONT);
        } else {
            sim = std::make_unique<SimProcess>();
            if (!sim->startAt(com12, sensors)) {
                std::printf("FAIL: %s: the simulator did not start again\n", name);
                ++failures;
                break;
            }
        }
        if (interrupted)
            break;
        if (!told || !samplesAgain()) {
            std::printf("FAIL: %s: fault %d (after %d ms): %s\n", name, faults, calm,
                        told ? "no samples after it" : "no port-error rows during it");
            ++failures;
        }
    }
    if (interrupted) {
        std::printf("interrupted\n");
        return failures + 1;
    }
    // --duration ends the poll with its summary.
    poll.process.waitForFinished(int(std::max<qint64>(0, durationMs - clock.elapsed())) + 60000);
    const int code = poll.finish();
    if (code != 0) {
        std::printf("FAIL: %s: the poll ended with %d\n%s\n", name, code, poll.err.constData());
        ++failures;
    }

    // The poll's own rows against the CSV: every sample once with its status, stations in turn,
    // each ok row with its station's reading.
    const QList<Row> rows = pollRows(poll.out);
    std::map<QByteArray, int> statuses;
    for (const Row& row : rows)
        ++statuses[row.status];
    std::printf("%s: %d faults in %.1f min; %lld samples in %lld cycles:", name, faults,
                clock.elapsed() / 60000.0, qint64(rows.size()), qint64(rows.size() / 3));
    for (const auto& [status, n] : statuses)
        std::printf(" %s %d", status.constData(), n);
    std::printf("\n");
    SampleLedger ledger(rows);
    int outOfTurn = 0;
    int wrongLux = 0;
    QList<QByteArray> lines = linesOf(fileContents(csv));
    if (lines.isEmpty() || lines.takeFirst() != "time,station,lux,latency_ms,status") {
        std::printf("FAIL: %s: the CSV has no header\n", name);
        ++failures;
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        ledger.find(lines[i], QStringLiteral("line %1").arg(i + 2));
        const QList<QByteArray> fields = lines[i].split(',');
        outOfTurn += fields.value(1).toInt() != int(i % 3) + 1;
        wrongLux += fields.value(4) == "ok" && fields[2].toInt() != 1000 * fields[1].toInt();
    }
    if (!ledger.report("  CSV: ")) {
        std::printf("FAIL: %s: the CSV does not hold every sample exactly once\n", name);
        ++failures;
    }
    std::printf("  %d rows out of turn, %d ok with another reading\n", outOfTurn, wrongLux);
    if (outOfTurn || wrongLux) {
        std::printf("FAIL: %s: rows out of turn or with another station's reading\n", name);
        ++failures;
    }
    const QByteArray summary = network ? "connection stalled" : "port lost";
    for (const QByteArray& line : linesOf(poll.err))
        if (line.contains(summary))
            std::printf("  summary: %s\n", line.trimmed().constData());
    if (!poll.err.contains("station 3 ---\n") || !poll.err.contains(summary)) {
        std::printf("FAIL: %s: no summary of the faults\n%s\n", name, poll.err.constData());
        ++failures;
    }
    return failures;
}

int windowsRun(double minutes, unsigned seed) {
    if (!QFileInfo::exists(QStringLiteral(QF_WINDOWS_BIN "/qf7320.exe")) ||
        !QFileInfo::exists(kWine)) {
        std::printf("qf7320.exe (cmake --build --preset windows) or Wine (wine64) is missing\n");
        return 1;
    }
    QTemporaryDir prefix;
    QTemporaryDir work;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINEPREFIX"), prefix.path());
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    environment.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree=;mshtml="));
    environment.remove(QStringLiteral("DISPLAY"));
    // The prefix is made by the first run; COM12 goes into its registry, and Wine's mount
    // manager makes dosdevices/com12 from it when it starts again.
    const QString com12 = work.filePath(QStringLiteral("com12"));
    const ProgramRun added =
        runProgram(kWine,
                   {QStringLiteral("reg"), QStringLiteral("add"),
                    QStringLiteral("HKLM\\Software\\Wine\\Ports"), QStringLiteral("/v"),
                    QStringLiteral("COM12"), QStringLiteral("/t"), QStringLiteral("REG_SZ"),
                    QStringLiteral("/d"), com12, QStringLiteral("/f")},
                   180000, environment);
    if (added.code != 0) {
        std::printf("the Wine prefix could not be made: %s\n", added.what().constData());
        return 1;
    }
    runProgram(kWineServer, {QStringLiteral("-k")}, 30000, environment);
    // The server outlives each program.
    runProgram(kWineServer, {QStringLiteral("-p60")}, 30000, environment);
    std::printf("qf7320.exe under Wine, %.1f min a line, seed %u\n", minutes, seed);
    std::mt19937 random(seed);
    int failures = 0;
    for (const bool network : {false, true})
        if (!interrupted)
            failures += windowsLine(network, minutes, random, environment, com12, work.path());
    runProgram(kWineServer, {QStringLiteral("-k")}, 30000, environment);
    std::printf(failures || interrupted ? "FAILED\n" : "passed\n");
    return failures || interrupted ? 1 : 0;
}

} // namespace

int main(int argc, char* argv[]) {
    // A small quarantine for the sanitizer build: the default one holds up to 256 MB of freed
    // memory, which would hide real growth behind its own.
    if (qEnvironmentVariableIsEmpty("ASAN_OPTIONS"))
        qputenv("ASAN_OPTIONS", "quarantine_size_mb=1:thread_local_quarantine_size_kb=64");
    QCoreApplication app(argc, argv);
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);
    bool ok = false;
    if (mode == QLatin1String("storm")) {
        const double minutes = args.value(1, QStringLiteral("1")).toDouble(&ok);
        const unsigned seed = args.size() > 2 ? args[2].toUInt() : 1;
        const QString line = args.value(3, QStringLiteral("serial"));
        const std::optional<Storm::Line> chosen =
            line == QLatin1String("serial")    ? std::optional(Storm::Line::Serial)
            : line == QLatin1String("tcp")     ? std::optional(Storm::Line::Tcp)
            : line == QLatin1String("rtu+tcp") ? std::optional(Storm::Line::RtuOverTcp)
                                               : std::nullopt;
        if (ok && minutes > 0 && chosen)
            return Storm(minutes, seed, *chosen).run();
    } else if (mode == QLatin1String("windows")) {
        const double minutes = args.value(1, QStringLiteral("5")).toDouble(&ok);
        const unsigned seed = args.size() > 2 ? args[2].toUInt() : 1;
        if (ok && minutes >= 1)
            return windowsRun(minutes, seed);
    } else if (mode == QLatin1String("steady")) {
        const long long samples = args.value(1, QStringLiteral("1000000")).toLongLong(&ok);
        if (ok && samples > 0)
            return steady(samples, args.mid(2));
    }
    std::fprintf(stderr, "usage: qf7320-soak-cli storm MINUTES [SEED [serial|tcp|rtu+tcp]] | "
                         "windows MINUTES [SEED] | steady SAMPLES [POLL OPTION...]\n");
    return 2;
}
