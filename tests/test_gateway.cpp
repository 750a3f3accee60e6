// qf7320 poll through what stands between it and the sensors for months: a serial line or a
// serial server whose bus has a sensor that answers late, a gateway that stalls with its
// connection still up, a gateway that holds one connection at a time, and one that closes idle
// connections. The poll runs as a process against the simulator, judged by its rows and summary.

#include "tests/support/cliprocess.h"
#include "tests/support/simprocess.h"

#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <unistd.h>

namespace {

const QString kProgram = QStringLiteral(QF_CLI_PATH);

// The endpoint of a simulator started with listen(), in the framing it was given.
QString endpointOf(const SimProcess& sim, const QString& framing) {
    return QStringLiteral("%1://%2:%3")
        .arg(framing == QLatin1String("mbap") ? QStringLiteral("tcp") : QStringLiteral("rtu+tcp"),
             sim.host)
        .arg(sim.port);
}

// The simulator on the line a row names: "serial" a pseudo-terminal, "rtu" a serial server,
// "mbap" a Modbus TCP gateway; the --port qf7320 is given for it.
QString startSim(SimProcess& sim, const QString& line, const QStringList& extra) {
    if (line == QLatin1String("serial"))
        return sim.start(extra) ? sim.link : QString();
    return sim.listen(QStringList{QStringLiteral("--framing"), line} + extra)
               ? endpointOf(sim, line)
               : QString();
}

// The CSV rows a poll printed with --csv -: time, station, lux, latency, status.
QList<QStringList> csvRows(const QByteArray& out) {
    QList<QStringList> rows;
    for (const QByteArray& line : out.split('\n'))
        if (!line.isEmpty() && !line.startsWith("time,"))
            rows << QString::fromUtf8(line).split(QLatin1Char(','));
    return rows;
}

// A poll running as a process, its output gathered as it comes.
struct RunningPoll {
    QProcess process;
    QByteArray out;
    QByteArray err;

    bool start(const QStringList& args) {
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { out += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { err += process.readAllStandardError(); });
        process.start(kProgram, args);
        return process.waitForStarted(10000);
    }
    qint64 pid() const { return process.processId(); }
    bool stop() {
        ::kill(pid_t(pid()), SIGTERM);
        const bool ended = process.waitForFinished(15000);
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
        return ended && process.exitStatus() == QProcess::NormalExit;
    }
    QByteArray what() const { return out.right(3000) + "\n" + err; }
};

} // namespace

