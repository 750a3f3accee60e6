// The Windows program, qf7320.exe, run under Wine against the simulated sensor: Wine makes a
// pseudo-terminal a COM port (COM1 and COM12 here, through its registry's Ports), so the same
// black-box cases run against the Windows program and the Linux one, and their output must be
// the same bytes. The Windows is a Chinese one (code page 936) whose user is 张伟, as the
// technicians' own are, and files go to a folder named 测试 目录. Skipped, with a message, when
// qf7320.exe has not been built (scripts/test builds it) or Wine is not installed.

#include "tests/support/files.h"
#include "tests/support/httpclient.h"
#include "tests/support/simprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const QString kWine = QStringLiteral("/usr/lib/wine/wine64");
const QString kWineServer = QStringLiteral("/usr/lib/wine/wineserver");
const QString kUser = QStringLiteral("张伟");
const QString kFolder = QStringLiteral("测试 目录");
// For sh -c: runs "$@" with the folder "$0" mounted read-only, in a private mount namespace (the
// shell is started by unshare -rm); exits 97 when the mount cannot be made.
const QString kReadOnlyMount = QStringLiteral(
    "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" || exit 97; exec \"$@\"");

struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
    QByteArray what() const { return "exit " + QByteArray::number(code) + "\n" + out + err; }
};

// What differs from one run to the next, masked: times of day, latencies, and the device path a
// port stands for.
QByteArray masked(QByteArray text, const QByteArray& device = {}) {
    QString t = QString::fromUtf8(text);
    t.replace(
        QRegularExpression(QStringLiteral("\\d{4}-\\d\\d-\\d\\dT[0-9:.]+(Z|[+-]\\d\\d:\\d\\d)")),
        QStringLiteral("TIME"));
    t.replace(QRegularExpression(QStringLiteral("\"latency_ms\":[0-9.]+")),
              QStringLiteral("\"latency_ms\":L"));
    t.replace(QRegularExpression(QStringLiteral("= [0-9./]+ ms")), QStringLiteral("= L ms"));
    t.replace(QRegularExpression(QStringLiteral("[0-9]+\\.[0-9] ms")), QStringLiteral("L ms"));
    t.replace(QRegularExpression(QStringLiteral(",[0-9]+\\.[0-9],ok\n")),
              QStringLiteral(",L,ok\n"));
    if (!device.isEmpty())
        t.replace(QString::fromUtf8(device), QStringLiteral("DEVICE"));
    return t.toUtf8();
}

// A path of this machine as a Windows program names it: on Wine's drive Z:, with backslashes.
QString windowsPath(QString path) {
    return QStringLiteral("Z:") + path.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// Nothing when the file cannot be read.
// What a terminal shows of the bytes written to it: a move of the cursor forward as the blanks
// it passes, without the other control sequences (the cursor hidden and shown, the window's
// title) and without carriage returns.
QByteArray shownOnTerminal(const QByteArray& bytes) {
    QByteArray shown;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            const qsizetype start = i + 2;
            i = start;
            while (i < bytes.size() && !(bytes[i] >= '@' && bytes[i] <= '~'))
                ++i;
            if (i < bytes.size() && bytes[i] == 'C')
                shown += QByteArray(std::max(1, bytes.mid(start, i - start).toInt()), ' ');
        } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == ']') {
            while (i < bytes.size() && bytes[i] != '\a')
                ++i;
        } else if (c != '\r') {
            shown += c;
        }
    }
    return shown;
}

} // namespace

class TestWindows : public QObject {
    Q_OBJECT

    QTemporaryDir prefix_; // the Wine prefix: a throw-away Windows
    QTemporaryDir work_;
    QTemporaryDir locales_; // the C library's locales of the test's own (initTestCase)
    QString exe_ = QStringLiteral(QF_WINDOWS_EXE);
    QString com1_; // the links the simulators make, which Wine's COM1 and COM12 name
    QString com12_;
    QProcessEnvironment environment_ = QProcessEnvironment::systemEnvironment();
    QString installed_;       // C:\Program Files\照度 qf7320, which the Wine server cannot write
    QByteArray notInstalled_; // why it could not be made so; empty when it was

