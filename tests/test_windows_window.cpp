// The Windows window, qf7320-tool.exe, and its serial component under Wine: qf7320-wincheck.exe
// (tests/win32) runs the checks that must run on Windows, in a throw-away Wine prefix whose COM1
// and COM12 are the simulator's pseudo-terminals and whose display is an Xvfb of the test's own
// at 96 DPI. Skipped, with a message, when the Windows programs have not been built (scripts/test
// builds them), or Wine or Xvfb is not installed.

#include "tests/support/simprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kWine = QStringLiteral("/usr/lib/wine/wine64");
const QString kWineServer = QStringLiteral("/usr/lib/wine/wineserver");
const QString kXvfb = QStringLiteral("/usr/bin/Xvfb");

// A path of this machine as a Windows program names it: on Wine's drive Z:, with backslashes.
QString windowsPath(QString path) {
    return QStringLiteral("Z:") + path.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

} // namespace

class TestWindowsWindow : public QObject {
    Q_OBJECT

    QTemporaryDir prefix_; // the Wine prefix: a throw-away Windows
    QTemporaryDir work_;
    QString bin_ = QStringLiteral(QF_WINDOWS_BIN);
    QString check_;
    QProcessEnvironment environment_ = QProcessEnvironment::systemEnvironment();
    QProcess xvfb_;
    QProcess server_;

    QString comLink(int port) const { return work_.filePath(QStringLiteral("COM%1").arg(port)); }

    // Runs the checker with its arguments; fails the test with its output unless it exits 0.
    // `midway` is called with each line it prints.
    void runCheck(const QStringList& arguments,
                  const std::function<void(const QByteArray&)>& midway = {}) {
        QProcess check;
        check.setProcessEnvironment(environment_);
        check.setWorkingDirectory(work_.path());
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start(kWine, QStringList{check_} + arguments);
        QVERIFY(check.waitForStarted(10000));
        QByteArray output;
        QDeadlineTimer deadline(120000);
        while (check.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            check.waitForReadyRead(100);
            while (check.canReadLine()) {
                const QByteArray line = check.readLine();
                output += line;
                if (midway)
                    midway(line.trimmed());
            }
        }
        if (check.state() != QProcess::NotRunning) {
            check.kill();
            check.waitForFinished();
        }
        output += check.readAll();
        qInfo().noquote() << QString::fromUtf8(output).trimmed();
        QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0,
                 output.constData());
    }

