// The technician's bench: qf7320 calibrate against the simulated sensor playing one that needs
// calibrating (its true light, its scale factor and offset off, noise, firmware that scales
// otherwise), and apply and diff carrying one sensor's parameters to several, against the
// simulator and a libmodbus server. The real program is run as a process and judged by its exit
// status, its output, its log and what the sensor holds afterwards.

#include "tests/support/cliprocess.h"
#include "tests/support/files.h"
#include "tests/support/modbusserver.h"
#include "tests/support/simprocess.h"
#include "tests/support/simsensor.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// Drives the qf7320 command line as a child process against simulated and libmodbus-served
// sensors, and checks calibrate, apply and diff by exit status, standard output and error, the
// JSON records, the simulator's log and what a later get or the server's registers hold. Each test
// starts its own simulator in a temporary directory of its own (through Bench or SimProcess) or a
// ModbusServer, so no state passes between tests. Data-driven slots pair a _data table with a body
// that fetches its columns in the same order.
const QString kProgram = QStringLiteral(QF_CLI_PATH);

using Run = ProgramRun;

// Runs qf7320 with exactly these arguments, no --port added, for tests that point it at a link or
// server other than a Bench's; it allows 60 s, like Bench.
Run run(const QStringList& args) {
    return runProgram(kProgram, args, 60000);
}

// A calibration takes several passes: one run may take up to a minute.
struct Bench : SimulatedSensor {
    // A calibration rereads the light for every pass, and the not-converged rows make three passes
    // plus a put-back, so the 30 s default of SimulatedSensor may not suffice.
    Bench() { timeoutMs = 60000; }
};

} // namespace

