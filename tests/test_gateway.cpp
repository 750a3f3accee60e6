// qf7320 poll through what stands between it and the sensors for months: a serial line or a
// serial server whose bus has a sensor that answers late, a gateway that stalls with its
// connection still up, a gateway that holds one connection at a time, and one that closes idle
// connections. The poll runs as a process against the simulator, judged by its rows and summary.

#include "tests/support/cliprocess.h"
#include "tests/support/simprocess.h"

#include <QTest>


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
};

QTEST_GUILESS_MAIN(TestGateway)
#include "test_gateway.moc"
