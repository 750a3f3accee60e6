// The logic a long poll rests on, driven directly: the latency histogram against the exact
// figures of known series, the backoff of a silent station and of a lost port over simulated
// hours, the CSV log's append, refusal, reopening and failed writes, and the broker addresses
// --mqtt takes.

#include "logger/csvlog.h"
#include "logger/latency.h"
#include "logger/pollschedule.h"
#include "logger/publish/loader.h"
#include "tests/support/files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <random>
#include <sys/resource.h>

using logger::CsvLog;
using logger::LatencyHistogram;
using logger::StationBackoff;
using Clock = std::chrono::steady_clock;

namespace {

// The p95 as a sorted list of every latency gives it: the value of rank ceil(0.95 n).
double exactPercentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * double(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

double shown(double ms) {
    return std::round(ms * 10.0) / 10.0;
}

const QByteArray kHeader = "time,station,lux,latency_ms,status";

// A log that keeps what it says in `said`.
CsvLog csvLog(const QString& path, QStringList& said) {
    return CsvLog(path.toStdString(), kHeader.toStdString(),
                  [&said](const std::string& text) { said << QString::fromStdString(text); });
}

} // namespace

class TestLogger : public QObject {
    Q_OBJECT
private slots:
    // The figures printed (to 0.1 ms) against the exact ones of the same series: min, max and
    // mean exact, p95 within 0.1 ms or 1 %, whichever is larger.
    void latencyAgainstTheExactFigures_data() {
        QTest::addColumn<std::vector<double>>("series");
        QTest::newRow("one sample") << std::vector<double>{11.37};
        QTest::newRow("a 9600-baud line: 4-12 ms") << [] {
            std::vector<double> v;
            std::mt19937 random(7);
            std::uniform_real_distribution<double> ms(4.0, 12.0);
            for (int i = 0; i < 5000; ++i)
                v.push_back(ms(random));
            return v;
        }();
        QTest::newRow("a long tail up to timeouts of seconds") << [] {
            std::vector<double> v;
            std::mt19937 random(11);
            std::lognormal_distribution<double> ms(2.5, 1.2);
            for (int i = 0; i < 20000; ++i)
                v.push_back(std::min(ms(random), 600000.0));
            return v;
        }();
        QTest::newRow("p95 falls on a bucket's edge") << [] {
            std::vector<double> v(95, 10.0);
            v.insert(v.end(), 5, 250.0);
            return v;
        }();
        QTest::newRow("sub-millisecond") << std::vector<double>{0.01, 0.02, 0.3, 0.31, 0.9};
    }
    void latencyAgainstTheExactFigures() {
        QFETCH(std::vector<double>, series);
        LatencyHistogram histogram;
        double sum = 0;
        for (const double ms : series) {
            histogram.add(ms);
            sum += ms;
        }
        QCOMPARE(histogram.count(), series.size());
        QCOMPARE(histogram.min(), *std::min_element(series.begin(), series.end()));
        QCOMPARE(histogram.max(), *std::max_element(series.begin(), series.end()));
        QVERIFY(std::abs(histogram.mean() - sum / double(series.size())) < 1e-9 * sum);
        for (const double fraction : {0.5, 0.95, 0.99}) {
            const double exact = exactPercentile(series, fraction);
            const double printed = shown(histogram.percentile(fraction));
            const double allowed = std::max(0.1, 0.01 * exact) + 1e-9;
            QVERIFY2(std::abs(printed - exact) <= allowed,
                     qPrintable(QStringLiteral("p%1: %2 printed, %3 exact")
                                    .arg(fraction * 100)
                                    .arg(printed)
                                    .arg(exact)));
        }
    }