// Every slot starts fresh processes, and a failure message carries the simulator's log or the
// run's output, so a failing row can be diagnosed from the test output alone.
class TestBench : public QObject {
    Q_OBJECT
private slots:
    // Each sensor the simulator plays, calibrated with --json and --log: the outcome, the
    // passes it took, the record in the log, and what the sensor holds afterwards (read back
    // with get, which tells whether anything was written).
    void calibrate_data() {
        // Columns are fetched in calibrate() by these names and types; a row must stream exactly
        // one value for each, in this order.
        QTest::addColumn<QStringList>("sim");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("passes");
        QTest::addColumn<QStringList>("holds"); // get's first two lines afterwards
        QTest::addColumn<QString>("message");   // on standard error; none when empty
        QTest::addColumn<QString>("restored");  // not-converged: "verified" or "failed"
        // True light 10000 lx, read 8 % high: 10000 × 1.08 = 10800 lx, which a scale of 1.0000
        // brings back to the reference.
        const QStringList highBy8{"--lux", "10000", "--scale", "1.08"};
        // The same sensor with an offset of 2000 lx, added after or before the scale, by
        // firmware that counts its offset in steps of the reading (10 lx) or in lx.
        const QStringList offsetAfter{"--lux", "10000", "--scale", "1.08", "--offset", "200"};
        // 2000 lx given directly; it matches offsetAfter's 200 steps of 10 lx, so both rows expect
        // the same scale.
        const QStringList offsetAfterInLux{"--lux",    "10000", "--scale",    "1.08",
                                           "--offset", "2000",  "--offset-lx"};
        const QStringList offsetFirst{"--lux",    "10000", "--scale",       "1.08",
                                      "--offset", "200",   "--offset-first"};
        const QStringList offsetFirstInLux{"--lux",    "10000", "--scale",     "1.08",
                                           "--offset", "2000",  "--offset-lx", "--offset-first"};
        // One pass suffices because the reading is proportional to the scale: 1.08 × 10000 / 10800
        // = 1.0000.
        QTest::newRow("8 % high, within 1 % in one pass")
            << highBy8 << QStringList{"--reference", "10000"} << 0 << "calibrated" << 1
            << QStringList{"scale 1.0000", "offset 0"} << ""
            << "";
        // Needing 10000 × s + 2000 = 10000 gives s = 0.8; a first pass that takes the reading as
        // proportional misses, so a second one is needed, and the row expects 0.7998.
        QTest::newRow("an offset in steps added after the scale: the second pass learns it")
            << offsetAfter << QStringList{"--reference", "10000"} << 0 << "calibrated" << 2
            << QStringList{"scale 0.7998", "offset 200"} << ""
            << "";
        QTest::newRow("an offset in lx added after the scale: the same")
            << offsetAfterInLux << QStringList{"--reference", "10000"} << 0 << "calibrated" << 2
            << QStringList{"scale 0.7998", "offset 2000"} << ""
            << "";
        // With the offset applied first, (10000 + 2000) × s = 10000 gives s = 10000 / 12000 =
        // 0.8333, reachable in one proportional pass.
        QTest::newRow("an offset in steps added before the scale")
            << offsetFirst << QStringList{"--reference", "10000"} << 0 << "calibrated" << 1
            << QStringList{"scale 0.8333", "offset 200"} << ""
            << "";
        QTest::newRow("an offset in lx added before the scale")
            << offsetFirstInLux << QStringList{"--reference", "10000"} << 0 << "calibrated" << 1
            << QStringList{"scale 0.8333", "offset 2000"} << ""
            << "";
        // Within 0 % of 10005 lx, which a reading in steps of 10 lx never is: after three
        // passes the scale factor read at the start is written back.
        QTest::newRow("no convergence: said with the figures, and the old scale put back")
            << highBy8 << QStringList{"--reference", "10005", "--tolerance", "0"} << 6
            << "not-converged" << 3 << QStringList{"scale 1.0800", "offset 0"}
            << "station 1 did not come within 0 % of 10005 lx in 3 passes: it reads 10000 lx, "
               "-5 lx (-0.05 %), with scale 1.0003 (before: 10800 lx with scale 1.0800). Put "
               "back as it was: scale 1.0800 (verified)"
            << "verified";
        // The write that puts it back is the 16th request (2 samples a round), which the
        // sensor takes but does not answer.
        QTest::newRow("no convergence, and putting it back fails too: both figures said")
            << (highBy8 + QStringList{"--fault", "silent", "--fault-every", "16"})
            << QStringList{"--reference", "10005",     "--tolerance", "0",         "--samples",
                           "2",           "--retries", "0",           "--timeout", "100"}
            << 6 << "not-converged" << 3 << QStringList{"scale 1.0800", "offset 0"}
            << "Putting scale 1.0800 back failed too: no reply from station 1 to the write of "
               "scale (register 0x0A03) after 1 attempt of 100 ms. Station 1 holds scale 1.0003 "
               "from the last pass, or 1.0800 as before calibrate"
            << "failed";
        // Noise of 5 makes the ten samples disagree, so the steadiness check refuses before any
        // pass; the row expects exit 7 and scale 1.0800 still held.
        QTest::newRow("unsteady light refused, nothing written")
            << QStringList{"--lux", "10000", "--scale", "1.08", "--noise", "5"}
            << QStringList{"--reference", "10000"} << 7 << "unsteady" << 0
            << QStringList{"scale 1.0800", "offset 0"}
            << "the light is not steady: 10 samples of station 1 from "
            << "";
        // Every 4th request goes unanswered and no retries are allowed, so one of the ten samples
        // fails; a failed sample counts as unsteady light, not as a communication error.
        QTest::newRow("a failed sample refused, nothing written")
            << QStringList{"--lux",   "10000",  "--scale",       "1.08",
                           "--fault", "silent", "--fault-every", "4"}
            << QStringList{"--reference", "10000", "--retries", "0", "--timeout", "100"} << 7
            << "unsteady" << 0 << QStringList{"scale 1.0800", "offset 0"}
            << "a sample failed, so the light cannot be taken as steady: no reply from station 1 "
               "to sample 3 of 10 (the read of register 0)"
            << "";
        // The sensor reads 10000 lx at scale 1.0000, so matching 100000 lx needs 100000 / 10000 =
        // 10.0000, above the upper bound of 6.0000 named in the message.
        QTest::newRow("a scale factor out of range refused with its figure")
            << QStringList{"--lux", "10000"} << QStringList{"--reference", "100000"} << 7
            << "out-of-range" << 0 << QStringList{"scale 1.0000", "offset 0"}
            << "the scale factor would be 10.0000, outside 0.2000 to 6.0000"
            << "";
        // --dry-run computes and reports but makes no pass, so passes is 0 and the sensor keeps
        // 1.0800.
        QTest::newRow("dry run writes nothing")
            << highBy8 << QStringList{"--reference", "10000", "--dry-run"} << 0 << "dry-run" << 0
            << QStringList{"scale 1.0800", "offset 0"} << ""
            << "";
        // Covered, each reading 80 lx: an offset in steps is right at the first pass; one in lx
        // moves the reading a tenth as far, which the passes after it learn.
        QTest::newRow("covered: the dark reading brought to 0")
            << QStringList{"--lux", "50", "--offset", "3"} << QStringList{"--zero"} << 0 << "zeroed"
            << 1 << QStringList{"scale 1.0000", "offset -5"} << ""
            << "";
        // A true 50 lx plus 30 lx reads 80 lx; the row expects three passes, ending at offset -57.
        QTest::newRow("covered, an offset in lx: within three passes")
            << QStringList{"--lux", "50", "--offset", "30", "--offset-lx"} << QStringList{"--zero"}
            << 0 << "zeroed" << 3 << QStringList{"scale 1.0000", "offset -57"} << ""
            << "";
        // Zero light with 100 lx added before a scale of 0.8 reads 100 × 0.8 = 80 lx, the same
        // dark reading as the rows above, but through the scale.
        QTest::newRow("covered, an offset in lx added before a scale of 0.8")
            << QStringList{"--lux",       "0",       "--offset", "100",
                           "--offset-lx", "--scale", "0.8",      "--offset-first"}
            << QStringList{"--zero"} << 0 << "zeroed" << 3
            << QStringList{"scale 0.8000", "offset 13"} << ""
            << "";
    }
    // Checks each calibrate_data row: exit code, outcome, pass count, standard error, the --log
    // record, the before and after figures, the put-back record, and afterwards what get reads
    // from the sensor.
    void calibrate() {
        QFETCH(QStringList, sim);
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, outcome);
        QFETCH(int, passes);
        QFETCH(QStringList, holds);
        QFETCH(QString, message);
        QFETCH(QString, restored);
        Bench bench;
        // The simulator's log is the failure message, so a start that never printed "ready on"
        // shows why.
        QVERIFY2(bench.start(sim), bench.sim.log);
        // The calibration log lives in the simulator's temporary directory, so it is removed with
        // the Bench and never collides with another run.
        const QString log = bench.file(QStringLiteral("calibration.jsonl"));

