// qf7320 as a user and a script meet it: the real program run as a process against the
// simulated sensor over a pseudo-terminal and against a libmodbus RTU server, judged by its exit
// status, its standard output (text, JSON, CSV) and its messages.

#include "tests/support/cliprocess.h"
#include "tests/support/files.h"
#include "tests/support/modbusserver.h"
#include "tests/support/simprocess.h"
#include "tests/support/simsensor.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

namespace {

const QString kProgram = QStringLiteral(QF_CLI_PATH);
const QRegularExpression kIsoTime(
    QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d)$"));

using Run = ProgramRun;

Run run(const QStringList& args, const QString& program = kProgram) {
    return runProgram(program, args);
}

using Sensor = SimulatedSensor;

QStringList lines(const QByteArray& text) {
    QStringList list = QString::fromUtf8(text).split(QLatin1Char('\n'));
    if (!list.isEmpty() && list.last().isEmpty())
        list.removeLast();
    return list;
}

// Milliseconds between the first and the last line of a trace (HH:MM:SS.mmm at the start).
int traceSpanMs(const QByteArray& err) {
    QList<QTime> times;
    for (const QString& line : lines(err)) {
        const QTime time = QTime::fromString(line.left(12), QStringLiteral("HH:mm:ss.zzz"));
        if (time.isValid())
            times << time;
    }
    return times.size() < 2 ? -1 : times.first().msecsTo(times.last());
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT
private slots:
    void readShowsTheReading() {
        Sensor s;
        QVERIFY2(s.start({QStringLiteral("--lux"), QStringLiteral("12340")}), s.sim.log);
        const Run one = s.qf7320({QStringLiteral("read")});
        QCOMPARE(one.code, 0);
        QCOMPARE(one.out, QByteArray("12340 lx\n"));
        QVERIFY2(one.err.isEmpty(), one.err);

        const Run three =
            s.qf7320({QStringLiteral("read"), QStringLiteral("--registers"), QStringLiteral("3")});
        QCOMPARE(three.code, 0);
        QCOMPARE(
            lines(three.out),
            (QStringList{QStringLiteral("12340 lx"), QStringLiteral("register 0: 1234"),
                         QStringLiteral("register 1: 2350"), QStringLiteral("register 2: 4500")}));
    }

    // Every command's --json output parses, one object a line, with the fields it promises.
    void jsonOfEveryCommand_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("objects");
        QTest::addColumn<QStringList>("fields");
        const QStringList record{"time", "port", "baud", "station", "status"};
        QTest::newRow("read") << QStringList{"read", "--registers", "2"} << 1
                              << record + QStringList{"lux", "registers", "latency_ms"};
        QTest::newRow("poll") << QStringList{"poll", "--period", "0", "--samples", "3"} << 3
                              << record + QStringList{"lux", "registers", "latency_ms"};
        QTest::newRow("get") << QStringList{"get"} << 1
                             << record + QStringList{"scale", "offset", "da4", "da20", "range"};
        QTest::newRow("get scale")
            << QStringList{"get", "scale"} << 1 << record + QStringList{"scale", "latency_ms"};
        QTest::newRow("set") << QStringList{"set", "da4", "720"} << 1
                             << record + QStringList{"da4", "verified"};
        QTest::newRow("address") << QStringList{"address"} << 1 << record + QStringList{"address"};
        QTest::newRow("scan") << QStringList{"scan", "--bauds", "9600"} << 1
                              << record + QStringList{"lux"};
    }
    void jsonOfEveryCommand() {
        QFETCH(QStringList, args);
        QFETCH(int, objects);
        QFETCH(QStringList, fields);
        Sensor s;
        QVERIFY2(s.start({QStringLiteral("--lux"), QStringLiteral("5000")}), s.sim.log);
        const Run r = s.qf7320(args + QStringList{QStringLiteral("--json")});
        QVERIFY2(r.code == 0, r.what());
        const QList<QJsonObject> list = r.objects();
        QCOMPARE(list.size(), objects);
        for (const QJsonObject& object : list) {
            for (const QString& field : fields)
                QVERIFY2(object.contains(field), qPrintable(field + QLatin1Char(' ') + r.out));
            QCOMPARE(object.value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
            QVERIFY2(kIsoTime.match(object.value(QStringLiteral("time")).toString()).hasMatch(),
                     r.out);
            QCOMPARE(object.value(QStringLiteral("port")).toString(), s.link());
            QCOMPARE(object.value(QStringLiteral("baud")).toInt(), 9600);
        }
        const QJsonObject first = list.first();
        if (first.contains(QStringLiteral("lux")))
            QCOMPARE(first.value(QStringLiteral("lux")).toInt(), 5000);
        if (args.first() == QLatin1String("get"))
            QCOMPARE(first.value(QStringLiteral("scale")).toDouble(), 1.0);
        if (args.first() == QLatin1String("set")) {
            QCOMPARE(first.value(QStringLiteral("da4")).toInt(), 720);
            QCOMPARE(first.value(QStringLiteral("verified")).toBool(), true);
        }
        if (args.first() == QLatin1String("address"))
            QCOMPARE(first.value(QStringLiteral("address")).toInt(), 1);
        if (args.first() == QLatin1String("read"))
            QCOMPARE(first.value(QStringLiteral("registers")).toArray(), (QJsonArray{500, 2350}));
    }

    // Every fault the sensor can play, seen through a command: the exit status, the message
    // on standard error, and the JSON object that a failure still prints.
    void faults_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("silent read") << "silent" << QStringList{"read"} << 3 << "timeout"
                                     << "no reply from station 1 to the read of register 0 "
                                        "after 2 attempts of 100 ms";
        QTest::newRow("short read: a reply cut off is a timeout")
            << "short" << QStringList{"read"} << 3 << "timeout"
            << "the last reply stopped after 4 of 7 bytes";
        QTest::newRow("bad-crc read") << "bad-crc" << QStringList{"read"} << 4 << "bad-reply"
                                      << "its CRC does not match";
        QTest::newRow("garbage read") << "garbage" << QStringList{"read"} << 4 << "bad-reply"
                                      << "bad reply from station 1";
        QTest::newRow("exception read") << "exception" << QStringList{"read"} << 5 << "exception"
                                        << "refused the read of register 0: exception 04 "
                                           "(server device failure)";
        QTest::newRow("slow read within the timeout")
            << "slow:40" << QStringList{"read"} << 0 << "ok"
            << "";
        QTest::newRow("silent get") << "silent" << QStringList{"get"} << 3 << "timeout"
                                    << "the read of the parameters (registers 3-7)";
        QTest::newRow("exception get scale")
            << "exception" << QStringList{"get", "scale"} << 5 << "exception"
            << "the read of scale (register 3)";
        QTest::newRow("silent set")
            << "silent" << QStringList{"set", "scale", "1.5"} << 3 << "timeout"
            << "the write of scale (register 0x0A03)";
        QTest::newRow("exception set")
            << "exception" << QStringList{"set", "offset", "-5"} << 5 << "exception"
            << "refused the write of offset";
        QTest::newRow("bad-crc address: replies collide")
            << "bad-crc" << QStringList{"address"} << 4 << "bad-reply"
            << "several sensors on one line";
        QTest::newRow("silent address") << "silent" << QStringList{"address"} << 3 << "timeout"
                                        << "no reply from station 250 to the address query";
        QTest::newRow("silent address change")
            << "silent" << QStringList{"address", "--set", "9"} << 3 << "timeout"
            << "Nor does a sensor answer at 9";
        QTest::newRow("silent poll: the last failure's status")
            << "silent" << QStringList{"poll", "--period", "0", "--samples", "2"} << 3 << "timeout"
            << "2 sent, 0 answered, 2 timeouts, 0 bad replies, 0 exceptions";
        QTest::newRow("exception poll")
            << "exception" << QStringList{"poll", "--period", "0", "--samples", "2"} << 5
            << "exception"
            << "2 sent, 0 answered, 0 timeouts, 0 bad replies, 2 exceptions";
        QTest::newRow("silent scan finds nothing")
            << "silent" << QStringList{"scan", "--bauds", "9600", "--stations", "1-2"} << 3
            << "timeout"
            << "no sensor found at 9600 baud";
    }
    void faults() {
        QFETCH(QString, fault);
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, status);
        QFETCH(QString, message);
        Sensor s;
        QVERIFY2(s.start({QStringLiteral("--fault"), fault}), s.sim.log);
        const Run r = s.qf7320(args + QStringList{QStringLiteral("--timeout"),
                                                  QStringLiteral("100"), QStringLiteral("--json")});
        QVERIFY2(r.code == code, r.what());
        QVERIFY2(QString::fromUtf8(r.err).contains(message), r.what());
        const QList<QJsonObject> objects = r.objects();
        QVERIFY2(!objects.isEmpty(), r.what());
        for (const QJsonObject& object : objects) {
            QCOMPARE(object.value(QStringLiteral("status")).toString(), status);
            QCOMPARE(object.contains(QStringLiteral("error")), status != QLatin1String("ok"));
            if (status == QLatin1String("exception"))
                QCOMPARE(object.value(QStringLiteral("exception")).toInt(), 4);
        }
    }

    // No reply at all: exit 3 once every attempt has waited its time, and not much later.
    void silentSensorExitsInBoundedTime() {
        Sensor s;
        QVERIFY2(s.start({QStringLiteral("--fault"), QStringLiteral("silent")}), s.sim.log);
        const Run r =
            s.qf7320({QStringLiteral("read"), QStringLiteral("--timeout"), QStringLiteral("200"),
                      QStringLiteral("--retries"), QStringLiteral("2"), QStringLiteral("-v")});
        QCOMPARE(r.code, 3);
        // (retries + 1) x timeout, each counted once the request is out (8.3 ms at 9600 baud),
        // plus the start of a sanitized process.
        QVERIFY2(r.ms >= 600 && r.ms < 3 * 209 + 500, qPrintable(QString::number(r.ms)));
        const QStringList trace = lines(r.err);
        QCOMPARE(trace
                     .filter(QRegularExpression(
                         QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} > 01 03 00 00 00 "
                                        "01 84 0A$")))
                     .size(),
                 3);
        QCOMPARE(trace
                     .filter(QRegularExpression(QStringLiteral(
                         "^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} < \\(nothing\\)  2\\d\\d\\.\\d "
                         "ms  timeout$")))
                     .size(),
                 3);
    }

    void traceShowsEveryFrame() {
        Sensor s;
        QVERIFY2(s.start({QStringLiteral("--lux"), QStringLiteral("12340"),
                          QStringLiteral("--fault"), QStringLiteral("bad-crc"),
                          QStringLiteral("--fault-every"), QStringLiteral("2")}),
                 s.sim.log);
        QCOMPARE(s.qf7320({QStringLiteral("read")}).code, 0);
        const Run r = s.qf7320({QStringLiteral("read"), QStringLiteral("--trace")});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QByteArray("12340 lx\n"));
        const QStringList trace = lines(r.err);
        QCOMPARE(trace.size(), 4);
        const QString time = QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} ");
        QVERIFY2(trace[0].contains(
                     QRegularExpression(time + QStringLiteral("> 01 03 00 00 00 01 84 0A$"))),
                 r.err);
        QVERIFY2(trace[1].contains(QRegularExpression(
                     time + QStringLiteral(
                                "< 01 03 02 04 D2 \\w\\w \\w\\w  \\d+\\.\\d ms  bad reply: CRC$"))),
                 r.err);
        QVERIFY2(trace[3].contains(QRegularExpression(
                     time + QStringLiteral("< 01 03 02 04 D2 \\w\\w \\w\\w  \\d+\\.\\d ms$"))),
                 r.err);
    }

    // The production line's steps: set, verify, read back with get.
    void setThenGet() {
        Sensor s;
        QVERIFY2(s.start(), s.sim.log);
        const Run set =
            s.qf7320({QStringLiteral("set"), QStringLiteral("scale"), QStringLiteral("1.2345")});
        QVERIFY2(set.code == 0, set.what());
        QCOMPARE(set.out, QByteArray("scale 1.2345 (verified)\n"));
        QVERIFY2(s.sim.waitForLog("wrote 0x0A03=12345"), s.sim.log);
        QCOMPARE(s.qf7320({QStringLiteral("get"), QStringLiteral("scale")}).out,
                 QByteArray("scale 1.2345\n"));

        // A negative value on the command line is a value, not an option.
        const Run offset =
            s.qf7320({QStringLiteral("set"), QStringLiteral("offset"), QStringLiteral("-25")});
        QVERIFY2(offset.code == 0, offset.what());
        QCOMPARE(offset.out, QByteArray("offset -25 (verified)\n"));
        QVERIFY2(s.sim.waitForLog("wrote 0x0A04=65511"), s.sim.log);

        const Run all = s.qf7320({QStringLiteral("get")});
        QCOMPARE(lines(all.out),
                 (QStringList{QStringLiteral("scale 1.2345"), QStringLiteral("offset -25"),
                              QStringLiteral("da4 700"), QStringLiteral("da20 4000"),
                              QStringLiteral("range 20000")}));
    }

    // A sensor that acknowledges a value and keeps another: exit 6, and the value it holds.
    void setDetectsAValueNotKept() {
        Sensor s;
        QVERIFY2(s.start({QStringLiteral("--write-skew"), QStringLiteral("1")}), s.sim.log);
        const Run r = s.qf7320({QStringLiteral("set"), QStringLiteral("scale"),
                                QStringLiteral("1.2345"), QStringLiteral("--json")});
        QVERIFY2(r.code == 6, r.what());
        QVERIFY2(r.err.contains("verification failed: station 1 acknowledged scale 1.2345 "
                                "(register value 12345) but reads back 1.2346 (12346)"),
                 r.what());
        const QJsonObject object = r.object();
        QCOMPARE(object.value(QStringLiteral("verified")).toBool(true), false);
        QCOMPARE(object.value(QStringLiteral("scale")).toDouble(), 1.2346);
        QVERIFY(object.contains(QStringLiteral("error")));

        const Run unchecked = s.qf7320({QStringLiteral("set"), QStringLiteral("scale"),
                                        QStringLiteral("1.2345"), QStringLiteral("--no-verify")});
        QVERIFY2(unchecked.code == 0, unchecked.what());
        QCOMPARE(unchecked.out, QByteArray("scale 1.2345 (written, not read back)\n"));
    }

    // Values refused before anything is sent: the port given does not exist, so any attempt to
    // use it would end with exit 2 instead.
    void refusedBeforeSending_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("scale above the hint")
            << QStringList{"set", "scale", "9"} << 1 << "scale 9 is outside 0.2 to 6";
        QTest::newRow("scale below the hint")
            << QStringList{"set", "scale", "0.1"} << 1 << "outside 0.2 to 6";
        QTest::newRow("offset -1001") << QStringList{"set", "offset", "-1001"} << 1
                                      << "offset -1001 is outside -1000 to 1000";
        QTest::newRow("da4 649") << QStringList{"set", "da4", "649"} << 1 << "outside 650 to 800";
        QTest::newRow("da20 4096")
            << QStringList{"set", "da20", "4096"} << 1 << "outside 3000 to 4095";
        QTest::newRow("range 499")
            << QStringList{"set", "range", "499"} << 1 << "outside 500 to 65535";
        QTest::newRow("forced scale 9 does not fit 16 bits")
            << QStringList{"set", "scale", "9", "--force"} << 1
            << "does not fit in a 16-bit register";
        QTest::newRow("forced range 70000")
            << QStringList{"set", "range", "70000", "--force"} << 1 << "does not fit";
        QTest::newRow("forced da4 900 is sent")
            << QStringList{"set", "da4", "900", "--force"} << 2 << "not found";
        QTest::newRow("not a number")
            << QStringList{"set", "scale", "abc"} << 1 << "scale 'abc' is not a number";
        QTest::newRow("no such parameter")
            << QStringList{"set", "gain", "1"} << 1 << "no parameter 'gain'";
        QTest::newRow("value missing")
            << QStringList{"set", "scale"} << 1 << "needs a name and a value";
        QTest::newRow("get no such parameter") << QStringList{"get", "gain"} << 1 << "no parameter";
        QTest::newRow("new address 36")
            << QStringList{"address", "--set", "36"} << 1 << "outside 1-35";
        QTest::newRow("new address 0")
            << QStringList{"address", "--set", "0"} << 1 << "outside 1-35";
        QTest::newRow("forced new address 248")
            << QStringList{"address", "--set", "248", "--force"} << 1 << "1-247";
        QTest::newRow("forced new address 200 is sent")
            << QStringList{"address", "--set", "200", "--force"} << 2 << "not found";
        QTest::newRow("--force without --set")
            << QStringList{"address", "--force"} << 1 << "--force goes with --set";
        QTest::newRow("station 0") << QStringList{"read", "-s", "0"} << 1 << "--station 0";
        QTest::newRow("station 248")
            << QStringList{"read", "--station", "248"} << 1 << "not a station address";
        QTest::newRow("odd rate") << QStringList{"read", "-b", "12345"} << 1
                                  << "not a standard rate";
        QTest::newRow("timeout 0") << QStringList{"read", "--timeout", "0"} << 1 << "--timeout 0";
        QTest::newRow("retries -1")
            << QStringList{"read", "--retries", "-1"} << 1 << "--retries -1";
        QTest::newRow("9 registers") << QStringList{"read", "--registers", "9"} << 1 << "1-8";
        QTest::newRow("stray word") << QStringList{"read", "now"} << 1 << "takes no arguments";
        QTest::newRow("unknown option") << QStringList{"read", "--fast"} << 1 << "Unknown option";
        QTest::newRow("samples and duration")
            << QStringList{"poll", "--samples", "2", "--duration", "1"} << 1 << "not both";
        QTest::newRow("csv and json on standard output")
            << QStringList{"poll", "--csv", "-", "--json"} << 1 << "both want standard output";
        QTest::newRow("csv in a missing directory")
            << QStringList{"poll", "--csv", "/nonexistent/dir/log.csv"} << 1 << "cannot write";
        QTest::newRow("an MQTT option without --mqtt")
            << QStringList{"poll", "--ha"} << 1 << "--ha goes with --mqtt URL";
        QTest::newRow("a password in the broker's address")
            << QStringList{"poll", "--mqtt", "mqtt://user:secret@127.0.0.1"} << 1
            << "never from the address";
        QTest::newRow("a broker address of another scheme")
            << QStringList{"poll", "--mqtt", "http://127.0.0.1"} << 1 << "--mqtt takes";
        QTest::newRow("scan with an odd rate")
            << QStringList{"scan", "--bauds", "9600,1234"} << 1 << "'1234' is not a standard rate";
        QTest::newRow("scan range backwards")
            << QStringList{"scan", "--stations", "9-3"} << 1 << "not a range";
        QTest::newRow("scan range from 0")
            << QStringList{"scan", "--stations", "0-5"} << 1 << "not a range";
        QTest::newRow("no command") << QStringList{} << 1 << "no command given";
        QTest::newRow("unknown command")
            << QStringList{"status"} << 1 << "unknown command 'status'";
        QTest::newRow("read on a missing port")
            << QStringList{"read"} << 2 << "cannot open DIR/ttyNONE: not found";
    }
    void refusedBeforeSending() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString port = dir.filePath(QStringLiteral("ttyNONE"));
        const Run r = run(args + QStringList{QStringLiteral("--port"), port});
        QVERIFY2(r.code == code, r.what());
        QVERIFY2(
            QString::fromUtf8(r.err).contains(message.replace(QStringLiteral("DIR"), dir.path())),
            r.what());
        QVERIFY2(r.out.isEmpty(), r.what());
    }

    // The address change followed to the new address, as far as the window allows and past it.
    void addressChange() {
        Sensor s;
        QVERIFY2(s.start(), s.sim.log);
        QCOMPARE(s.qf7320({QStringLiteral("address")}).out, QByteArray("address 1\n"));
        const Run change =
            s.qf7320({QStringLiteral("address"), QStringLiteral("--set"), QStringLiteral("7")});
        QVERIFY2(change.code == 0, change.what());
        QCOMPARE(change.out, QByteArray("address 7 (verified)\n"));
        QVERIFY2(s.sim.waitForLog("station 1 -> 7"), s.sim.log);

        QVERIFY2(
            s.qf7320({QStringLiteral("read"), QStringLiteral("-s"), QStringLiteral("7")}).code == 0,
            s.sim.log);
        QCOMPARE(
            s.qf7320({QStringLiteral("read"), QStringLiteral("--timeout"), QStringLiteral("50")})
                .code,
            3);
        QCOMPARE(s.qf7320({QStringLiteral("address")}).out, QByteArray("address 7\n"));

        const Run forced =
            s.qf7320({QStringLiteral("address"), QStringLiteral("-s"), QStringLiteral("7"),
                      QStringLiteral("--set"), QStringLiteral("200"), QStringLiteral("--force"),
                      QStringLiteral("--json")});
        QVERIFY2(forced.code == 0, forced.what());
        QCOMPARE(forced.object().value(QStringLiteral("address")).toInt(), 200);
        QCOMPARE(forced.object().value(QStringLiteral("verified")).toBool(), true);
        QVERIFY(
            s.qf7320({QStringLiteral("read"), QStringLiteral("-s"), QStringLiteral("200")}).code ==
            0);
    }

    // A sensor at a station and a rate nobody remembers. The simulator hears only its own rate.
    void scanFindsTheSensor() {
        Sensor s;
        QVERIFY2(
            s.start({QStringLiteral("--baud"), QStringLiteral("19200"), QStringLiteral("--station"),
                     QStringLiteral("17"), QStringLiteral("--strict-baud"), QStringLiteral("--lux"),
                     QStringLiteral("5000")}),
            s.sim.log);
        const Run byQuery = s.qf7320({QStringLiteral("scan")});
        QVERIFY2(byQuery.code == 0, byQuery.what());
        QCOMPARE(byQuery.out, QByteArray("19200 baud  station 17  5000 lx\n"));

        const Run json = s.qf7320({QStringLiteral("scan"), QStringLiteral("--bauds"),
                                   QStringLiteral("9600,19200"), QStringLiteral("--stations"),
                                   QStringLiteral("15-18"), QStringLiteral("--json")});
        QVERIFY2(json.code == 0, json.what());
        const QJsonObject found = json.object();
        QCOMPARE(found.value(QStringLiteral("baud")).toInt(), 19200);
        QCOMPARE(found.value(QStringLiteral("station")).toInt(), 17);
        QCOMPARE(found.value(QStringLiteral("lux")).toInt(), 5000);

        // And afterwards the sensor is read at what the scan found.
        const Run read =
            s.qf7320({QStringLiteral("read"), QStringLiteral("-b"), QStringLiteral("19200"),
                      QStringLiteral("-s"), QStringLiteral("17")});
        QCOMPARE(read.out, QByteArray("5000 lx\n"));
    }

    // A full range at one rate takes about the number of stations times the timeout: one
    // request each, no retries, the wait counted once the request is out (4.2 ms at 19200).
    void scanOfARangeIsBounded() {
        Sensor s;
        QVERIFY2(
            s.start({QStringLiteral("--baud"), QStringLiteral("19200"), QStringLiteral("--station"),
                     QStringLiteral("20"), QStringLiteral("--strict-baud")}),
            s.sim.log);
        const Run r =
            s.qf7320({QStringLiteral("scan"), QStringLiteral("--bauds"), QStringLiteral("19200"),
                      QStringLiteral("--stations"), QStringLiteral("1-20"), QStringLiteral("-v")});
        QVERIFY2(r.code == 0, r.what());
        QVERIFY2(r.out.startsWith("19200 baud  station 20  ") && r.out.count('\n') == 1, r.what());
        // Found by the address query, the sensor's own station is not asked again: 19 silent
        // stations of 50 ms, which with the query and the reading stay within 20 x 50 ms and
        // a fifth.
        const int span = traceSpanMs(r.err);
        QVERIFY2(span >= 19 * 50 && span <= 20 * 50 * 6 / 5, qPrintable(QString::number(span)));
    }

    void pollCsvSurvivesAKill() {
        Sensor s;
        QVERIFY2(s.start({QStringLiteral("--lux"), QStringLiteral("7770")}), s.sim.log);
        const QString csv = s.sim.dir.filePath(QStringLiteral("log.csv"));
        QProcess poll;
        QVERIFY(s.launch({QStringLiteral("poll"), QStringLiteral("--period"), QStringLiteral("20"),
                          QStringLiteral("--csv"), csv},
                         poll));
        const auto csvLines = [&] {
            QFile file(csv);
            return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(csvLines() >= 6, 10000);
        ::kill(static_cast<pid_t>(poll.processId()), SIGKILL);
        QVERIFY(poll.waitForFinished(10000));

        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY2(content.endsWith('\n'), content);
        const QStringList rows = lines(content);
        QCOMPARE(rows.first(), QStringLiteral("time,station,lux,latency_ms,status"));
        QVERIFY(rows.size() >= 6);
        for (const QString& row : rows.mid(1)) {
            const QStringList fields = row.split(QLatin1Char(','));
            QCOMPARE(fields.size(), 5);
            QVERIFY2(kIsoTime.match(fields[0]).hasMatch(), qPrintable(row));
            QCOMPARE(fields[1], QStringLiteral("1"));
            QCOMPARE(fields[2], QStringLiteral("7770"));
            QVERIFY2(QRegularExpression(QStringLiteral("^\\d+\\.\\d$")).match(fields[3]).hasMatch(),
                     qPrintable(row));
            QCOMPARE(fields[4], QStringLiteral("ok"));
        }
    }

    // Ctrl-C or SIGTERM ends a poll with its summary, like ping.
    void pollStopsWithASummary_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }
    void pollStopsWithASummary() {
        QFETCH(int, signal);
        Sensor s;
        QVERIFY2(s.start(), s.sim.log);
        QProcess poll;
        QVERIFY(s.launch({QStringLiteral("poll"), QStringLiteral("--period"), QStringLiteral("30")},
                         poll));
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += poll.readAllStandardOutput()).count('\n') >= 3, 10000);
        // SIGHUP (logrotate, systemctl reload) is no reason to stop, with no CSV file either.
        ::kill(static_cast<pid_t>(poll.processId()), SIGHUP);
        const qsizetype before = out.count('\n');
        QTRY_VERIFY_WITH_TIMEOUT((out += poll.readAllStandardOutput()).count('\n') >= before + 2,
                                 10000);
        ::kill(static_cast<pid_t>(poll.processId()), signal);
        QVERIFY(poll.waitForFinished(5000));
        QCOMPARE(poll.exitStatus(), QProcess::NormalExit);
        QCOMPARE(poll.exitCode(), 0);
        out += poll.readAllStandardOutput();
        const QStringList samples = lines(out);
        for (const QString& sample : samples)
            QVERIFY2(sample.contains(
                         QRegularExpression(QStringLiteral("^\\S+  \\d+ lx  \\d+\\.\\d ms  ok$"))),
                     qPrintable(sample));
        const QString err = QString::fromUtf8(poll.readAllStandardError());
        QVERIFY2(
            err.contains(QStringLiteral("%1 sent, %1 answered, 0 timeouts").arg(samples.size())),
            qPrintable(err));
        QVERIFY2(err.contains(QRegularExpression(QStringLiteral(
                     "latency min/avg/p95/max = [\\d.]+/[\\d.]+/[\\d.]+/[\\d.]+ ms"))),
                 qPrintable(err));
    }

    void pollEndsByItself_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("fewest");
        QTest::addColumn<int>("most");
        QTest::newRow("samples, back to back")
            << QStringList{"poll", "--period", "0", "--samples", "25"} << 25 << 25;
        QTest::newRow("duration") << QStringList{"poll", "--period", "100", "--duration", "0.45"}
                                  << 4 << 6;
        QTest::newRow("csv on standard output")
            << QStringList{"poll", "--period", "0", "--samples", "3", "--csv", "-"} << 4 << 4;
    }
    void pollEndsByItself() {
        QFETCH(QStringList, args);
        QFETCH(int, fewest);
        QFETCH(int, most);
        Sensor s;
        QVERIFY2(s.start(), s.sim.log);
        const Run r = s.qf7320(args);
        QVERIFY2(r.code == 0, r.what());
        const int count = int(lines(r.out).size());
        QVERIFY2(count >= fewest && count <= most, r.what());
    }

    // With --no-reconnect, a poll whose sensor goes away mid-run ends with status 2 and its
    // summary, at once.
    void pollEndsWhenThePortGoes() {
        Sensor s;
        QVERIFY2(s.start(), s.sim.log);
        QProcess poll;
        QVERIFY(s.launch({QStringLiteral("poll"), QStringLiteral("--period"), QStringLiteral("20"),
                          QStringLiteral("--no-reconnect")},
                         poll));
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += poll.readAllStandardOutput()).count('\n') >= 3, 10000);
        s.sim.kill();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(poll.waitForFinished(5000));
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(poll.exitCode(), 2);
        const QByteArray err = poll.readAllStandardError();
        QVERIFY2(err.contains("lost the port") && err.contains(" sent, "), err);
    }

    // The sensor's line goes away and comes back at the same link: said once, a port-error row
    // with no value for every sample due meanwhile, on the period, then samples again; the
    // summary counts the loss.
    void pollSurvivesALostPort() {
        Sensor s;
        QVERIFY2(s.start({QStringLiteral("--lux"), QStringLiteral("1000")}), s.sim.log);
        const QString csv = s.sim.dir.filePath(QStringLiteral("log.csv"));
        QProcess poll;
        QVERIFY(s.launch({QStringLiteral("poll"), QStringLiteral("--period"), QStringLiteral("100"),
                          QStringLiteral("--csv"), csv},
                         poll));
        QByteArray out;
        QByteArray err;
        const auto readAll = [&] {
            out += poll.readAllStandardOutput();
            err += poll.readAllStandardError();
        };
        QTRY_VERIFY_WITH_TIMEOUT((readAll(), out.count('\n') >= 3), 10000);
        s.sim.kill();
        QTRY_VERIFY_WITH_TIMEOUT((readAll(), out.count("port-error") >= 3), 10000);
        SimProcess again;
        QVERIFY2(again.startAt(s.link(), {QStringLiteral("--lux"), QStringLiteral("2000")}),
                 again.log);
        QTRY_VERIFY_WITH_TIMEOUT((readAll(), err.contains("is back after")), 15000);
        QTRY_VERIFY_WITH_TIMEOUT((readAll(), out.count("2000 lx") >= 2), 10000);
        ::kill(static_cast<pid_t>(poll.processId()), SIGTERM);
        QVERIFY(poll.waitForFinished(5000));
        readAll();
        QCOMPARE(poll.exitCode(), 0);
        QCOMPARE(err.count("lost the port"), 1);
        QVERIFY2(err.contains("port lost 1 time, ") && err.contains(" s without it"), err);

        // The CSV: samples, then only port-error rows with no value, then samples again; the
        // rows keep the period throughout (a reopening never holds the schedule up).
        const QStringList rows = lines(fileContents(csv)).mid(1);
        QStringList phases;
        QDateTime previous;
        qint64 widestGap = 0;
        for (const QString& row : rows) {
            const QStringList fields = row.split(QLatin1Char(','));
            QCOMPARE(fields.size(), 5);
            const QString phase = fields[4] == QLatin1String("port-error")
                                      ? QStringLiteral("gone")
                                      : fields[2] + QLatin1Char(' ') + fields[4];
            if (phases.isEmpty() || phases.last() != phase)
                phases << phase;
            if (fields[4] == QLatin1String("port-error"))
                QVERIFY2(fields[2].isEmpty() && fields[3].isEmpty(), qPrintable(row));
            const QDateTime time = QDateTime::fromString(fields[0], Qt::ISODateWithMs);
            if (previous.isValid())
                widestGap = std::max(widestGap, previous.msecsTo(time));
            previous = time;
        }
        QCOMPARE(phases, (QStringList{QStringLiteral("1000 ok"), QStringLiteral("gone"),
                                      QStringLiteral("2000 ok")}));
        QVERIFY2(widestGap < 400, qPrintable(QString::number(widestGap)));
    }

    // Several stations on one line, one of them silent: every cycle has a row for each, the
    // silent one is asked in cycles 1-3, then every 2nd, 4th, 8th cycle, with skipped rows
    // between; the answering one keeps every cycle. One summary block per station.
    void pollBacksOffASilentStation() {
        Sensor s;
        QVERIFY2(s.start({QStringLiteral("--lux"), QStringLiteral("700")}), s.sim.log);
        const Run r =
            s.qf7320({QStringLiteral("-s"), QStringLiteral("1,2"), QStringLiteral("poll"),
                      QStringLiteral("--period"), QStringLiteral("0"), QStringLiteral("--samples"),
                      QStringLiteral("12"), QStringLiteral("--timeout"), QStringLiteral("30"),
                      QStringLiteral("--retries"), QStringLiteral("0"), QStringLiteral("--json")});
        QVERIFY2(r.code == 0, r.what());
        QStringList first;
        QStringList second;
        const QList<QJsonObject> objects = r.objects();
        QCOMPARE(objects.size(), 24);
        for (qsizetype i = 0; i < objects.size(); ++i) {
            const QJsonObject& object = objects[i];
            QCOMPARE(object.value(QStringLiteral("station")).toInt(), int(i % 2) + 1);
            (i % 2 ? second : first) << object.value(QStringLiteral("status")).toString();
        }
        QCOMPARE(first, QStringList(12, QStringLiteral("ok")));
        const QString t = QStringLiteral("timeout");
        const QString k = QStringLiteral("skipped");
        QCOMPARE(second, (QStringList{t, t, t, k, t, k, k, k, t, k, k, k}));
        QVERIFY2(r.err.contains("station 1 ---\n12 sent, 12 answered"), r.what());
        QVERIFY2(r.err.contains("station 2 ---\n5 sent, 0 answered, 5 timeouts") &&
                     r.err.contains("7 skipped while backed off, 0 port errors"),
                 r.what());
    }

    // Three sensors on one line, the middle one muted: the CSV has a row for each station every
    // cycle, and the two that answer keep the period while the muted one times out or is
    // skipped.
    void pollKeepsThePeriodOfTheOthers() {
        Sensor s;
        QVERIFY2(s.start({QStringLiteral("--station"), QStringLiteral("1,2,3"),
                          QStringLiteral("--mute"), QStringLiteral("2")}),
                 s.sim.log);
        const QString csv = s.sim.dir.filePath(QStringLiteral("bus.csv"));
        const Run r = s.qf7320(
            {QStringLiteral("-s"), QStringLiteral("1-3"), QStringLiteral("poll"),
             QStringLiteral("--period"), QStringLiteral("100"), QStringLiteral("--samples"),
             QStringLiteral("20"), QStringLiteral("--timeout"), QStringLiteral("30"),
             QStringLiteral("--retries"), QStringLiteral("0"), QStringLiteral("--csv"), csv});
        QVERIFY2(r.code == 0, r.what());
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList rows = lines(file.readAll());
        QCOMPARE(rows.size(), 1 + 3 * 20);
        QMap<int, QList<QDateTime>> times;
        QMap<int, QStringList> statuses;
        for (const QString& row : rows.mid(1)) {
            const QStringList fields = row.split(QLatin1Char(','));
            QCOMPARE(fields.size(), 5);
            times[fields[1].toInt()] << QDateTime::fromString(fields[0], Qt::ISODateWithMs);
            statuses[fields[1].toInt()] << fields[4];
        }
        QCOMPARE(times.keys(), (QList<int>{1, 2, 3}));
        // Each cycle starts on the period, counted from the first: a cycle the machine made
        // late does not move the ones after it, and the muted station's timeout (30 ms a
        // cycle, which would add up to more than half a second) never does. Station 3 may be
        // asked later within its cycle, never in the next one.
        for (const int station : {1, 3})
            QCOMPARE(statuses[station], QStringList(20, QStringLiteral("ok")));
        for (qsizetype i = 0; i < 20; ++i) {
            const qint64 late = times[1][0].msecsTo(times[1][i]) - 100 * i;
            QVERIFY2(late >= -20 && late <= 70,
                     qPrintable(
                         QStringLiteral("cycle %1 began %2 ms off its time").arg(i + 1).arg(late)));
            const qint64 within = times[1][i].msecsTo(times[3][i]);
            QVERIFY2(within >= 0 && within < 100,
                     qPrintable(QStringLiteral("cycle %1: station 3 asked %2 ms after station 1")
                                    .arg(i + 1)
                                    .arg(within)));
        }
        QCOMPARE(statuses[2].count(QStringLiteral("ok")), 0);
        QVERIFY(statuses[2].contains(QStringLiteral("skipped")));
    }

    // --csv FILE appends to a log of its own and refuses any other file, untouched.
    void pollCsvAppends() {
        Sensor s;
        QVERIFY2(s.start(), s.sim.log);
        const QString csv = s.sim.dir.filePath(QStringLiteral("log.csv"));
        const QStringList args{QStringLiteral("poll"),
                               QStringLiteral("--period"),
                               QStringLiteral("0"),
                               QStringLiteral("--samples"),
                               QStringLiteral("2"),
                               QStringLiteral("--csv"),
                               csv};
        QCOMPARE(s.qf7320(args).code, 0);
        QCOMPARE(s.qf7320(args).code, 0);
        const QStringList rows = lines(fileContents(csv));
        QCOMPARE(rows.size(), 5);
        QCOMPARE(rows.count(QStringLiteral("time,station,lux,latency_ms,status")), 1);

        const QString other = s.sim.dir.filePath(QStringLiteral("other.csv"));
        const QByteArray foreign = "date;value\n2024-01-01;5\n";
        QFile file(other);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(foreign);
        file.close();
        const Run refused = s.qf7320({QStringLiteral("poll"), QStringLiteral("--csv"), other});
        QVERIFY2(refused.code == 1 && refused.err.contains("not with this log's header"),
                 refused.what());
        QVERIFY2(refused.out.isEmpty(), refused.what());
        QCOMPARE(fileContents(other), foreign);
    }

    // logrotate: the file moved away and SIGHUP; the rows go on in a new file with its header,
    // and SIGHUP does not end the poll.
    void pollCsvReopensOnHangup() {
        Sensor s;
        QVERIFY2(s.start(), s.sim.log);
        const QString csv = s.sim.dir.filePath(QStringLiteral("log.csv"));
        QProcess poll;
        QVERIFY(s.launch({QStringLiteral("poll"), QStringLiteral("--period"), QStringLiteral("20"),
                          QStringLiteral("--csv"), csv},
                         poll));
        QTRY_VERIFY_WITH_TIMEOUT(lines(fileContents(csv)).size() >= 3, 10000);
        QVERIFY(QFile::rename(csv, csv + QStringLiteral(".1")));
        ::kill(static_cast<pid_t>(poll.processId()), SIGHUP);
        QTRY_VERIFY_WITH_TIMEOUT(lines(fileContents(csv)).size() >= 3, 10000);
        ::kill(static_cast<pid_t>(poll.processId()), SIGTERM);
        QVERIFY(poll.waitForFinished(5000));
        QCOMPARE(poll.exitStatus(), QProcess::NormalExit);
        QCOMPARE(poll.exitCode(), 0);
        for (const QString& path : {csv + QStringLiteral(".1"), csv}) {
            const QStringList rows = lines(fileContents(path));
            QCOMPARE(rows.first(), QStringLiteral("time,station,lux,latency_ms,status"));
            QVERIFY(rows.size() >= 3);
            for (const QString& row : rows.mid(1))
                QVERIFY2(row.endsWith(QStringLiteral(",ok")), qPrintable(row));
        }
    }

    // The wall clock steps back an hour, then forward two (NTP, a manual change) under a poll
    // (libfaketime, with the monotonic clock left alone): the stamps follow the wall clock, the
    // period does not, so the samples neither stop nor bunch.
    void pollKeepsItsPeriodThroughAClockStep() {
        const QStringList found = QDir(QStringLiteral("/usr/lib"))
                                      .entryList({QStringLiteral("*-linux-gnu*")}, QDir::Dirs);
        QString library;
        for (const QString& dir : found)
            if (QFile::exists(QStringLiteral("/usr/lib/%1/faketime/libfaketime.so.1").arg(dir)))
                library = QStringLiteral("/usr/lib/%1/faketime/libfaketime.so.1").arg(dir);
        QVERIFY2(!library.isEmpty(), "libfaketime is missing: scripts/bootstrap installs faketime");

        Sensor s;
        QVERIFY2(s.start(), s.sim.log);
        const QString offset = s.sim.dir.filePath(QStringLiteral("offset"));
        const auto setOffset = [&](const QByteArray& text) {
            QFile file(offset + QStringLiteral(".new"));
            // Replaced whole, so that the clock never reads half a file.
            return file.open(QIODevice::WriteOnly) && file.write(text + '\n') > 0 && file.flush() &&
                   std::rename(QFile::encodeName(file.fileName()).constData(),
                               QFile::encodeName(offset).constData()) == 0;
        };
        QVERIFY(setOffset("+0"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"), library);
        environment.insert(QStringLiteral("FAKETIME_TIMESTAMP_FILE"), offset);
        environment.insert(QStringLiteral("FAKETIME_NO_CACHE"), QStringLiteral("1"));
        environment.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        // The sanitizer's runtime wants to come first; the preloaded clock comes before it.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS")) +
                               QStringLiteral(":verify_asan_link_order=0"));
        QProcess poll;
        poll.setProcessEnvironment(environment);
        constexpr int kSamples = 40;
        QVERIFY(s.launch({QStringLiteral("poll"), QStringLiteral("--period"), QStringLiteral("100"),
                          QStringLiteral("--samples"), QString::number(kSamples),
                          QStringLiteral("--csv"), QStringLiteral("-")},
                         poll));
        QByteArray out;
        QElapsedTimer clock;
        qint64 firstRowMs = -1;
        qint64 lastRowMs = -1;
        int stepped = 0;
        while (poll.state() == QProcess::Running || poll.bytesAvailable()) {
            poll.waitForReadyRead(100);
            out += poll.readAllStandardOutput();
            const qsizetype rows = out.count('\n') - 1;
            if (rows >= 1 && firstRowMs < 0) {
                clock.start();
                firstRowMs = 0;
            }
            if (rows >= kSamples && lastRowMs < 0)
                lastRowMs = clock.elapsed();
            if (rows >= 10 && stepped == 0 && setOffset("-3600"))
                stepped = 1;
            if (rows >= 25 && stepped == 1 && setOffset("+3600"))
                stepped = 2;
            QVERIFY2(clock.isValid() ? clock.elapsed() < 20000 : true, out);
        }
        QCOMPARE(poll.exitCode(), 0);

        const QStringList rows = lines(out).mid(1);
        QCOMPARE(rows.size(), kSamples);
        int back = 0;
        int forward = 0;
        QDateTime previous;
        for (const QString& row : rows) {
            QVERIFY2(row.endsWith(QStringLiteral(",ok")), qPrintable(row));
            const QDateTime time =
                QDateTime::fromString(row.section(QLatin1Char(','), 0, 0), Qt::ISODateWithMs);
            QVERIFY2(time.isValid(), qPrintable(row));
            if (previous.isValid()) {
                const qint64 step = previous.msecsTo(time);
                if (step < -3000'000)
                    ++back;
                else if (step > 6000'000)
                    ++forward;
                else
                    QVERIFY2(step >= 50 && step <= 400, qPrintable(row));
            }
            previous = time;
        }
        QCOMPARE(back, 1);
        QCOMPARE(forward, 1);
        // 39 periods from the first row to the last, on the monotonic clock.
        QVERIFY2(lastRowMs >= 3500 && lastRowMs <= 8000, qPrintable(QString::number(lastRowMs)));
    }

    // A file that can take no more (a file-size limit): said once, the poll goes on, the
    // summary counts the rows lost, and the file holds only whole rows.
    void pollCsvWriteFails() {
        Sensor s;
        QVERIFY2(s.start(), s.sim.log);
        const QString csv = s.sim.dir.filePath(QStringLiteral("log.csv"));
        QProcess poll;
        poll.setChildProcessModifier([] {
            const struct rlimit limit { 300, 300 };
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        QVERIFY(s.launch({QStringLiteral("poll"), QStringLiteral("--period"), QStringLiteral("10"),
                          QStringLiteral("--csv"), csv},
                         poll));
        QByteArray out;
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT((err += poll.readAllStandardError()).contains("cannot write"),
                                 10000);
        const qsizetype before = (out += poll.readAllStandardOutput()).count('\n');
        QTRY_VERIFY_WITH_TIMEOUT((out += poll.readAllStandardOutput()).count('\n') >= before + 3,
                                 10000);
        ::kill(static_cast<pid_t>(poll.processId()), SIGTERM);
        QVERIFY(poll.waitForFinished(5000));
        err += poll.readAllStandardError();
        QCOMPARE(poll.exitStatus(), QProcess::NormalExit);
        QCOMPARE(poll.exitCode(), 0);
        QCOMPARE(err.count("cannot write"), 1);
        QVERIFY2(err.contains("File too large") && err.contains("polling goes on"), err);
        QVERIFY2(QString::fromUtf8(err).contains(
                     QRegularExpression(QStringLiteral("\\n\\d+ rows could not be written to "))),
                 err);
        const QByteArray content = fileContents(csv);
        QVERIFY(content.size() <= 300 && content.endsWith('\n'));
        for (const QString& row : lines(content).mid(1))
            QCOMPARE(row.split(QLatin1Char(',')).size(), 5);
    }

    // Without --port, qf7320 talks to what the window saved in comm.set beside it.
    void commSetBesideTheProgram() {
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("qf7320"));
        QVERIFY(QFile::copy(kProgram, program));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));

        const Run nothing = run({QStringLiteral("read")}, program);
        QCOMPARE(nothing.code, 1);
        QVERIFY2(nothing.err.contains("give --port"), nothing.what());

        SimProcess sim;
        QVERIFY2(sim.startAt(dir.filePath(QStringLiteral("COM1")),
                             {QStringLiteral("--baud"), QStringLiteral("19200"),
                              QStringLiteral("--strict-baud"), QStringLiteral("--lux"),
                              QStringLiteral("3210")}),
                 sim.log);
        QFile settings(dir.filePath(QStringLiteral("comm.set")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("1,19200\r\n");
        settings.close();

        const Run saved = run({QStringLiteral("read"), QStringLiteral("--json")}, program);
        QVERIFY2(saved.code == 0, saved.what());
        QCOMPARE(saved.object().value(QStringLiteral("port")).toString(), QStringLiteral("COM1"));
        QCOMPARE(saved.object().value(QStringLiteral("baud")).toInt(), 19200);
        QCOMPARE(saved.object().value(QStringLiteral("lux")).toInt(), 3210);

        // --port COM1 is the same entry; --baud overrides the stored rate.
        QCOMPARE(
            run({QStringLiteral("-p"), QStringLiteral("COM1"), QStringLiteral("read")}, program)
                .out,
            QByteArray("3210 lx\n"));
        QCOMPARE(run({QStringLiteral("-b"), QStringLiteral("9600"), QStringLiteral("read"),
                      QStringLiteral("--timeout"), QStringLiteral("50")},
                     program)
                     .code,
                 3);
    }

    // An independent Modbus server: read and get work, and a write it refuses is reported as
    // the exception it is. Its plain register map also lets an address change be acknowledged
    // without the server moving: the check at the new address catches that.
    void againstLibmodbus() {
        ModbusServer server(8);
        QVERIFY(!server.slaveName.isEmpty());
        const std::uint16_t values[] = {1234, 2512, 4500, 12345, 0xFC18, 700, 4000, 20000};
        for (int i = 0; i < 8; ++i)
            server.set(i, values[i]);
        const QStringList port{QStringLiteral("--port"), server.slaveName};

        QCOMPARE(run(port + QStringList{QStringLiteral("read")}).out, QByteArray("12340 lx\n"));
        QCOMPARE(lines(run(port + QStringList{QStringLiteral("get")}).out),
                 (QStringList{QStringLiteral("scale 1.2345"), QStringLiteral("offset -1000"),
                              QStringLiteral("da4 700"), QStringLiteral("da20 4000"),
                              QStringLiteral("range 20000")}));
        const Run refused =
            run(port + QStringList{QStringLiteral("set"), QStringLiteral("scale"),
                                   QStringLiteral("1.5"), QStringLiteral("--json")});
        QVERIFY2(refused.code == 5, refused.what());
        QVERIFY2(refused.err.contains("station 1 refused the write of scale (register 0x0A03): "
                                      "exception 02 (illegal data address)"),
                 refused.what());
        QCOMPARE(refused.object().value(QStringLiteral("exception")).toInt(), 2);
        QCOMPARE(refused.object().value(QStringLiteral("status")).toString(),
                 QStringLiteral("exception"));
    }

    void addressChangeNotFollowedByTheSensor() {
        ModbusServer server;
        QVERIFY(!server.slaveName.isEmpty());
        const Run r =
            run({QStringLiteral("--port"), server.slaveName, QStringLiteral("address"),
                 QStringLiteral("--set"), QStringLiteral("9"), QStringLiteral("--timeout"),
                 QStringLiteral("100"), QStringLiteral("--json")});
        QVERIFY2(r.code == 6, r.what());
        QVERIFY2(
            r.err.contains("station 1 acknowledged the change to 9, but no reply from station 9"),
            r.what());
        QCOMPARE(server.get(0x0B00), std::uint16_t(9));
        QCOMPARE(r.object().value(QStringLiteral("verified")).toBool(true), false);
    }

    // COMn links for a window in another directory: made to a serial device, kept unless
    // replaced with --force, refused for what is not a serial device, listed, and removed.
    void portsAndLink() {
        SimProcess sim;
        QVERIFY2(sim.start(), sim.log);
        QTemporaryDir window;
        const QString dir = window.path();
        const QString com3 = QDir(dir).filePath(QStringLiteral("COM3"));
        auto link = [&](const QStringList& args) {
            return run(QStringList{QStringLiteral("link")} + args +
                       QStringList{QStringLiteral("--dir"), dir});
        };

        const Run made = link({QStringLiteral("COM3"), sim.device});
        QVERIFY2(made.code == 0, made.what());
        QCOMPARE(QFileInfo(com3).symLinkTarget(), sim.device);

        const Run again = link({QStringLiteral("COM3"), sim.device});
        QVERIFY2(again.code == 1 && again.err.contains("--force"), again.what());
        const Run forced = link({QStringLiteral("COM3"), sim.device, QStringLiteral("--force")});
        QVERIFY2(forced.code == 0, forced.what());

        const Run notSerial = link({QStringLiteral("COM4"), QStringLiteral("/dev/null")});
        QVERIFY2(notSerial.code == 1 && !notSerial.err.isEmpty(), notSerial.what());
        QVERIFY(!QFileInfo(QDir(dir).filePath(QStringLiteral("COM4"))).isSymLink());
        const Run badName = link({QStringLiteral("COMX"), sim.device});
        QVERIFY2(badName.code == 1, badName.what());

        const Run ports =
            run({QStringLiteral("ports"), QStringLiteral("--dir"), dir, QStringLiteral("--json")});
        QVERIFY2(ports.code == 0, ports.what());
        int comLines = 0;
        for (const QJsonObject& object : ports.objects()) {
            if (object.value(QStringLiteral("kind")).toString() != QLatin1String("com"))
                continue;
            ++comLines;
            if (object.value(QStringLiteral("port")).toString() == QLatin1String("COM3")) {
                QCOMPARE(object.value(QStringLiteral("state")).toString(),
                         QStringLiteral("present"));
                QCOMPARE(object.value(QStringLiteral("link_target")).toString(), sim.device);
            }
        }
        QCOMPARE(comLines, 16);

        const Run removed = link({QStringLiteral("COM3"), QStringLiteral("--remove")});
        QVERIFY2(removed.code == 0, removed.what());
        QVERIFY(!QFileInfo(com3).isSymLink());
        QVERIFY(QFileInfo::exists(sim.device));
        const Run nothing = link({QStringLiteral("COM3"), QStringLiteral("--remove")});
        QVERIFY2(nothing.code == 1, nothing.what());

        const Run noDir = run({QStringLiteral("ports"), QStringLiteral("--dir"),
                               QDir(dir).filePath(QStringLiteral("none"))});
        QVERIFY2(noDir.code == 1, noDir.what());
    }

    // A program folder that cannot be written (a system-wide install): link makes COMn in the
    // user's folder ($XDG_CONFIG_HOME/qf7320), ports names that folder before the program's and
    // finds COMn there, and -p COMn opens it. /proc stands for such a folder through --dir, for
    // every user, root included; the installed case itself runs qf7320 from its own folder
    // mounted read-only (a private mount namespace, where unshare allows one). A folder that
    // can be written keeps its COMn beside it and never looks at the user's.
    void comPortsInTheUserFolder() {
        SimProcess sim;
        QVERIFY2(sim.start(), sim.log);
        QTemporaryDir config;
        const QString userFolder = config.filePath(QStringLiteral("qf7320"));
        const QString com3 = QDir(userFolder).filePath(QStringLiteral("COM3"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        const QString binDir = QFileInfo(kProgram).absolutePath();
        // readOnly: qf7320 with its folder mounted read-only; the wrapper exits with 97 when the
        // mount cannot be made.
        auto qf7320 = [&](const QStringList& args, bool readOnly = false) {
            if (!readOnly)
                return runProgram(kProgram, args, 30000, environment);
            return runProgram(QStringLiteral("unshare"),
                              QStringList{QStringLiteral("-rm"), QStringLiteral("sh"),
                                          QStringLiteral("-c"),
                                          QStringLiteral("mount --bind \"$0\" \"$0\" && mount -o "
                                                         "remount,bind,ro \"$0\" || exit 97; "
                                                         "exec \"$@\""),
                                          binDir, kProgram} +
                                  args,
                              30000, environment);
        };
        const QString header = QStringLiteral("The window's ports (in %1, then %2):");
        auto com3Line = [](const Run& ports) {
            return lines(ports.out).filter(QRegularExpression(QStringLiteral("^COM3 "))).value(0);
        };

        const Run made = qf7320({QStringLiteral("link"), QStringLiteral("COM3"), sim.device,
                                 QStringLiteral("--dir"), QStringLiteral("/proc")});
        QVERIFY2(made.code == 0, made.what());
        QCOMPARE(QFileInfo(com3).symLinkTarget(), sim.device);
        const Run listed =
            qf7320({QStringLiteral("ports"), QStringLiteral("--dir"), QStringLiteral("/proc")});
        QVERIFY2(listed.code == 0, listed.what());
        QVERIFY2(lines(listed.out).contains(header.arg(userFolder, QStringLiteral("/proc"))),
                 listed.what());
        QVERIFY2(com3Line(listed).contains(sim.device), listed.what());
        const Run json = qf7320({QStringLiteral("ports"), QStringLiteral("--dir"),
                                 QStringLiteral("/proc"), QStringLiteral("--json")});
        QVERIFY2(json.code == 0, json.what());
        int comObjects = 0;
        for (const QJsonObject& object : json.objects()) {
            if (object.value(QStringLiteral("kind")).toString() != QLatin1String("com"))
                continue;
            ++comObjects;
            QCOMPARE(object.value(QStringLiteral("folder")).toString(), userFolder);
            if (object.value(QStringLiteral("port")).toString() == QLatin1String("COM3")) {
                QCOMPARE(object.value(QStringLiteral("entry")).toString(), com3);
                QCOMPARE(object.value(QStringLiteral("state")).toString(),
                         QStringLiteral("present"));
            }
        }
        QCOMPARE(comObjects, 16);

        // A writable folder: its own COMn only, and the header as it always was.
        QTemporaryDir portable;
        const Run own = qf7320({QStringLiteral("ports"), QStringLiteral("--dir"), portable.path()});
        QVERIFY2(own.code == 0, own.what());
        QVERIFY2(lines(own.out).contains(
                     QStringLiteral("The window's ports (in %1):").arg(portable.path())),
                 own.what());
        QVERIFY2(!com3Line(own).contains(sim.device), own.what());
        const Run ownJson = qf7320({QStringLiteral("ports"), QStringLiteral("--dir"),
                                    portable.path(), QStringLiteral("--json")});
        QCOMPARE(ownJson.objects().last().value(QStringLiteral("folder")).toString(),
                 portable.path());

        const Run removed =
            qf7320({QStringLiteral("link"), QStringLiteral("COM3"), QStringLiteral("--remove"),
                    QStringLiteral("--dir"), QStringLiteral("/proc")});
        QVERIFY2(removed.code == 0, removed.what());
        QVERIFY(!QFileInfo(com3).isSymLink());

        // Installed read-only: no --dir, qf7320's own folder cannot be written.
        const Run version = qf7320({QStringLiteral("--version")}, true);
        if (version.code != 0)
            QSKIP(qPrintable(QStringLiteral("no read-only mount here (unshare -rm): ") +
                             QString::fromUtf8(version.what())));
        const Run linked =
            qf7320({QStringLiteral("link"), QStringLiteral("COM3"), sim.device}, true);
        QVERIFY2(linked.code == 0, linked.what());
        QCOMPARE(QFileInfo(com3).symLinkTarget(), sim.device);
        QVERIFY(!QFileInfo::exists(QDir(binDir).filePath(QStringLiteral("COM3"))));
        const Run installed = qf7320({QStringLiteral("ports")}, true);
        QVERIFY2(installed.code == 0, installed.what());
        QVERIFY2(lines(installed.out).contains(header.arg(userFolder, binDir)), installed.what());
        QVERIFY2(com3Line(installed).contains(sim.device), installed.what());
        const Run read = qf7320({QStringLiteral("-p"), QStringLiteral("COM3"),
                                 QStringLiteral("read"), QStringLiteral("--json")},
                                true);
        QVERIFY2(read.code == 0, read.what());
        QCOMPARE(read.object().value(QStringLiteral("port")).toString(), QStringLiteral("COM3"));
        QVERIFY2(
            qf7320({QStringLiteral("link"), QStringLiteral("COM3"), QStringLiteral("--remove")},
                   true)
                    .code == 0,
            "remove");
        QVERIFY(!QFileInfo(com3).isSymLink());
    }

    void help_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("expected");
        const QStringList overview{"usage: qf7320 COMMAND",
                                   "read ",
                                   "poll ",
                                   "get ",
                                   "set ",
                                   "calibrate ",
                                   "apply ",
                                   "diff ",
                                   "address ",
                                   "scan ",
                                   "ports ",
                                   "link ",
                                   "plot ",
                                   "--port PORT",
                                   "--version",
                                   "--json",
                                   "-v, --trace",
                                   "Exit status:",
                                   "  6  verification failed",
                                   "Examples:"};
        QTest::newRow("--help") << QStringList{"--help"} << overview;
        QTest::newRow("help") << QStringList{"help"} << overview;
        for (const char* command : {"read", "poll", "get", "set", "calibrate", "apply", "diff",
                                    "address", "scan", "ports", "link", "plot"}) {
            const QStringList expected{
                QStringLiteral("usage: qf7320 %1").arg(QLatin1String(command)),
                QStringLiteral("Example"), QStringLiteral("  qf7320 "),
                QStringLiteral("Exit status:"), QStringLiteral("--station N")};
            QTest::newRow(qPrintable(QStringLiteral("help %1").arg(QLatin1String(command))))
                << QStringList{"help", command} << expected;
            QTest::newRow(qPrintable(QStringLiteral("%1 --help").arg(QLatin1String(command))))
                << QStringList{command, "--help"} << expected;
        }
        QTest::newRow("poll's options")
            << QStringList{"help", "poll"}
            << QStringList{"--period MS", "--samples N", "--duration SECONDS", "--csv FILE|-"};
        QTest::newRow("scan's defaults")
            << QStringList{"help", "scan"}
            << QStringList{"4800,9600,14400,19200", "(default 50;", "(default 0)"};
    }
    void help() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, expected);
        const Run r = run(args);
        QCOMPARE(r.code, 0);
        QVERIFY(r.err.isEmpty());
        for (const QString& text : expected)
            QVERIFY2(QString::fromUtf8(r.out).contains(text),
                     qPrintable(text + QLatin1Char('\n') + r.out));
    }

    // The name and the version the window shows in its caption.
    void version() {
        const Run r = run({QStringLiteral("--version")});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QByteArray("qf7320 " QF7320_VERSION "\n"));
        QVERIFY(r.err.isEmpty());
    }

    void helpForAnUnknownCommand() {
        const Run r = run({QStringLiteral("help"), QStringLiteral("status")});
        QCOMPARE(r.code, 1);
        QVERIFY(r.err.contains("no help for 'status'"));
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