    // A silent station on a line with a healthy one: asked in cycles 1-3, then every 2nd, 4th,
    // 8th... cycle; at least once a minute; every cycle again from its first answer.
    void stationBackoff() {
        StationBackoff station;
        const Clock::time_point t0{};
        const auto at = [&](long long cycle) { return t0 + std::chrono::seconds(cycle); };
        std::vector<long long> asked;
        for (long long cycle = 1; cycle <= 40; ++cycle)
            if (station.due(cycle, at(cycle))) {
                asked.push_back(cycle);
                station.asked(cycle, at(cycle), false);
            }
        QCOMPARE(asked, (std::vector<long long>{1, 2, 3, 5, 9, 17, 33}));

        // Answers again: asked in every cycle from then on.
        QVERIFY(!station.due(40, at(40)));
        station.asked(41, at(41), true);
        for (long long cycle = 42; cycle < 50; ++cycle) {
            QVERIFY(station.due(cycle, at(cycle)));
            station.asked(cycle, at(cycle), true);
        }
        QVERIFY(!station.backedOff());

        // With a period of 10 s, its interval of 8 or more cycles is cut to once a minute.
        StationBackoff slow;
        const auto every10s = [&](long long cycle) {
            return t0 + std::chrono::seconds(10 * cycle);
        };
        asked.clear();
        for (long long cycle = 1; cycle <= 60; ++cycle)
            if (slow.due(cycle, every10s(cycle))) {
                asked.push_back(cycle);
                slow.asked(cycle, every10s(cycle), false);
            }
        QCOMPARE(asked, (std::vector<long long>{1, 2, 3, 5, 9, 15, 21, 27, 33, 39, 45, 51, 57}));
    }

    void reopenBackoff() {
        logger::ReopenBackoff reopen;
        Clock::time_point now{};
        reopen.lost(now);
        std::vector<long long> waits{reopen.wait().count()};
        for (int i = 0; i < 7; ++i) {
            now = reopen.next();
            reopen.failed(now);
            waits.push_back(reopen.wait().count());
        }
        QCOMPARE(waits, (std::vector<long long>{500, 1000, 2000, 4000, 8000, 10000, 10000, 10000}));
        reopen.lost(now);
        QCOMPARE(reopen.wait().count(), 500LL);
    }

    // What --csv finds at its path: a new or empty file gets the header, a file that begins
    // with it is appended to, anything else is refused and left as it was.
    void csvOpening_data() {
        QTest::addColumn<QByteArray>("before"); // "-": no file
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QByteArray>("after"); // once one row "R" is written
        QTest::newRow("new file") << QByteArray("-") << true << kHeader + "\nR\n";
        QTest::newRow("empty file") << QByteArray() << true << kHeader + "\nR\n";
        QTest::newRow("our log") << kHeader + "\nA\n" << true << kHeader + "\nA\nR\n";
        QTest::newRow("our log written on Windows") << kHeader + "\r\nA\r\n"
                                                    << true << kHeader + "\r\nA\r\nR\n";
        QTest::newRow("our log, last row cut short")
            << kHeader + "\nA\nB," << true << kHeader + "\nA\nB,\nR\n";
        QTest::newRow("another log")
            << QByteArray("when,what\n1,2\n") << false << QByteArray("when,what\n1,2\n");
        QTest::newRow("a header with a column more") << kHeader + ",extra\n"
                                                     << false << kHeader + ",extra\n";
        QTest::newRow("no line end at all")
            << QByteArray("binary\x01\x02", 8) << false << QByteArray("binary\x01\x02", 8);
    }
    void csvOpening() {
        QFETCH(QByteArray, before);
        QFETCH(bool, opens);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log.csv"));
        if (before != "-")
            QVERIFY(writeFile(path, before));
        QStringList said;
        CsvLog log = csvLog(path, said);
        std::string error;
        QCOMPARE(log.open(error), opens);
        if (opens)
            log.write("R");
        else
            QVERIFY2(error.find("not with this log's header") != std::string::npos, error.c_str());
        QCOMPARE(fileContents(path, "(unreadable)"), after);
        QVERIFY2(said.isEmpty(), qPrintable(said.join('\n')));
    }

    // logrotate moves the file away and sends SIGHUP: the rows go on in a new file with its
    // header. A file removed without telling is started afresh.
    void csvReopened() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log.csv"));
        QStringList said;
        CsvLog log = csvLog(path, said);
        std::string error;
        QVERIFY(log.open(error));
        log.write("1");
        QVERIFY(QFile::rename(path, path + QStringLiteral(".1")));
        log.write("2"); // still the moved file, until told
        log.reopen();
        log.write("3");
        QCOMPARE(fileContents(path + QStringLiteral(".1"), "(unreadable)"), kHeader + "\n1\n2\n");
        QCOMPARE(fileContents(path, "(unreadable)"), kHeader + "\n3\n");

        QVERIFY(QFile::remove(path));
        log.write("4");
        QCOMPARE(fileContents(path, "(unreadable)"), kHeader + "\n4\n");
        QCOMPARE(said.size(), 1);
        QVERIFY(said.first().contains(QStringLiteral("was removed")));
        QCOMPARE(log.failedRows(), 0);
    }