        // --period 10 keeps the sampling fast; --json makes standard output one record that
        // object() parses, and --log appends the same record to the file.
        const Run r =
            bench.qf7320(QStringList{QStringLiteral("calibrate")} + args +
                         QStringList{QStringLiteral("--period"), QStringLiteral("10"),
                                     QStringLiteral("--json"), QStringLiteral("--log"), log});
        // r.what() carries the run's exit status and output, so a wrong code shows what the
        // program said.
        QVERIFY2(r.code == code, r.what());
        const QJsonObject object = r.object();
        // An empty object means standard output held no parseable JSON record, which would make
        // every later check pass or fail misleadingly.
        QVERIFY2(!object.isEmpty(), r.what());
        QCOMPARE(object.value(QStringLiteral("outcome")).toString(), outcome);
        // Each pass is one array element, so the count equals the number of times a new scale or
        // offset was written.
        QCOMPARE(object.value(QStringLiteral("passes")).toArray().size(), passes);
        // Rows with an empty message expect a silent standard error; otherwise only containment is
        // checked, so the program may add text around the expected sentence.
        if (message.isEmpty())
            QVERIFY2(r.err.isEmpty(), r.what());
        else
            QVERIFY2(QString::fromUtf8(r.err).contains(message), r.what());
        // The log holds the same record, one line.
        QCOMPARE(fileContents(log), r.out);