    // With `outFile` or `errFile`, standard output or error goes into that file (made afresh)
    // instead of a pipe, and is read back from it.
    Run run(const QString& program, const QStringList& arguments, int ms = 60000,
            const QString& outFile = {}, const QString& errFile = {}) {
        QProcess process;
        process.setProcessEnvironment(environment_);
        process.setWorkingDirectory(work_.path());
        if (!outFile.isEmpty())
            process.setStandardOutputFile(outFile);
        if (!errFile.isEmpty())
            process.setStandardErrorFile(errFile);
        process.start(program, arguments);
        Run result;
        if (!process.waitForFinished(ms)) {
            process.kill();
            process.waitForFinished();
            result.err = "did not finish in time";
        }
        result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = outFile.isEmpty() ? process.readAllStandardOutput() : fileContents(outFile);
        result.err += errFile.isEmpty() ? process.readAllStandardError() : fileContents(errFile);
        return result;
    }

    // The program on a terminal of its own, as a technician runs it in a console window: Wine
    // started on a terminal gives a Windows program a real console (conhost drawing on that
    // terminal), so its output goes through the console and its code page (936 here), not as
    // bytes into a pipe. Returns what the terminal shows; it is wide enough that no line wraps.
    QByteArray onTerminal(const QString& program, const QStringList& arguments) {
        int master = -1;
        int slave = -1;
        winsize size{};
        size.ws_row = 50;
        size.ws_col = 1000;
        if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0)
            return "(no pseudo-terminal)";
        QProcess process;
        process.setProcessEnvironment(environment_);
        process.setWorkingDirectory(work_.path());
        process.setChildProcessModifier([master, slave] {
            ::setsid();
            ::ioctl(slave, TIOCSCTTY, 0);
            for (int fd = 0; fd < 3; ++fd)
                ::dup2(slave, fd);
            ::close(slave);
            ::close(master);
        });
        process.start(program, arguments);
        ::close(slave);
        // Read until every holder of the terminal is gone (the program, and Wine's conhost).
        QByteArray bytes;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000) {
            pollfd ready{master, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got <= 0)
                break;
            bytes.append(buffer, got);
        }
        ::close(master);
        process.waitForFinished(10000);
        return shownOnTerminal(bytes);
    }

    // The folder 测试 目录 of each program.
    QString folder(bool windows) const {
        return work_.filePath(QStringLiteral("%1/%2").arg(
            windows ? QStringLiteral("windows") : QStringLiteral("linux"), kFolder));
    }
    // The arguments of a table for one program: DIR is its folder 测试 目录 (a path in it takes
    // backslashes for Windows), PORT the sensor's port.
    QStringList givenArguments(const QStringList& arguments, bool windows) const {
        QStringList given;
        for (QString argument : arguments) {
            if (argument == QLatin1String("PORT"))
                argument = windows ? QStringLiteral("COM1") : com1_;
            if (argument.startsWith(QLatin1String("DIR")))
                argument = windows ? windowsPath(folder(true) + argument.mid(3))
                                   : folder(false) + argument.mid(3);
            given << argument;
        }
        return given;
    }
    Run windows(const QStringList& arguments, int ms = 60000) {
        return run(kWine, QStringList{exe_} + arguments, ms);
    }
    Run linux(const QStringList& arguments) { return run(QStringLiteral(QF_CLI_PATH), arguments); }