    // A write past the file-size limit fails: said once, no part of a row left, and the rows
    // wait and go in, in order, once there is room. Rows beyond what may wait are let go.
    void csvWriteFails() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log.csv"));
        QStringList said;
        CsvLog log = csvLog(path, said);
        std::string error;
        QVERIFY(log.open(error));

        struct rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 80; // the header (35 bytes), the first row (32), part of the second
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const QByteArray row = "2024-05-01T12:00:00.000Z,1,,,ok"; // 31 bytes and its line end
        for (char i = '1'; i <= '4'; ++i)
            log.write((row + i).toStdString());
        QCOMPARE(fileContents(path, "(unreadable)"), kHeader + "\n" + row + "1\n");
        QCOMPARE(log.failedRows(), 3);
        log.flush(); // still no room
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &saved), 0);
        log.write("after");

        QCOMPARE(fileContents(path, "(unreadable)"),
                 kHeader + "\n" + row + "1\n" + row + "2\n" + row + "3\n" + row + "4\nafter\n");
        QCOMPARE(log.failedRows(), 0);
        QCOMPARE(said.size(), 2);
        QVERIFY2(said[0].contains(QStringLiteral("File too large")) &&
                     said[0].contains(QStringLiteral("polling goes on")),
                 qPrintable(said[0]));
        QVERIFY2(said[1].contains(QStringLiteral("writing")) &&
                     said[1].contains(QStringLiteral("the 3 rows that waited went in")),
                 qPrintable(said[1]));

        // A file that never takes a row again: the oldest rows are let go beyond the bound.
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("log.csv"))); // cannot be opened as a file
        const std::string big(1023, 'x');
        const long long rows = static_cast<long long>(CsvLog::kMostHeldBytes / 1024) + 10;
        for (long long i = 0; i < rows; ++i)
            log.write(big);
        QVERIFY(log.heldRows() * 1024 <= static_cast<long long>(CsvLog::kMostHeldBytes));
        QVERIFY(log.heldRows() >= rows / 2);
        QCOMPARE(log.failedRows(), rows);
    }

    void brokerAddresses_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("plain") << "mqtt://localhost" << true << false << ""
                               << "localhost" << 1883 << "";
        QTest::newRow("user, port, prefix")
            << "mqtt://logger@127.0.0.1:1884/plant/hall1/" << true << false << "logger"
            << "127.0.0.1" << 1884 << "plant/hall1";
        QTest::newRow("tls") << "mqtts://broker.lan" << true << true << ""
                             << "broker.lan" << 8883 << "";
        QTest::newRow("tls on another port") << "mqtts://u@broker.lan:9999/x" << true << true << "u"
                                             << "broker.lan" << 9999 << "x";
        QTest::newRow("IPv6") << "mqtt://[::1]:1883" << true << false << ""
                              << "[::1]" << 1883 << "";
        QTest::newRow("a password in the address")
            << "mqtt://user:secret@host" << false << false << ""
            << "" << 0 << "";
        QTest::newRow("another scheme") << "http://host" << false << false << ""
                                        << "" << 0 << "";
        QTest::newRow("port 0") << "mqtt://host:0" << false << false << ""
                                << "" << 0 << "";
        QTest::newRow("port 70000") << "mqtt://host:70000" << false << false << ""
                                    << "" << 0 << "";
        QTest::newRow("wildcard prefix") << "mqtt://host/a/#" << false << false << ""
                                         << "" << 0 << "";
    }
    void brokerAddresses() {
        QFETCH(QString, url);
        QFETCH(bool, valid);
        std::string error;
        const auto address = logger::publish::parseBrokerUrl(url.toStdString(), error);
        QCOMPARE(address.has_value(), valid);
        if (!valid) {
            QVERIFY(!error.empty());
            QVERIFY2(error.find("secret") == std::string::npos, error.c_str());
            return;
        }
        QTEST(address->tls, "tls");
        QTEST(QString::fromStdString(address->user), "user");
        QTEST(QString::fromStdString(address->host), "host");
        QTEST(address->port, "port");
        QTEST(QString::fromStdString(address->prefix), "prefix");
    }
};

QTEST_GUILESS_MAIN(TestLogger)
#include "test_logger.moc"