        // A missing key yields an empty object, whose values read as 0 and empty arrays, making
        // the checks below fail visibly rather than crash.
        const QJsonObject before = object.value(QStringLiteral("before")).toObject();
        const QJsonObject after = object.value(QStringLiteral("after")).toObject();
        // A calibrated outcome must end within the default 1 % tolerance, measured over the ten
        // default samples.
        if (outcome == QLatin1String("calibrated")) {
            QVERIFY2(std::abs(after.value(QStringLiteral("error_pct")).toDouble()) <= 1.0, r.out);
            QCOMPARE(after.value(QStringLiteral("lux")).toArray().size(), 10);
        }
        // The before mean of 80 lx holds for every --zero row, since each was set up to read 80 lx
        // in the dark.
        if (outcome == QLatin1String("zeroed")) {
            // Within the tolerance of --zero: one step of the reading.
            QCOMPARE(before.value(QStringLiteral("mean")).toDouble(), 80.0);
            QVERIFY2(after.value(QStringLiteral("mean")).toDouble() <= 10.0, r.out);
        }
        // With no pass made, the simulator's log must show no write at all, not merely an
        // unchanged value.
        if (passes == 0)
            QVERIFY2(!bench.log().contains("wrote"), bench.sim.log);
        // What became of the value read at the start, in the record as on standard error.
        const QJsonValue putBack = object.value(QStringLiteral("restored"));
        QCOMPARE(putBack.isObject(), !restored.isEmpty());
        if (putBack.isObject()) {
            // The exact comparison works because the record carries the figure read at the start,
            // printed with four decimals as 1.0800.
            QCOMPARE(putBack[QStringLiteral("scale")].toDouble(), 1.08);
            QCOMPARE(putBack[QStringLiteral("verified")].toBool(),
                     restored == QLatin1String("verified"));
        }