private slots:
    void initTestCase() {
        if (!QFileInfo::exists(exe_))
            QSKIP("qf7320.exe is not built: scripts/test builds it (cmake --preset windows)");
        if (!QFileInfo::exists(kWine))
            QSKIP("Wine is not installed (the wine64 package)");
        QVERIFY(prefix_.isValid() && work_.isValid());
        com1_ = work_.filePath(QStringLiteral("simA"));
        com12_ = work_.filePath(QStringLiteral("simB"));
        environment_.insert(QStringLiteral("WINEPREFIX"), prefix_.path());
        environment_.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
        // No dialogs offering to install .NET or a browser engine: nothing here needs them.
        environment_.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree=;mshtml="));
        environment_.remove(QStringLiteral("DISPLAY"));

        // A Chinese Windows whose user is 张伟. Wine takes the system's language and code page
        // (936) from LANG, and names the user after USER when its server starts: C:\users\张伟,
        // made at the first start and kept in the registry (ProfileList, Volatile Environment).
        // Wine reads USER, arguments and file names in the code page of the C library's locale,
        // so LANG must name a locale the C library has, or every Chinese character turns into
        // '?': the test's own zh_CN.UTF-8, C.UTF-8's data under that name (LOCPATH), serves
        // without Chinese locale data installed.
        QVERIFY(locales_.isValid());
        QVERIFY2(QFile::link(QStringLiteral("/usr/lib/locale/C.utf8"),
                             locales_.filePath(QStringLiteral("zh_CN.UTF-8"))),
                 "no C.UTF-8 locale in /usr/lib/locale (libc-bin)");
        for (const QString& name : environment_.keys())
            if (name.startsWith(QLatin1String("LC_")))
                environment_.remove(name);
        environment_.insert(QStringLiteral("LOCPATH"), locales_.path());
        environment_.insert(QStringLiteral("LANG"), QStringLiteral("zh_CN.UTF-8"));
        environment_.insert(QStringLiteral("USER"), kUser);
        // Each program's folder 测试 目录, with the token a poll --http-token-file reads.
        for (const bool windows : {false, true}) {
            QVERIFY(QDir().mkpath(folder(windows)));
            QFile token(QDir(folder(windows)).filePath(QStringLiteral("令牌")));
            QVERIFY(token.open(QIODevice::WriteOnly) && token.write("s3cret\n") == 7);
        }

        // The prefix is made by the first run; the ports go into its registry, and Wine's mount
        // manager makes dosdevices/com1 and com12 from them when it starts again.
        for (const auto& [name, link] : {std::pair{QStringLiteral("COM1"), com1_},
                                         std::pair{QStringLiteral("COM12"), com12_}}) {
            const Run added =
                run(kWine,
                    {QStringLiteral("reg"), QStringLiteral("add"),
                     QStringLiteral("HKLM\\Software\\Wine\\Ports"), QStringLiteral("/v"), name,
                     QStringLiteral("/t"), QStringLiteral("REG_SZ"), QStringLiteral("/d"), link,
                     QStringLiteral("/f")},
                    180000);
            QVERIFY2(added.code == 0, added.what());
        }
        QCOMPARE(run(kWineServer, {QStringLiteral("-k")}).code, 0);
        const QString users = prefix_.filePath(QStringLiteral("drive_c/users"));
        QVERIFY2(QFileInfo(QDir(users).filePath(kUser)).isDir(),
                 qPrintable(QDir(users).entryList(QDir::Dirs).join(QLatin1Char(' '))));

        // qf7320.exe installed where its user cannot write, as in C:\Program Files. Wine's
        // server makes the files its programs create, so the folder is read-only to the server:
        // one that sees it mounted so, in a private mount namespace (where unshare allows one;
        // else a plain server, and the case that needs the folder is skipped). The server
        // outlives each program, so that one run does not pay for starting Wine.
        installed_ = prefix_.filePath(QStringLiteral("drive_c/Program Files/照度 qf7320"));
        QVERIFY(QDir().mkpath(installed_));
        QVERIFY(QFile::copy(exe_, QDir(installed_).filePath(QStringLiteral("qf7320.exe"))));
        // (It goes on in the background, holding no pipe of the test's.)
        const QString quiet = QProcess::nullDevice();
        const QStringList server{kWineServer, QStringLiteral("-p60")};
        const Run readOnly = run(QStringLiteral("unshare"),
                                 QStringList{QStringLiteral("-rm"), QStringLiteral("sh"),
                                             QStringLiteral("-c"), kReadOnlyMount, installed_} +
                                     server,
                                 60000, quiet, quiet);
        if (readOnly.code != 0) {
            notInstalled_ = "exit " + QByteArray::number(readOnly.code);
            QCOMPARE(run(server.first(), server.mid(1), 60000, quiet, quiet).code, 0);
        }
    }

    void cleanupTestCase() {
        if (QFileInfo::exists(kWineServer) && prefix_.isValid())
            run(kWineServer, {QStringLiteral("-k")});
    }

    // The same command against the same sensor, from the Windows program through COM1 and from
    // the Linux one through the device: the same exit status, standard output and messages.
    void sameAsLinux_data() {
        QTest::addColumn<QStringList>("sensor");
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<int>("status");
        const QStringList fixed{QStringLiteral("--lux"), QStringLiteral("4321")};
        const auto fault = [&](const char* mode) {
            return fixed + QStringList{QStringLiteral("--fault"), QLatin1String(mode)};
        };
        QTest::newRow("read") << fixed << QStringList{QStringLiteral("read")} << 0;
        QTest::newRow("read --json registers")
            << fixed
            << QStringList{QStringLiteral("read"), QStringLiteral("--json"),
                           QStringLiteral("--registers"), QStringLiteral("3")}
            << 0;
        QTest::newRow("get") << fixed << QStringList{QStringLiteral("get")} << 0;
        QTest::newRow("get --json")
            << fixed << QStringList{QStringLiteral("get"), QStringLiteral("--json")} << 0;
        QTest::newRow("scan") << fixed
                              << QStringList{QStringLiteral("scan"), QStringLiteral("--bauds"),
                                             QStringLiteral("9600"), QStringLiteral("--json")}
                              << 0;
        QTest::newRow("poll") << fixed
                              << QStringList{QStringLiteral("poll"), QStringLiteral("--samples"),
                                             QStringLiteral("3"),    QStringLiteral("--period"),
                                             QStringLiteral("50"),   QStringLiteral("--csv"),
                                             QStringLiteral("-")}
                              << 0;
        QTest::newRow("silent sensor")
            << fault("silent") << QStringList{QStringLiteral("read"), QStringLiteral("--json")}
            << 3;
        QTest::newRow("bad CRC") << fault("bad-crc") << QStringList{QStringLiteral("read")} << 4;
        QTest::newRow("exception")
            << fault("exception") << QStringList{QStringLiteral("get"), QStringLiteral("--json")}
            << 5;
        QTest::newRow("unknown option")
            << fixed << QStringList{QStringLiteral("read"), QStringLiteral("--fast")} << 1;
        QTest::newRow("bad value")
            << fixed
            << QStringList{QStringLiteral("set"), QStringLiteral("scale"), QStringLiteral("9")}
            << 1;
        QTest::newRow("help") << fixed
                              << QStringList{QStringLiteral("help"), QStringLiteral("poll")} << 0;
    }
    void sameAsLinux() {
        QFETCH(QStringList, sensor);
        QFETCH(QStringList, command);
        QFETCH(int, status);
        SimProcess sim;
        QVERIFY2(sim.startAt(com1_, sensor), sim.log);

        const Run onWindows =
            windows(QStringList{QStringLiteral("-p"), QStringLiteral("COM1")} + command);
        const Run onLinux = linux(QStringList{QStringLiteral("-p"), com1_} + command);
        QVERIFY2(onWindows.code == status, onWindows.what());
        QCOMPARE(onLinux.code, status);
        QCOMPARE(masked(onWindows.out, "\"port\":\"COM1\""),
                 masked(onLinux.out, "\"port\":\"" + com1_.toUtf8() + '"'));
        // Messages name the device opened: \\.\COM1 on Windows, the link on Linux.
        QCOMPARE(masked(onWindows.err, "\\\\.\\COM1").replace("COM1", "DEVICE"),
                 masked(onLinux.err, com1_.toUtf8()));
    }

    // A technician's files in a folder named 测试 目录, by both programs with the same names: the
    // same exit status and output, and the file written where it was named, with the same
    // content; `then` reads that file back with each of its commands.
    void filesInAChineseFolder_data() {
        QTest::addColumn<QStringList>("command"); // DIR: the folder, PORT: the sensor's port
        QTest::addColumn<QString>("outputInto");  // a file of DIR that standard output goes into
        QTest::addColumn<QString>("writes");      // the file of DIR that the command writes
        QTest::addColumn<QStringList>("then");    // commands given that file after it
        const auto row = [](const char* name, const QStringList& command, const QString& writes,
                            const QString& outputInto = {}, const QStringList& then = {}) {
            QTest::newRow(name) << QStringList{QStringLiteral("-p"), QStringLiteral("PORT")} +
                                       command
                                << outputInto << writes << then;
        };
        row("poll --csv",
            {QStringLiteral("poll"), QStringLiteral("--samples"), QStringLiteral("2"),
             QStringLiteral("--period"), QStringLiteral("50"), QStringLiteral("--csv"),
             QStringLiteral("DIR/日志 一.csv")},
            QStringLiteral("日志 一.csv"));
        row("get --json into a file, then diff and apply from it",
            {QStringLiteral("get"), QStringLiteral("--json")}, QStringLiteral("设置.json"),
            QStringLiteral("设置.json"), {QStringLiteral("diff"), QStringLiteral("apply")});
        row("calibrate --dry-run --log",
            {QStringLiteral("calibrate"), QStringLiteral("--zero"), QStringLiteral("--dry-run"),
             QStringLiteral("--samples"), QStringLiteral("3"), QStringLiteral("--period"),
             QStringLiteral("50"), QStringLiteral("--log"), QStringLiteral("DIR/校准.jsonl")},
            QStringLiteral("校准.jsonl"));
        row("poll --http-token-file",
            {QStringLiteral("poll"), QStringLiteral("--samples"), QStringLiteral("1"),
             QStringLiteral("--http"), QStringLiteral("127.0.0.1:0"),
             QStringLiteral("--http-token-file"), QStringLiteral("DIR/令牌")},
            {});
    }
    void filesInAChineseFolder() {
        QFETCH(QStringList, command);
        QFETCH(QString, outputInto);
        QFETCH(QString, writes);
        QFETCH(QStringList, then);
        SimProcess sim;
        QVERIFY2(sim.startAt(com1_, {QStringLiteral("--lux"), QStringLiteral("4321")}), sim.log);
        const auto runOn = [&](bool windows, const QStringList& arguments) {
            const QStringList given = givenArguments(arguments, windows);
            const QString program = windows ? kWine : QStringLiteral(QF_CLI_PATH);
            const QString outFile = outputInto.isEmpty() || arguments != command
                                        ? QString()
                                        : QDir(folder(windows)).filePath(outputInto);
            return run(program, windows ? QStringList{exe_} + given : given, 60000, outFile);
        };
        const auto same = [&](const Run& onWindows, const Run& onLinux) {
            QVERIFY2(onLinux.code == 0, onLinux.what());
            QVERIFY2(onWindows.code == 0, onWindows.what());
            QCOMPARE(masked(onWindows.out, "\"port\":\"COM1\""),
                     masked(onLinux.out, "\"port\":\"" + com1_.toUtf8() + '"'));
        };
        for (const bool windows : {false, true})
            QFile::remove(QDir(folder(windows)).filePath(writes));

        same(runOn(true, command), runOn(false, command));
        if (QTest::currentTestFailed() || writes.isEmpty())
            return;
        const QByteArray onLinux = fileContents(QDir(folder(false)).filePath(writes));
        QVERIFY2(!onLinux.isEmpty(), qPrintable(writes));
        QCOMPARE(masked(fileContents(QDir(folder(true)).filePath(writes)), "\"port\":\"COM1\""),
                 masked(onLinux, "\"port\":\"" + com1_.toUtf8() + '"'));
        for (const QString& verb : then) {
            const QStringList reading{QStringLiteral("-p"), QStringLiteral("PORT"), verb,
                                      QStringLiteral("DIR/") + writes};
            same(runOn(true, reading), runOn(false, reading));
        }
    }

    // A message naming a path in 测试 目录 arrives whole, Chinese characters, blank and the
    // system's own words (Chinese on this Windows) included, both in a file that standard error
    // is redirected to and on a console; the Linux program says the same with its system's
    // words. %1 in the message is the path as given, %2 the system's words.
    void messagesNameChinesePaths_data() {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("onLinux");   // the system's words for the failure
        QTest::addColumn<QByteArray>("onWindows"); // Wine's Chinese ones
        const QStringList port{QStringLiteral("-p"), QStringLiteral("PORT")};
        QTest::newRow("--log in a folder that is not there")
            << port + QStringList{QStringLiteral("calibrate"), QStringLiteral("--zero"),
                                  QStringLiteral("--dry-run"), QStringLiteral("--log"),
                                  QStringLiteral("DIR/没有/校准.jsonl")}
            << QByteArray("qf7320: cannot append to --log %1: %2; nothing was sent\n")
            << QByteArray("No such file or directory") << QByteArray("找不到路径");
        QTest::newRow("--csv in a folder that is not there")
            << port + QStringList{QStringLiteral("poll"), QStringLiteral("--csv"),
                                  QStringLiteral("DIR/没有/日志.csv")}
            << QByteArray("qf7320: cannot write %1: %2\n")
            << QByteArray("No such file or directory") << QByteArray("找不到路径");
        QTest::newRow("a token file that is not there")
            << port + QStringList{QStringLiteral("poll"), QStringLiteral("--http"),
                                  QStringLiteral("127.0.0.1:0"),
                                  QStringLiteral("--http-token-file"),
                                  QStringLiteral("DIR/没有的令牌")}
            << QByteArray("qf7320: cannot read the token file %1: %2\n")
            << QByteArray("No such file or directory") << QByteArray("找不到文件");
        QTest::newRow("a settings file that is not there")
            << port + QStringList{QStringLiteral("diff"), QStringLiteral("DIR/没有.json")}
            << QByteArray("qf7320: cannot read %1: check its name and that you may read it; "
                          "nothing was sent\n")
            << QByteArray() << QByteArray();
    }
    void messagesNameChinesePaths() {
        QFETCH(QStringList, command);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, onLinux);
        QFETCH(QByteArray, onWindows);
        const QString path = command.filter(QRegularExpression(QStringLiteral("^DIR"))).value(0);
        SimProcess sim;
        QVERIFY2(sim.startAt(com1_, {QStringLiteral("--lux"), QStringLiteral("4321")}), sim.log);
        for (const bool windows : {false, true}) {
            const QStringList given = givenArguments(command, windows);
            const QString program = windows ? kWine : QStringLiteral(QF_CLI_PATH);
            const QStringList arguments = windows ? QStringList{exe_} + given : given;
            const QByteArray expected =
                QByteArray(message)
                    .replace("%1", givenArguments({path}, windows).value(0).toUtf8())
                    .replace("%2", windows ? onWindows : onLinux);
            const Run intoFile = run(program, arguments, 60000, {},
                                     work_.filePath(QStringLiteral("messages 消息.txt")));
            QCOMPARE(intoFile.code, 1);
            QCOMPARE(intoFile.err, expected);
            QCOMPARE(onTerminal(program, arguments), expected);
        }
    }

    // With its own folder not writable (C:\Program Files), the program reads comm.set from the
    // user's folder, %APPDATA%\qf7320 of 张伟 (on Linux ~/.config/qf7320 of a home named 张伟),
    // and opens the port saved there; ports names that folder first.
    void commSetInTheUsersFolder() {
        if (!notInstalled_.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no read-only mount here (unshare -rm): ") +
                             QString::fromUtf8(notInstalled_)));
        const QString appData =
            prefix_.filePath(QStringLiteral("drive_c/users/%1/AppData/Roaming/qf7320").arg(kUser));
        const QString home = work_.filePath(QStringLiteral("home/") + kUser);
        const QString config = QDir(home).filePath(QStringLiteral(".config/qf7320"));
        for (const QString& dir : {appData, config}) {
            QVERIFY(QDir().mkpath(dir));
            QFile saved(QDir(dir).filePath(QStringLiteral("comm.set")));
            QVERIFY(saved.open(QIODevice::WriteOnly) && saved.write("1,9600\r\n") == 8);
        }
        // On Linux port 1 is /dev/ttyS0 unless a COM1 beside comm.set says otherwise.
        QVERIFY(QFile::link(com1_, QDir(config).filePath(QStringLiteral("COM1"))));
        SimProcess sim;
        QVERIFY2(sim.startAt(com1_, {QStringLiteral("--lux"), QStringLiteral("4321")}), sim.log);

        const QString windowsProgram = QStringLiteral("C:\\Program Files\\照度 qf7320\\qf7320.exe");
        const Run read = run(kWine, {windowsProgram, QStringLiteral("read")});
        const Run portsOnWindows = run(kWine, {windowsProgram, QStringLiteral("ports")});
        const QString linuxProgram = QStringLiteral(QF_CLI_PATH);
        const QString linuxDir = QFileInfo(linuxProgram).absolutePath();
        const QProcessEnvironment plain = environment_;
        environment_.insert(QStringLiteral("HOME"), home);
        environment_.remove(QStringLiteral("XDG_CONFIG_HOME"));
        const auto onLinux = [&](const QStringList& arguments) {
            return run(QStringLiteral("unshare"),
                       QStringList{QStringLiteral("-rm"), QStringLiteral("sh"),
                                   QStringLiteral("-c"), kReadOnlyMount, linuxDir, linuxProgram} +
                           arguments);
        };
        const Run readOnLinux = onLinux({QStringLiteral("read")});
        const Run portsOnLinux = onLinux({QStringLiteral("ports")});
        environment_ = plain;

        QVERIFY2(read.code == 0, read.what());
        QCOMPARE(read.out, QByteArray("4320 lx\n"));
        QVERIFY2(readOnLinux.code == 0, readOnLinux.what());
        QCOMPARE(readOnLinux.out, QByteArray("4320 lx\n"));
        QVERIFY2(portsOnWindows.out.contains(
                     QStringLiteral("The window's ports (in C:\\users\\%1\\AppData\\Roaming\\"
                                    "qf7320, then C:\\Program Files\\照度 qf7320):\n")
                         .arg(kUser)
                         .toUtf8()),
                 portsOnWindows.what());
        QVERIFY2(portsOnLinux.out.contains(QStringLiteral("The window's ports (in %1, then %2):\n")
                                               .arg(config, linuxDir)
                                               .toUtf8()),
                 portsOnLinux.what());
    }

    // COM12: a port above COM9, which Windows opens only by its device name.
    void portAboveNine() {
        SimProcess sim;
        QVERIFY2(sim.startAt(com12_, {QStringLiteral("--lux"), QStringLiteral("1230")}), sim.log);
        const Run read =
            windows({QStringLiteral("-p"), QStringLiteral("COM12"), QStringLiteral("read")});
        QVERIFY2(read.code == 0, read.what());
        QCOMPARE(read.out, QByteArray("1230 lx\n"));
    }

    // A port that is not there is told in Windows' terms: where to find the ports' names, not a
    // Linux command.
    void portNotThere() {
        const Run read =
            windows({QStringLiteral("-p"), QStringLiteral("COM7"), QStringLiteral("read")});
        QVERIFY2(read.code == 2, read.what());
        QVERIFY2(read.err.contains("COM7") && read.err.contains("not found") &&
                     read.err.contains("qf7320 ports") && !read.err.contains("/dev/"),
                 read.what());
    }

    // A write verified by reading it back, then the station address moved and the sensor found
    // at its new one.
    void setAndAddress() {
        SimProcess sim;
        QVERIFY2(sim.startAt(com1_), sim.log);
        const QStringList port{QStringLiteral("-p"), QStringLiteral("COM1")};
        const Run set =
            windows(port + QStringList{QStringLiteral("set"), QStringLiteral("offset"),
                                       QStringLiteral("-25"), QStringLiteral("--json")});
        QVERIFY2(set.code == 0, set.what());
        const QJsonObject written = QJsonDocument::fromJson(set.out).object();
        QCOMPARE(written.value(QStringLiteral("verified")).toBool(), true);
        QCOMPARE(written.value(QStringLiteral("offset")).toInt(), -25);

        const Run moved = windows(port + QStringList{QStringLiteral("address"),
                                                     QStringLiteral("--set"), QStringLiteral("9")});
        QVERIFY2(moved.code == 0, moved.what());
        const Run there =
            windows(port + QStringList{QStringLiteral("-s"), QStringLiteral("9"),
                                       QStringLiteral("get"), QStringLiteral("--json")});
        QVERIFY2(there.code == 0, there.what());
        QCOMPARE(
            QJsonDocument::fromJson(there.out).object().value(QStringLiteral("offset")).toInt(),
            -25);
    }

    // The simulator killed mid-poll and started again at the same link, as an adapter pulled
    // out and plugged in: port-error rows while it is gone, then samples again, all in the CSV.
    void pollThroughALostPort() {
        SimProcess sim;
        QVERIFY2(sim.startAt(com1_, {QStringLiteral("--lux"), QStringLiteral("4321")}), sim.log);
        const QString csv = work_.filePath(QStringLiteral("day.csv"));
        QProcess poll;
        poll.setProcessEnvironment(environment_);
        poll.start(kWine,
                   {exe_, QStringLiteral("-p"), QStringLiteral("COM1"), QStringLiteral("poll"),
                    QStringLiteral("--period"), QStringLiteral("100"), QStringLiteral("--duration"),
                    QStringLiteral("30"), QStringLiteral("--csv"),
                    QStringLiteral("Z:") + QDir::toNativeSeparators(csv)});
        QVERIFY(poll.waitForStarted());
        const auto rows = [&] {
            QFile file(csv);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const auto waitFor = [&](const char* status, int count) {
            QElapsedTimer clock;
            clock.start();
            while (rows().count(status) < count && clock.elapsed() < 20000)
                QTest::qWait(50);
            return rows().count(status) >= count;
        };
        QVERIFY2(waitFor(",ok\n", 3), rows().constData());
        sim.kill();
        QVERIFY2(waitFor(",port-error\n", 3), rows().constData());
        const qsizetype okBefore = rows().count(",ok\n");
        SimProcess again;
        QVERIFY2(again.startAt(com1_, {QStringLiteral("--lux"), QStringLiteral("1111")}),
                 again.log);
        QVERIFY2(waitFor(",1110,", 3), rows().constData());
        poll.kill(); // Wine passes no Ctrl-C from here; the rows are already on disk
        poll.waitForFinished();

        const QByteArray written = rows();
        QVERIFY(written.startsWith("time,station,lux,latency_ms,status\n"));
        QVERIFY(okBefore >= 3);
        QVERIFY(written.indexOf(",port-error\n") < written.indexOf(",1110,"));
        QVERIFY(!written.contains('\r')); // the same line ends as on Linux
        QVERIFY2(poll.readAllStandardError().contains("is back after"), "no return said");
    }

    // poll --http: /metrics served by the Windows program, through Winsock, while it polls COM1.
    void pollServesMetrics() {
        SimProcess sim;
        QVERIFY2(sim.startAt(com1_, {QStringLiteral("--lux"), QStringLiteral("4321")}), sim.log);
        QProcess poll;
        poll.setProcessEnvironment(environment_);
        poll.start(kWine,
                   {exe_, QStringLiteral("-p"), QStringLiteral("COM1"), QStringLiteral("poll"),
                    QStringLiteral("--period"), QStringLiteral("100"), QStringLiteral("--duration"),
                    QStringLiteral("60"), QStringLiteral("--http"), QStringLiteral("127.0.0.1:0")});
        QVERIFY(poll.waitForStarted());
        const QRegularExpression serving(
            QStringLiteral("serving this poll at http://127\\.0\\.0\\.1:(\\d+)/"));
        QByteArray err;
        quint16 port = 0;
        QElapsedTimer clock;
        clock.start();
        while (!port && clock.elapsed() < 30000 && poll.state() == QProcess::Running) {
            poll.waitForReadyRead(100);
            err += poll.readAllStandardError();
            port = serving.match(QString::fromUtf8(err)).captured(1).toUShort();
        }
        QVERIFY2(port, err.constData());
        HttpReply metrics;
        while (!metrics.body.contains("qf7320_illuminance_lux{station=\"1\"} 4320\n") &&
               clock.elapsed() < 40000) {
            QTest::qWait(100);
            metrics = httpGet(port, "/metrics");
        }
        QCOMPARE(metrics.status, 200);
        QVERIFY2(metrics.body.contains("qf7320_illuminance_lux{station=\"1\"} 4320\n"),
                 metrics.body.constData());
        QVERIFY(metrics.body.contains("qf7320_line_up{port=\"COM1\"} 1\n"));
        QCOMPARE(httpRequest(port, "POST", "/metrics").status, 405);
        poll.kill(); // Wine passes no Ctrl-C from here
        poll.waitForFinished();
    }

    // Modbus TCP and RTU frames over TCP, through Winsock.
    void network_data() {
        QTest::addColumn<QString>("framing");
        QTest::addColumn<QString>("scheme");
        QTest::newRow("tcp://") << QStringLiteral("mbap") << QStringLiteral("tcp");
        QTest::newRow("rtu+tcp://") << QStringLiteral("rtu") << QStringLiteral("rtu+tcp");
    }
    void network() {
        QFETCH(QString, framing);
        QFETCH(QString, scheme);
        SimProcess gateway;
        QVERIFY2(gateway.listen({QStringLiteral("--framing"), framing, QStringLiteral("--lux"),
                                 QStringLiteral("2468")}),
                 gateway.log);
        const QString url = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(gateway.port);
        const Run onWindows =
            windows({QStringLiteral("-p"), url, QStringLiteral("read"), QStringLiteral("--json")});
        QVERIFY2(onWindows.code == 0, onWindows.what());
        const Run onLinux =
            linux({QStringLiteral("-p"), url, QStringLiteral("read"), QStringLiteral("--json")});
        QCOMPARE(masked(onWindows.out), masked(onLinux.out));
        QVERIFY(onWindows.out.contains("\"lux\":2460"));

        // Nothing listening: refused, exit 2.
        const Run refused =
            windows({QStringLiteral("-p"), QStringLiteral("%1://127.0.0.1:1").arg(scheme),
                     QStringLiteral("read")});
        QVERIFY2(refused.code == 2 && refused.err.contains("refused"), refused.what());
    }

    // The ports Windows knows, with the two mapped here among them.
    void ports() {
        const Run listed = windows({QStringLiteral("ports")});
        QVERIFY2(listed.code == 0, listed.what());
        QVERIFY2(listed.out.contains("\\\\.\\COM1  ") && listed.out.contains("\\\\.\\COM12  "),
                 listed.out.constData());
        QVERIFY(listed.out.contains("COM12  \\\\.\\COM12 "));
    }

    // What has no Windows counterpart says so and touches nothing.
    void notOnWindows_data() {
        QTest::addColumn<QStringList>("command");
        QTest::newRow("link") << QStringList{QStringLiteral("link"), QStringLiteral("COM3"),
                                             QStringLiteral("COM4")};
        QTest::newRow("bridge") << QStringList{QStringLiteral("bridge"), QStringLiteral("COM5"),
                                               QStringLiteral("tcp://127.0.0.1:1502")};
        QTest::newRow("plot") << QStringList{QStringLiteral("plot"), QStringLiteral("day.csv")};
        QTest::newRow("poll --mqtt")
            << QStringList{QStringLiteral("-p"), QStringLiteral("COM1"), QStringLiteral("poll"),
                           QStringLiteral("--mqtt"), QStringLiteral("mqtt://127.0.0.1")};
    }
    void notOnWindows() {
        QFETCH(QStringList, command);
        const Run refused = windows(command);
        QVERIFY2(refused.code == 1, refused.what());
        QVERIFY2(refused.err.contains("Windows"), refused.what());
        QVERIFY(refused.out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestWindows)
#include "test_windows.moc"