private slots:
    void initTestCase() {
        check_ = QDir(bin_).filePath(QStringLiteral("qf7320-wincheck.exe"));
        if (!QFileInfo::exists(check_) ||
            !QFileInfo::exists(QDir(bin_).filePath(QStringLiteral("qf7320-tool.exe"))))
            QSKIP("qf7320-tool.exe is not built: scripts/test builds it (cmake --preset windows)");
        if (!QFileInfo::exists(kWine))
            QSKIP("Wine is not installed (the wine64 package)");
        if (!QFileInfo::exists(kXvfb))
            QSKIP("Xvfb is not installed (the xvfb package)");
        QVERIFY(prefix_.isValid() && work_.isValid());
        environment_.insert(QStringLiteral("WINEPREFIX"), prefix_.path());
        environment_.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
        environment_.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree=;mshtml="));

        // A display of the test's own at 96 DPI; Xvfb says its number once it is ready.
        xvfb_.start(kXvfb,
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                     QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-dpi"),
                     QStringLiteral("96"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QVERIFY(xvfb_.waitForStarted(10000));
        QByteArray display;
        QDeadlineTimer ready(20000);
        while (!display.contains('\n') && !ready.hasExpired() && xvfb_.waitForReadyRead(1000))
            display += xvfb_.readAllStandardOutput();
        QVERIFY2(display.contains('\n'), "Xvfb did not start");
        environment_.insert(QStringLiteral("DISPLAY"),
                            QStringLiteral(":") + QString::fromLatin1(display.trimmed()));

        // The prefix is made by the first run. Its COM1 and COM12 are the simulators' links, and
        // 宋体 (SimSun) is Debian's Chinese face, as on a Chinese Windows it is there; Wine's mount
        // manager makes dosdevices/com1 and com12 from the ports when it starts again.
        const auto reg = [&](const QStringList& arguments) {
            QProcess add;
            add.setProcessEnvironment(environment_);
            add.start(kWine, QStringList{QStringLiteral("reg"), QStringLiteral("add")} + arguments +
                                 QStringList{QStringLiteral("/f")});
            return add.waitForFinished(180000) && add.exitCode() == 0;
        };
        for (const int port : {1, 12})
            QVERIFY(reg({QStringLiteral("HKLM\\Software\\Wine\\Ports"), QStringLiteral("/v"),
                         QStringLiteral("COM%1").arg(port), QStringLiteral("/t"),
                         QStringLiteral("REG_SZ"), QStringLiteral("/d"), comLink(port)}));
        for (const QString& face : {QStringLiteral("SimSun"), QStringLiteral("宋体")})
            QVERIFY(reg({QStringLiteral("HKCU\\Software\\Wine\\Fonts\\Replacements"),
                         QStringLiteral("/v"), face, QStringLiteral("/t"), QStringLiteral("REG_SZ"),
                         QStringLiteral("/d"), QStringLiteral("WenQuanYi Micro Hei Mono")}));
        // The mount manager makes a port's dosdevices link only for a device that is there when
        // it starts; the simulators come later, so the links are made here.
        for (const int port : {1, 12}) {
            const QString device = prefix_.filePath(QStringLiteral("dosdevices/com%1").arg(port));
            QFile::remove(device);
            QVERIFY(QFile::link(comLink(port), device));
        }
        QProcess::execute(kWineServer, {QStringLiteral("-k")});
        // The server outlives each program, so that one run does not pay for starting Wine; what
        // it says goes nowhere.
        server_.setProcessEnvironment(environment_);
        server_.setStandardOutputFile(QProcess::nullDevice());
        server_.setStandardErrorFile(QProcess::nullDevice());
        server_.start(kWineServer, {QStringLiteral("-f"), QStringLiteral("-p60")});
        QVERIFY(server_.waitForStarted(10000));
    }

    void cleanupTestCase() {
        if (server_.state() != QProcess::NotRunning) {
            QProcess kill;
            kill.setProcessEnvironment(environment_);
            kill.start(kWineServer, {QStringLiteral("-k")});
            kill.waitForFinished(20000);
            server_.waitForFinished(20000);
        }
        if (xvfb_.state() != QProcess::NotRunning) {
            xvfb_.terminate();
            xvfb_.waitForFinished(10000);
        }
    }

    // Every control of qf7320-tool.exe with its class, text, place and size at 96 DPI, visible
    // or hidden, in its frame; the fonts, the lamps, the lists, Tab order, the icons, the
    // manifest and the version; and the time from its start to the window painted.
    void window() {
        runCheck({QStringLiteral("window"),
                  windowsPath(QDir(bin_).filePath(QStringLiteral("qf7320-tool.exe")))});
    }

    // The settings texts a DCB takes; COM1 … COM16 each by the name that opens it.
    void settingsAndNames() { runCheck({QStringLiteral("settings")}); }

    // The serial component against the simulator on COM1 and on COM12 (above COM9, which
    // opens only as \\.\COM12): open, settings, a query and its reply event at the threshold,
    // the reply a byte at a time, discards, no event left over, and the simulator killed.
    void serial_data() {
        QTest::addColumn<int>("port");
        QTest::addColumn<QStringList>("sensor");
        QTest::newRow("COM1") << 1 << QStringList{QStringLiteral("--lux"), QStringLiteral("1000")};
        // At 1200 baud, paced, the reply comes a byte at a time, 8 ms apart.
        QTest::newRow("COM12, a byte at a time")
            << 12
            << QStringList{QStringLiteral("--pace"), QStringLiteral("--baud"),
                           QStringLiteral("1200")};
    }
    void serial() {
        QFETCH(int, port);
        QFETCH(QStringList, sensor);
        SimProcess sim;
        QVERIFY2(sim.startAt(comLink(port), sensor), sim.log);
        bool killed = false;
        runCheck({QStringLiteral("serial"), QString::number(port)}, [&](const QByteArray& line) {
            if (line == "kill the simulator") {
                sim.kill();
                killed = true;
            }
        });
        QVERIFY(killed);
    }
};

QTEST_GUILESS_MAIN(TestWindowsWindow)
#include "test_windows_window.moc"