        // A fresh get, a separate run, reads what the sensor really holds rather than what
        // calibrate reported.
        const Run get = bench.qf7320({QStringLiteral("get")});
        QVERIFY2(get.code == 0, get.what());
        // Only the first two lines, scale and offset, are compared; get prints further parameters
        // after them.
        QCOMPARE(get.lines().mid(0, 2), holds);
    }

    // What the technician reads: the present values, before, each pass, the result.
    void calibrateShowsBeforeAndAfter() {
        // Text output instead of JSON: the lines must match exactly, so any change in wording,
        // rounding or sign formatting fails here.
        Bench bench;
        QVERIFY2(bench.start({QStringLiteral("--lux"), QStringLiteral("10000"),
                              QStringLiteral("--scale"), QStringLiteral("1.08")}),
                 bench.sim.log);
        // Four samples rather than the default ten keep the run short; the sample ranges in the
        // expected lines show all four equal.
        const Run r =
            bench.qf7320({QStringLiteral("calibrate"), QStringLiteral("--reference"),
                          QStringLiteral("10000"), QStringLiteral("--samples"), QStringLiteral("4"),
                          QStringLiteral("--period"), QStringLiteral("10")});
        QVERIFY2(r.code == 0, r.what());
        // One header, the before figure, one line per pass and the summary; with one pass the list
        // has exactly four lines.
        QCOMPARE(r.lines(), (QStringList{
                                QStringLiteral("station 1: scale 1.0800, offset 0; reference "
                                               "10000 lx"),
                                QStringLiteral("before: 10800 lx (4 samples 10800-10800), error "
                                               "+800 lx (+8.00 %)"),
                                QStringLiteral("pass 1: scale 1.0800 -> 1.0000 (verified); 10000 "
                                               "lx (4 samples 10000-10000), error +0 lx (+0.00 %)"),
                                QStringLiteral("calibrated: error +8.00 % -> +0.00 % (at most 1 "
                                               "%), scale 1.0800 -> 1.0000"),
                            }));
        QVERIFY2(r.err.isEmpty(), r.what());
    }

    // A calibration that does not converge says each pass and the value it puts back.
    void calibrateShowsWhatItPutsBack() {
        // Same sensor as above, but a reference of 10005 lx with tolerance 0 can never be met,
        // since readings come in steps of 10 lx.
        Bench bench;
        QVERIFY2(bench.start({QStringLiteral("--lux"), QStringLiteral("10000"),
                              QStringLiteral("--scale"), QStringLiteral("1.08")}),
                 bench.sim.log);
        const Run r = bench.qf7320(
            {QStringLiteral("calibrate"), QStringLiteral("--reference"), QStringLiteral("10005"),
             QStringLiteral("--tolerance"), QStringLiteral("0"), QStringLiteral("--samples"),
             QStringLiteral("2"), QStringLiteral("--period"), QStringLiteral("10")});
        // Exit 6 is what the not-converged row of calibrate_data also expects.
        QVERIFY2(r.code == 6, r.what());
        // The first two lines are header and before, already covered by
        // calibrateShowsBeforeAndAfter; the passes show the scale swinging around 1.0000 while the
        // reading alternates between 10010 and 10000 lx.
        QCOMPARE(r.lines().mid(2),
                 (QStringList{
                     QStringLiteral("pass 1: scale 1.0800 -> 1.0005 (verified); 10010 lx (2 "
                                    "samples 10010-10010), error +5 lx (+0.05 %)"),
                     QStringLiteral("pass 2: scale 1.0005 -> 1.0000 (verified); 10000 lx (2 "
                                    "samples 10000-10000), error -5 lx (-0.05 %)"),
                     QStringLiteral("pass 3: scale 1.0000 -> 1.0003 (verified); 10000 lx (2 "
                                    "samples 10000-10000), error -5 lx (-0.05 %)"),
                     QStringLiteral("put back: scale 1.0003 -> 1.0800 (verified)"),
                 }));
        // endsWith pins the advice as the very last text on standard error, after the figures.
        QVERIFY2(r.err.endsWith("Put back as it was: scale 1.0800 (verified). Try again in steady "
                                "light, or set scale by hand (qf7320 set)\n"),
                 r.what());
    }

    // Bad usage and bad files are refused before anything reaches the line.
    void refusedBeforeSending_data() {
        // FILE in args and message is replaced by the written file's path before the run, so the
        // expected text can name the path without knowing the temporary directory.
        QTest::addColumn<QStringList>("args"); // with a file, FILE stands for its path
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("message");
        // Each row's message is matched by containment against standard error; the body also
        // requires exit 1, empty standard output and no request at the simulator.
        QTest::newRow("calibrate without a reference")
            << QStringList{"calibrate"} << QByteArray()
            << "calibrate needs --reference LUX, what the reference meter beside the sensor "
               "reads, or --zero";
        QTest::newRow("calibrate with both")
            << QStringList{"calibrate", "--reference", "100", "--zero"} << QByteArray()
            << "give --reference LUX or --zero, not both";
        QTest::newRow("a reference of 0") << QStringList{"calibrate", "--reference", "0"}
                                          << QByteArray() << "--reference 0 is not an illuminance";
        QTest::newRow("--steady above 100")
            << QStringList{"calibrate", "--reference", "100", "--steady", "101"} << QByteArray()
            << "--steady 101 is not a percentage: 0-100";
        QTest::newRow("no samples")
            << QStringList{"calibrate", "--reference", "100", "--samples", "0"} << QByteArray()
            << "--samples 0 is not a count of samples: 1-1000";
        // The log path is checked at start-up, so an unwritable log refuses the whole run rather
        // than losing a record after the sensor was changed.
        QTest::newRow("a log that cannot be written")
            << QStringList{"calibrate", "--reference", "100", "--log", "/nonexistent/log.jsonl"}
            << QByteArray() << "cannot append to --log /nonexistent/log.jsonl";
        QTest::newRow("apply without a file")
            << QStringList{"apply"} << QByteArray() << "apply needs one FILE";
        QTest::newRow("a file that is not there")
            << QStringList{"apply", "/nonexistent/settings.json"} << QByteArray()
            << "cannot read /nonexistent/settings.json";
        QTest::newRow("an unknown field")
            << QStringList{"apply", "FILE"} << QByteArray(R"({"scale":1.0,"gain":2})")
            << "has a field 'gain', which is no parameter";
        // diff validates the file just as apply does: the range check names the parameter, the
        // value and the file.
        QTest::newRow("a value outside its range")
            << QStringList{"diff", "FILE"} << QByteArray(R"({"scale":1.0,"da4":900})")
            << "da4 900 in FILE is outside 650 to 800";
        QTest::newRow("a value that is no number")
            << QStringList{"apply", "FILE"} << QByteArray(R"({"offset":"-12"})")
            << "offset in FILE is \"-12\", not a number";
        // Plain get output is recognised and refused with a hint to use --json.
        QTest::newRow("get's text instead of its JSON")
            << QStringList{"apply", "FILE"} << QByteArray("scale 1.0000\noffset 0\n")
            << "FILE is not what 'qf7320 get --json' prints";
        QTest::newRow("JSON but no object")
            << QStringList{"apply", "FILE"} << QByteArray("[1.0,0]") << "it is JSON, but no object";
        // Two JSON lines, as get --json prints for several stations, are refused; apply takes one
        // object.
        QTest::newRow("several stations' objects")
            << QStringList{"apply", "FILE"}
            << QByteArray("{\"station\":1,\"scale\":1.0}\n{\"station\":2,\"scale\":1.1}\n")
            << "it holds 2 objects, one a line";
        QTest::newRow("no parameter at all")
            << QStringList{"diff", "FILE"} << QByteArray(R"({"station":1,"status":"timeout"})")
            << "gives none of the parameters";
    }
    // Runs each refused usage against a live simulator, so that any request sent before the
    // refusal would show in its log.
    void refusedBeforeSending() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, file);
        QFETCH(QString, message);
        Bench bench;
        QVERIFY2(bench.start({}), bench.sim.log);
        const QString path = bench.file(QStringLiteral("settings.json"));
        // Rows with no file content write nothing and leave FILE unreplaced; their arguments name
        // either no file or a path that does not exist.
        if (!file.isEmpty()) {
            QVERIFY(writeFile(path, file));
            args.replaceInStrings(QStringLiteral("FILE"), path);
            message.replace(QStringLiteral("FILE"), path);
        }
        const Run r = bench.qf7320(args);
        QVERIFY2(r.code == 1, r.what());
        QVERIFY2(QString::fromUtf8(r.err).contains(message), r.what());
        QVERIFY2(r.out.isEmpty(), r.what());
        // The simulator logs each received request with " rx "; none may appear, proving the
        // refusal came before any traffic.
        QVERIFY2(!bench.log().contains(" rx "), bench.sim.log);
    }

    // One sensor's parameters, as get --json printed them, carried to three on one bus, the
    // second of which does not keep what it acknowledges; then compared.
    void applyToThreeStationsOneFailing() {
        // A separate simulator in its own directory plays the golden sensor, so reading its
        // settings cannot disturb the bench under test.
        SimProcess golden;
        QVERIFY2(golden.start({QStringLiteral("--scale"), QStringLiteral("0.95"),
                               QStringLiteral("--offset"), QStringLiteral("-12")}),
                 golden.log);
        // get --json output is saved unchanged as the file apply and diff read, covering the round
        // trip between the commands.
        const Run settings = run({QStringLiteral("--port"), golden.link, QStringLiteral("get"),
                                  QStringLiteral("--json")});
        QVERIFY2(settings.code == 0, settings.what());

        Bench bench;
        // Three stations on one bus at scale 1.08; station 2 is skewed by 1, so it acknowledges a
        // write but reads back one register unit more: 9500 becomes 9501.
        QVERIFY2(bench.start({QStringLiteral("--station"), QStringLiteral("1,2,3"),
                              QStringLiteral("--scale"), QStringLiteral("1.08"),
                              QStringLiteral("--write-skew"), QStringLiteral("1"),
                              QStringLiteral("--skewed"), QStringLiteral("2")}),
                 bench.sim.log);
        const QString file = bench.file(QStringLiteral("settings.json"));
        QVERIFY(writeFile(file, settings.out));

        // Stations are applied in order; station 2's failed verification stops its remaining
        // writes but not station 3, and the overall exit is 6.
        const Run applied = bench.qf7320(
            {QStringLiteral("-s"), QStringLiteral("1-3"), QStringLiteral("apply"), file});
        QVERIFY2(applied.code == 6, applied.what());
        QStringList expected;
        // Stations 1 and 3 report five lines each; station 2 prints nothing on standard output,
        // only its error on standard error.
        for (const int station : {1, 3})
            for (const char* line :
                 {"scale 1.0800 -> 0.9500 (verified)", "offset 0 -> -12 (verified)",
                  "da4 700 unchanged", "da20 4000 unchanged", "range 20000 unchanged"})
                expected << QStringLiteral("station %1: %2").arg(station).arg(QLatin1String(line));
        QCOMPARE(applied.lines(), expected);
        QVERIFY2(applied.err.contains("verification failed: station 2 acknowledged scale 0.9500 "
                                      "(register value 9500) but reads back 0.9501 (9501). "
                                      "Station 2 stopped there: no other parameter written; not "
                                      "written: offset"),
                 applied.what());

        // diff: the failed station differs, the others hold the file; one that does not answer
        // ranks above a difference.
        const Run compared = bench.qf7320({QStringLiteral("-s"), QStringLiteral("1-3"),
                                           QStringLiteral("diff"), file, QStringLiteral("--json")});
        // diff exits 8 when a station differs; objects come one per station, in station order.
        QVERIFY2(compared.code == 8, compared.what());
        const QList<QJsonObject> objects = compared.objects();
        QCOMPARE(objects.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(objects[i].value(QStringLiteral("station")).toInt(), i + 1);
            QCOMPARE(objects[i].value(QStringLiteral("differs")).toBool(), i == 1);
        }
        // Station 2 stopped after scale, so offset was never written and still reads 0 against the
        // file's -12.
        const QJsonObject offset = objects[1].value(QStringLiteral("offset")).toObject();
        QCOMPARE(offset.value(QStringLiteral("old")).toInt(), 0);
        QCOMPARE(offset.value(QStringLiteral("new")).toInt(), -12);
        QCOMPARE(objects[1].value(QStringLiteral("scale")).toObject().value("old").toDouble(),
                 0.9501);

        // Text diff of station 2 alone: the skewed 0.9501 shows as a difference against 0.9500.
        const Run text =
            bench.qf7320({QStringLiteral("-s"), QStringLiteral("2"), QStringLiteral("diff"), file});
        QVERIFY2(text.code == 8, text.what());
        QCOMPARE(text.lines().mid(0, 2),
                 (QStringList{QStringLiteral("scale 0.9501 -> 0.9500 "
                                             "(differs)"),
                              QStringLiteral("offset 0 -> -12 (differs)")}));
        // The count of "wrote" in the simulator's log is taken now, so the apply below can be
        // proved to have written nothing.
        const int writes = bench.log().count("wrote");
        struct Case {
            const char* stations;
            int code;
        };
        // Stations 1 and 3 hold the file, so diff exits 0; station 4 is not played by the
        // simulator, and a station that does not answer gives 3, ranking above station 2's
        // difference. The 50 ms timeout keeps the silent station's wait short.
        for (const Case c : {Case{"1,3", 0}, Case{"2,4", 3}}) {
            const Run r = bench.qf7320({QStringLiteral("-s"), QLatin1String(c.stations),
                                        QStringLiteral("diff"), file, QStringLiteral("--timeout"),
                                        QStringLiteral("50")});
            QVERIFY2(r.code == c.code, r.what());
        }
        // apply again where everything is in place: nothing is written.
        const Run again = bench.qf7320(
            {QStringLiteral("-s"), QStringLiteral("1,3"), QStringLiteral("apply"), file});
        QVERIFY2(again.code == 0, again.what());
        QVERIFY2(again.lines().contains(QStringLiteral("station 3: scale 0.9500 unchanged")),
                 again.what());
        QCOMPARE(bench.log().count("wrote"), writes);
    }

    // An independent Modbus peer with a plain register map: the writes land in 0x0A03-0x0A07,
    // encoded as the window encodes them, while the read-back comes from registers 3-7, so that
    // every changed value fails its verification: the first write stops there and the rest stay
    // unwritten.
    void applyAgainstLibmodbus() {
        // ModbusServer serves a libmodbus register map on a port named by slaveName; an empty name
        // means it could not start.
        ModbusServer server;
        QVERIFY(!server.slaveName.isEmpty());
        // Registers 3 to 7 hold what the read-back sees: scale 1.08 as 10800, offset 0, da4 700,
        // da20 4000, range 20000.
        const std::uint16_t present[] = {10800, 0, 700, 4000, 20000};
        for (int i = 0; i < 5; ++i)
            server.set(3 + i, present[i]);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("settings.json"));
        const QStringList port{QStringLiteral("--port"), server.slaveName};

        // Scale equals the present value, while offset and da4 differ; da20 and range are absent
        // from the file and so are neither compared nor written.
        QVERIFY(writeFile(file, R"({"scale":1.08,"offset":-12,"da4":720})"));
        const Run compared = run(port + QStringList{QStringLiteral("diff"), file});
        QVERIFY2(compared.code == 8, compared.what());
        QCOMPARE(compared.lines(), (QStringList{QStringLiteral("scale 1.0800 unchanged"),
                                                QStringLiteral("offset 0 -> -12 (differs)"),
                                                QStringLiteral("da4 700 -> 720 (differs)")}));

        // Scale is skipped as unchanged, offset is written to 0x0A04, then read back from register
        // 4 as 0, so verification fails and da4 is never sent.
        const Run applied =
            run(port + QStringList{QStringLiteral("apply"), file, QStringLiteral("--json")});
        QVERIFY2(applied.code == 6, applied.what());
        // -12 as a 16-bit two's-complement value is 65536 - 12 = 65524.
        QCOMPARE(server.get(0x0A04), std::uint16_t(65524)); // -12 in two's complement
        QCOMPARE(server.get(0x0A05), std::uint16_t(0));     // da4 not written
        QCOMPARE(server.get(0x0A03), std::uint16_t(0));     // scale unchanged, not written
        const QJsonObject object = applied.object();
        // An empty "written" array means the record counts no parameter as successfully written,
        // since offset failed its verification.
        QCOMPARE(object.value(QStringLiteral("written")).toArray(), QJsonArray());
        // toBool(true) makes a missing "verified" key read as true, so the comparison with false
        // fails unless the record states the failure.
        QCOMPARE(object.value(QStringLiteral("offset")).toObject().value("verified").toBool(true),
                 false);
        QVERIFY2(applied.err.contains("Station 1 stopped there: no other parameter written; not "
                                      "written: da4"),
                 applied.what());
    }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, enough for QProcess and the event
// loop that SimProcess spins, with no GUI.
QTEST_GUILESS_MAIN(TestBench)
#include "test_bench.moc"