class TestGateway : public QObject {
    Q_OBJECT
private slots:
    // A bus of three whose middle sensor answers 300 ms late, after its 200 ms timeout, while
    // the third is asked: each station's rows carry its own reading, the late answers are set
    // aside, and the late station's samples are timeouts, counted as such. On a serial line and
    // through a serial server (RTU frames over TCP, where no transaction id tells answers
    // apart either).
    void lateAnswerOnABus_data() {
        QTest::addColumn<QString>("line");
        QTest::newRow("serial line") << QStringLiteral("serial");
        QTest::newRow("rtu+tcp://") << QStringLiteral("rtu");
    }
    void lateAnswerOnABus() {
        QFETCH(QString, line);
        SimProcess sim;
        const QString port = startSim(sim, line,
                                      {QStringLiteral("--station"), QStringLiteral("1,2,3"),
                                       QStringLiteral("--lux"), QStringLiteral("1000,2000,3000"),
                                       QStringLiteral("--late"), QStringLiteral("2:300")});
        QVERIFY2(!port.isEmpty(), sim.log);
        const ProgramRun r = runProgram(
            kProgram,
            {QStringLiteral("--port"), port, QStringLiteral("-s"), QStringLiteral("1-3"),
             QStringLiteral("poll"), QStringLiteral("--period"), QStringLiteral("0"),
             QStringLiteral("--samples"), QStringLiteral("10"), QStringLiteral("--timeout"),
             QStringLiteral("200"), QStringLiteral("--retries"), QStringLiteral("0"),
             QStringLiteral("--csv"), QStringLiteral("-")});
        QVERIFY2(r.code == 0, r.what());
        const QList<QStringList> rows = csvRows(r.out);
        QCOMPARE(rows.size(), 30);
        int timeouts = 0;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const QStringList& row = rows[i];
            QCOMPARE(row.value(1).toInt(), int(i % 3) + 1);
            if (row.value(1) == QLatin1String("2")) {
                QVERIFY2(row.value(4) == QLatin1String("timeout") ||
                             row.value(4) == QLatin1String("skipped"),
                         qPrintable(row.join(QLatin1Char(','))));
                timeouts += row.value(4) == QLatin1String("timeout");
                continue;
            }
            QCOMPARE(row.value(4), QStringLiteral("ok"));
            QCOMPARE(row.value(2), row.value(1) == QLatin1String("1") ? QStringLiteral("1000")
                                                                      : QStringLiteral("3000"));
        }
        QVERIFY(timeouts >= 3);
        QVERIFY2(r.err.contains(QStringLiteral("station 2 ---\n%1 sent, 0 answered, %1 timeouts, 0 "
                                               "bad replies")
                                    .arg(timeouts)
                                    .toUtf8()),
                 r.what());
        QVERIFY2(r.err.contains("station 3 ---\n10 sent, 10 answered, 0 timeouts, 0 bad replies"),
                 r.what());
    }

    // A gateway stopped with its connections up (SIGSTOP), which holds one connection at a
    // time: after three requests in a row go unanswered the poll closes its connection and makes
    // a new one, again with a growing wait while nothing answers, without spinning; once the
    // gateway goes on, the old connection was closed first, so the new one is served, and the
    // poll goes on. Every cycle has its three rows throughout, and the summary counts the
    // stalls. Through a Modbus TCP gateway and a serial server.
    void stalledGatewayIsConnectedAgain_data() {
        QTest::addColumn<QString>("line");
        QTest::newRow("tcp://") << QStringLiteral("mbap");
        QTest::newRow("rtu+tcp://") << QStringLiteral("rtu");
    }
    void stalledGatewayIsConnectedAgain() {
        QFETCH(QString, line);
        SimProcess sim;
        const QString port = startSim(sim, line,
                                      {QStringLiteral("--station"), QStringLiteral("1,2,3"),
                                       QStringLiteral("--max-clients"), QStringLiteral("1")});
        QVERIFY2(!port.isEmpty(), sim.log);
        RunningPoll poll;
        QVERIFY(poll.start(
            {QStringLiteral("--port"), port, QStringLiteral("-s"), QStringLiteral("1-3"),
             QStringLiteral("poll"), QStringLiteral("--period"), QStringLiteral("100"),
             QStringLiteral("--timeout"), QStringLiteral("100"), QStringLiteral("--retries"),
             QStringLiteral("0"), QStringLiteral("--csv"), QStringLiteral("-")}));
        QTRY_VERIFY_WITH_TIMEOUT(csvRows(poll.out).size() >= 9, 10000);

        const pid_t gateway = pid_t(sim.process.processId());
        ::kill(gateway, SIGSTOP);
        QTRY_VERIFY_WITH_TIMEOUT(poll.err.count("the connection is closed and made again") >= 2,
                                 15000);
        // Stalled: the poll waits on its timeouts and its backoff.
        const long long before = processCpuTicks(poll.pid());
        QTest::qWait(2000);
        const long long spent = processCpuTicks(poll.pid()) - before;
        QVERIFY2(spent * 1000 / sysconf(_SC_CLK_TCK) < 100, qPrintable(QString::number(spent)));
        ::kill(gateway, SIGCONT);

        // Back: a whole cycle answered (the new connection may wait out the backoff first).
        const auto answered = [&poll] {
            const QList<QStringList> rows = csvRows(poll.out);
            return rows.size() % 3 == 0 && rows.size() >= 3 &&
                   std::all_of(rows.end() - 3, rows.end(),
                               [](const QStringList& row) { return row.value(4) == "ok"; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(answered(), 20000);
        QVERIFY(poll.stop());
        QCOMPARE(poll.process.exitCode(), 0);

        const QList<QStringList> rows = csvRows(poll.out);
        for (qsizetype i = 0; i < rows.size(); ++i)
            QCOMPARE(rows[i].value(1).toInt(), int(i % 3) + 1);
        QCOMPARE(rows.last().value(4), QStringLiteral("ok"));
        const QStringList statuses = [&] {
            QStringList list;
            for (const QStringList& row : rows)
                if (list.isEmpty() || list.last() != row.value(4))
                    list << row.value(4);
            return list;
        }();
        QVERIFY2(statuses.contains(QStringLiteral("port-error")), qPrintable(statuses.join(' ')));
        QVERIFY2(!statuses.contains(QStringLiteral("bad-reply")), qPrintable(statuses.join(' ')));
        QVERIFY2(poll.err.contains("(3 requests in a row unanswered), closed and made again"),
                 poll.what());
        QVERIFY2(!poll.err.contains("port lost"), poll.what());
    }

    // A gateway that closes a connection idle for 300 ms, polled once a second: the poll finds
    // the connection closed before each request and makes it again, so that no sample is lost
    // to it.
    void idleConnectionClosedByTheGateway_data() {
        QTest::addColumn<QString>("line");
        QTest::newRow("tcp://") << QStringLiteral("mbap");
        QTest::newRow("rtu+tcp://") << QStringLiteral("rtu");
    }
    void idleConnectionClosedByTheGateway() {
        QFETCH(QString, line);
        SimProcess sim;
        const QString port =
            startSim(sim, line, {QStringLiteral("--idle-close"), QStringLiteral("300")});
        QVERIFY2(!port.isEmpty(), sim.log);
        const ProgramRun r =
            runProgram(kProgram, {QStringLiteral("--port"), port, QStringLiteral("poll"),
                                  QStringLiteral("--period"), QStringLiteral("1000"),
                                  QStringLiteral("--samples"), QStringLiteral("3"),
                                  QStringLiteral("--csv"), QStringLiteral("-")});
        QVERIFY2(r.code == 0, r.what());
        const QList<QStringList> rows = csvRows(r.out);
        QCOMPARE(rows.size(), 3);
        for (const QStringList& row : rows)
            QCOMPARE(row.value(4), QStringLiteral("ok"));
        QVERIFY2(sim.waitForLog("closed: idle for 300 ms", 2), sim.log);
        QVERIFY2(!r.err.contains("port lost"), r.what());
    }
};

QTEST_GUILESS_MAIN(TestGateway)
#include "test_gateway.moc"
