// The window on both toolkits, driven from outside as an operator drives it, against the
// simulated sensor on two pseudo-terminals (COM1 answering at once, COM12 paced, a byte at a
// time): the Qt window in this process, on its QSerialPort, and the Windows window,
// qf7320-tool.exe, under Wine, through qf7320-uidriver.exe, which finds its controls by their ids
// and clicks, picks and types as UI automation does, and reads and closes its message boxes.
// One table of cases drives both windows, since the form behind them is one; what only the
// Windows window has (qf7320.exe beside it reading the port it saved) is its own case. The
// Windows rows are skipped, with a message, when qf7320-tool.exe or the driver has not been built
// (the windows preset) or Wine or Xvfb is not installed.

#include "app/qt/frmmain.h"
#include "app/qt/qtserialcomponent.h"
#include "tests/support/recordingsink.h"
#include "tests/support/simprocess.h"
#include "tests/support/testfiles.h"
#include "tests/support/windowfixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <memory>

namespace {

const QString kWine = QStringLiteral("/usr/lib/wine/wine64");
const QString kWineServer = QStringLiteral("/usr/lib/wine/wineserver");
const QString kWindowsBin = QStringLiteral(QF_WINDOWS_BIN);

// A message box as the operator saw it.
struct Box {
    QString title;
    QString text;
    QString icon; // "none", "warning"
    bool operator==(const Box&) const = default;
};

// "none" for no box at all.
QString describe(const QList<Box>& boxes) {
    QStringList said;
    for (const Box& box : boxes)
        said << box.title + QLatin1Char('|') + box.text + QLatin1Char('|') + box.icon;
    return said.isEmpty() ? QStringLiteral("none") : said.join(QStringLiteral(" / "));
}

// A window as the cases drive it: controls by the form's names (a control array's member by its
// index, -1 for a single control). A click or a pick returns the message boxes it raised, each
// closed with OK as the operator closes it; boxes() those raised meanwhile by a tick or a reply.
class Window {
public:
    virtual ~Window() = default;
    virtual QString text(const char* name, int index = -1) = 0;
    virtual int selected(const char* name) = 0;
    virtual QString lamp() = 0;
    virtual void type(const char* name, int index, const QString& text) = 0;
    virtual QList<Box> click(const char* name, int index = -1) = 0;
    virtual QList<Box> pick(const char* name, int k) = 0;
    virtual QList<Box> boxes(int ms) = 0;
    // Lets the window run for a while: its timer ticks, its replies arrive.
    virtual void idle(int ms) = 0;

    // Waits until the control shows `wanted`, at most ms; what it shows then.
    QString waitFor(const char* name, int index, const QString& wanted, int ms = 10000) {
        return waitUntil(
            name, index, [&](const QString& shown) { return shown == wanted; }, ms);
    }
    QString waitUntil(const char* name, int index, const std::function<bool(const QString&)>& done,
                      int ms = 10000) {
        QDeadlineTimer deadline(ms);
        QString shown = text(name, index);
        while (!done(shown) && !deadline.hasExpired()) {
            idle(20);
            shown = text(name, index);
        }
        return shown;
    }
};

// The Qt window, with its QSerialPort, in a program folder whose COM1 and COM12 lead to the
// simulators; its message boxes are recorded rather than shown.
class QtWindow : public Window {
public:
    QtWindow(const QString& programDir) {
        window_ = std::make_unique<frmMain>(std::make_unique<QtSerialComponent>(programDir), sink_,
                                            programDir);
        window_->show();
    }
    QString text(const char* name, int index) override {
        QWidget* w = widget(name, index);
        if (auto* label = qobject_cast<QLabel*>(w))
            return label->text();
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            return edit->text();
        if (auto* plain = qobject_cast<QPlainTextEdit*>(w))
            return plain->toPlainText();
        if (auto* combo = qobject_cast<QComboBox*>(w))
            return combo->currentText();
        return QStringLiteral("<no control>");
    }
    int selected(const char* name) override {
        return qobject_cast<QComboBox*>(widget(name, -1))->currentIndex();
    }
    QString lamp() override { return window_->lampInFront()->objectName(); }
    void type(const char* name, int index, const QString& text) override {
        QWidget* w = widget(name, index);
        auto* combo = qobject_cast<QComboBox*>(w);
        WindowFixture::type(combo ? combo->lineEdit() : qobject_cast<QLineEdit*>(w), text);
    }
    QList<Box> click(const char* name, int index) override {
        const qsizetype before = sink_.shown.size();
        WindowFixture::click(qobject_cast<QPushButton*>(widget(name, index)));
        return since(before);
    }
    QList<Box> pick(const char* name, int k) override {
        const qsizetype before = sink_.shown.size();
        pickItem(qobject_cast<QComboBox*>(widget(name, -1)), k);
        return since(before);
    }
    QList<Box> boxes(int ms) override {
        const qsizetype before = sink_.shown.size();
        QDeadlineTimer deadline(ms);
        while (sink_.shown.size() == before && !deadline.hasExpired())
            idle(10);
        return since(before);
    }
    void idle(int ms) override { QTest::qWait(ms); }

private:
    QWidget* widget(const char* name, int index) {
        const QString objectName =
            index < 0 ? QLatin1String(name) : QStringLiteral("%1_%2").arg(name).arg(index);
        return window_->findChild<QWidget*>(objectName);
    }
    QList<Box> since(qsizetype before) const {
        QList<Box> boxes;
        for (qsizetype k = before; k < sink_.shown.size(); ++k) {
            const ShownMessage& m = sink_.shown[k];
            boxes.append({m.title, m.text,
                          m.icon == MessageSink::Icon::Warning ? QStringLiteral("warning")
                                                               : QStringLiteral("none")});
        }
        return boxes;
    }

    RecordingSink sink_;
    std::unique_ptr<frmMain> window_;
};

// qf7320-tool.exe under Wine, through the driver (tests/win32/uidriver.cpp), one command a line.
class WineWindow : public Window {
public:
    WineWindow(const QProcessEnvironment& environment, const QString& exe) {
        driver_.setProcessEnvironment(environment);
        driver_.setProgram(kWine);
        driver_.setArguments({QDir(kWindowsBin).filePath(QStringLiteral("qf7320-uidriver.exe"))});
        driver_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        driver_.start();
        started_ = driver_.waitForStarted(30000) && ask("start " + exe, 120000) == "ok";
    }
    ~WineWindow() override {
        if (started_)
            ask(QStringLiteral("quit"), 30000);
        driver_.closeWriteChannel();
        if (!driver_.waitForFinished(30000)) {
            driver_.kill();
            driver_.waitForFinished();
        }
    }
    bool started() const { return started_; }

    QString text(const char* name, int index) override {
        return field(ask(command("text", name, index)), 1);
    }
    int selected(const char* name) override {
        return field(ask(command("selected", name, -1)), 1).toInt();
    }
    QString lamp() override { return field(ask(QStringLiteral("lamp")), 1); }
    void type(const char* name, int index, const QString& text) override {
        ask(command("type", name, index) + QLatin1Char(' ') + text);
    }
    QList<Box> click(const char* name, int index) override {
        return closing(ask(command("click", name, index)));
    }
    QList<Box> pick(const char* name, int k) override {
        return closing(ask(command("pick", name, -1) + QStringLiteral(" %1").arg(k)));
    }
    QList<Box> boxes(int ms) override { return closing(ask(QStringLiteral("box %1").arg(ms))); }
    void idle(int ms) override { QTest::qWait(ms); }

private:
    static QString command(const char* verb, const char* name, int index) {
        return QStringLiteral("%1 %2 %3").arg(QLatin1String(verb), QLatin1String(name)).arg(index);
    }
    static QString field(const QString& line, int k) {
        return line.section(QLatin1Char('\t'), k, k)
            .replace(QStringLiteral("\\t"), QStringLiteral("\t"))
            .replace(QStringLiteral("\\r"), QStringLiteral("\r"))
            .replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    }
    QString ask(const QString& line, int ms = 60000) {
        driver_.write(line.toUtf8() + '\n');
        QDeadlineTimer deadline(ms);
        while (!driver_.canReadLine() && !deadline.hasExpired() &&
               driver_.state() == QProcess::Running)
            driver_.waitForReadyRead(
                static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        if (!driver_.canReadLine())
            return QStringLiteral("error\tno answer to ") + line;
        QByteArray answer = driver_.readLine();
        while (answer.endsWith('\n') || answer.endsWith('\r'))
            answer.chop(1);
        return QString::fromUtf8(answer);
    }
    // Each box the answer names is closed with OK, which answers with the next one or "done".
    QList<Box> closing(QString answer) {
        QList<Box> boxes;
        while (answer.startsWith(QLatin1String("box\t")) && boxes.size() < 20) {
            boxes.append({field(answer, 1), field(answer, 2), field(answer, 3)});
            answer = ask(QStringLiteral("ok"));
        }
        if (answer != QLatin1String("done") && answer != QLatin1String("none"))
            boxes.append({QStringLiteral("driver"), answer, QStringLiteral("error")});
        return boxes;
    }

    QProcess driver_;
    bool started_ = false;
};

} // namespace

class TestWindowsForm : public QObject {
    Q_OBJECT

    QTemporaryDir work_;
    QTemporaryDir prefix_; // the Wine prefix: a throw-away Windows
    QProcess xvfb_;
    QProcessEnvironment environment_ = QProcessEnvironment::systemEnvironment();
    QString notOnWindows_; // why the Windows rows are skipped; empty when they run
    SimProcess com1_;      // answers at once
    SimProcess com12_;     // paced: the reply crosses the line a byte at a time
    QString com1Link_;
    QString com12Link_;

    QString programDir(bool windows) const {
        return work_.filePath(windows ? QStringLiteral("windows") : QStringLiteral("qt"));
    }

    // The window of that kind, opened on the program folder's comm.set (none for nullptr).
    std::unique_ptr<Window> open(bool windows, const char* commSet = "1,9600\r\n") {
        const QString dir = programDir(windows);
        QFile::remove(QDir(dir).filePath(QStringLiteral("comm.set")));
        if (commSet && !writeCommSet(dir, QByteArray(commSet)))
            return nullptr;
        if (!windows)
            return std::make_unique<QtWindow>(dir);
        auto window = std::make_unique<WineWindow>(
            environment_, QStringLiteral("Z:") + QDir(dir)
                                                     .filePath(QStringLiteral("qf7320-tool.exe"))
                                                     .replace(QLatin1Char('/'), QLatin1Char('\\')));
        return window->started() ? std::move(window) : nullptr;
    }

    // Each case's rows: the Qt window and the Windows window.
    static void bothWindows(const char* name, const std::function<void(QTestData&)>& columns) {
        for (const bool windows : {false, true})
            columns(QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(
                        windows ? QStringLiteral("Windows") : QStringLiteral("Qt"),
                        QLatin1String(name))))
                    << windows);
    }
    bool skipWindows(bool windows) {
        if (windows && !notOnWindows_.isEmpty()) {
            QTest::qSkip(qPrintable(notOnWindows_), __FILE__, __LINE__);
            return true;
        }
        return false;
    }

    bool startSimulators() {
        return com1_.startAt(com1Link_, {QStringLiteral("--lux"), QStringLiteral("1000")}) &&
               com12_.startAt(com12Link_, {QStringLiteral("--lux"), QStringLiteral("2000"),
                                           QStringLiteral("--pace")});
    }

    QByteArray run(const QString& program, const QStringList& arguments, int ms = 120000) {
        QProcess process;
        process.setProcessEnvironment(environment_);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!process.waitForFinished(ms))
            process.kill();
        process.waitForFinished();
        return process.readAll();
    }

private slots:
    void initTestCase() {
        QVERIFY(work_.isValid() && prefix_.isValid());
        com1Link_ = work_.filePath(QStringLiteral("simA"));
        com12Link_ = work_.filePath(QStringLiteral("simB"));
        QVERIFY2(startSimulators(), com1_.log + com12_.log);
        // The Qt window finds COMn as a link beside the program.
        QVERIFY(QDir().mkpath(programDir(false)) && QDir().mkpath(programDir(true)));
        QVERIFY(QFile::link(com1Link_, QDir(programDir(false)).filePath(QStringLiteral("COM1"))));
        QVERIFY(QFile::link(com12Link_, QDir(programDir(false)).filePath(QStringLiteral("COM12"))));

        const QString tool = QDir(kWindowsBin).filePath(QStringLiteral("qf7320-tool.exe"));
        const QString driver = QDir(kWindowsBin).filePath(QStringLiteral("qf7320-uidriver.exe"));
        const QString cli = QDir(kWindowsBin).filePath(QStringLiteral("qf7320.exe"));
        if (!QFileInfo::exists(tool) || !QFileInfo::exists(driver) || !QFileInfo::exists(cli))
            notOnWindows_ = QStringLiteral("qf7320-tool.exe, qf7320.exe or the driver is not "
                                           "built: scripts/test builds them (--preset windows)");
        else if (!QFileInfo::exists(kWine))
            notOnWindows_ = QStringLiteral("Wine is not installed (the wine64 package)");
        else if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            notOnWindows_ = QStringLiteral("Xvfb is not installed (the xvfb package)");
        if (!notOnWindows_.isEmpty())
            return;

        // The program folder: the window and the command line side by side, as in the zip.
        for (const QString& exe : {tool, cli})
            QVERIFY(QFile::copy(exe, QDir(programDir(true)).filePath(QFileInfo(exe).fileName())));

        // A display of the test's own, at 96 dots per inch.
        xvfb_.start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                     QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-dpi"),
                     QStringLiteral("96"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QVERIFY(xvfb_.waitForStarted(10000));
        QDeadlineTimer deadline(20000);
        while (!xvfb_.canReadLine() && !deadline.hasExpired())
            xvfb_.waitForReadyRead(100);
        const QByteArray display = xvfb_.readLine().trimmed();
        QVERIFY2(!display.isEmpty(), "Xvfb gave no display");
        environment_.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + display);
        environment_.insert(QStringLiteral("WINEPREFIX"), prefix_.path());
        environment_.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
        environment_.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree=;mshtml="));

        // The simulators' pseudo-terminals are COM1 and COM12, through Wine's registry; its
        // mount manager makes dosdevices/com1 and com12 from them when it starts again.
        for (const auto& [name, link] : {std::pair{QStringLiteral("COM1"), com1Link_},
                                         std::pair{QStringLiteral("COM12"), com12Link_}})
            run(kWine,
                {QStringLiteral("reg"), QStringLiteral("add"),
                 QStringLiteral("HKLM\\Software\\Wine\\Ports"), QStringLiteral("/v"), name,
                 QStringLiteral("/t"), QStringLiteral("REG_SZ"), QStringLiteral("/d"), link,
                 QStringLiteral("/f")},
                180000);
        // Xvfb has no window manager, and Wine waits up to 2 s for one to withdraw each window
        // it hides (a message box closed, the window closed) unless it leaves its windows
        // unmanaged.
        run(kWine,
            {QStringLiteral("reg"), QStringLiteral("add"),
             QStringLiteral("HKCU\\Software\\Wine\\X11 Driver"), QStringLiteral("/v"),
             QStringLiteral("Managed"), QStringLiteral("/t"), QStringLiteral("REG_SZ"),
             QStringLiteral("/d"), QStringLiteral("N"), QStringLiteral("/f")},
            180000);
        run(kWineServer, {QStringLiteral("-k")});
        // The server outlives each program, so that each window does not pay for starting Wine.
        run(kWineServer, {QStringLiteral("-p60")});
    }

    void cleanupTestCase() {
        if (notOnWindows_.isEmpty() && prefix_.isValid())
            run(kWineServer, {QStringLiteral("-k")});
        if (xvfb_.state() != QProcess::NotRunning) {
            xvfb_.terminate();
            xvfb_.waitForFinished(10000);
        }
    }

    // Start-up: the stored port and rate in the lists, the stored port opened (nothing to tell,
    // and the red lamp until a request goes out), or told when it cannot be opened.
    void startUp_data() {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QByteArray>("commSet"); // "-" for no file
        QTest::addColumn<QString>("port");       // Combo1's text
        QTest::addColumn<int>("portItem");
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QString>("told");
        const auto row = [](const char* name, const char* commSet, const char* port, int item,
                            const char* rate, const QString& told) {
            bothWindows(name, [&](QTestData& data) {
                data << QByteArray(commSet) << QString::fromUtf8(port) << item
                     << QString::fromUtf8(rate) << told;
            });
        };
        row("COM1 stored", "1,9600\r\n", "COM1", 0, "9600", QStringLiteral("none"));
        row("COM12 at 19200 stored", "12,19200\r\n", "COM12", 11, "19200", QStringLiteral("none"));
        row("no comm.set", "-", "COM4", -1, "9600", QStringLiteral("none"));
        row("a stored port that cannot be opened", "5,4800\r\n", "COM5", 4, "4800",
            QStringLiteral("NORV系统出错提示|请检查串口端口,串口端口5无法打开!|none"));
    }
    void startUp() {
        QFETCH(bool, windows);
        QFETCH(QByteArray, commSet);
        QFETCH(QString, port);
        QFETCH(int, portItem);
        QFETCH(QString, rate);
        QFETCH(QString, told);
        if (skipWindows(windows))
            return;
        auto w = open(windows, commSet == "-" ? nullptr : commSet.constData());
        QVERIFY(w);
        QCOMPARE(describe(w->boxes(told == QLatin1String("none") ? 500 : 10000)), told);
        QCOMPARE(w->text("Combo1"), port);
        QCOMPARE(w->selected("Combo1"), portItem);
        QCOMPARE(w->text("Combo2"), rate);
        QCOMPARE(w->text("txtStationID"), QStringLiteral("1"));
        QCOMPARE(w->lamp(), QStringLiteral("imgNotConnected"));
    }

    // One query, "单次": its frame, the reply's text, the reading, the event counted and the
    // green lamp; on COM12 the reply crosses the line a byte at a time and is still one event.
    void query_data() {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QByteArray>("commSet");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("reading");
        bothWindows("COM1, at once", [](QTestData& data) {
            data << QByteArray("1,9600\r\n") << QStringLiteral(" 01 03 02 00 64 B9 AF")
                 << QStringLiteral("1000");
        });
        bothWindows("COM12, a byte at a time", [](QTestData& data) {
            data << QByteArray("12,9600\r\n") << QStringLiteral(" 01 03 02 00 C8 B9 D2")
                 << QStringLiteral("2000");
        });
    }
    void query() {
        QFETCH(bool, windows);
        QFETCH(QByteArray, commSet);
        QFETCH(QString, reply);
        QFETCH(QString, reading);
        if (skipWindows(windows))
            return;
        auto w = open(windows, commSet.constData());
        QVERIFY(w);
        QCOMPARE(describe(w->click("comDoOnce")), QStringLiteral("none"));
        QCOMPARE(w->text("txtCommand"), QStringLiteral("01 03 00 00 00 01 84 0A "));
        QCOMPARE(w->waitFor("txtValue", 0, reading), reading);
        QCOMPARE(w->text("txtState"), reply);
        QCOMPARE(w->text("lblErrCounter"), QStringLiteral("1"));
        QCOMPARE(w->lamp(), QStringLiteral("imgConnected"));
    }

    // "循环" every 100 ms: both counters go up together, and "停止" stops them.
    void polling_data() {
        QTest::addColumn<bool>("windows");
        bothWindows("every 100 ms", [](QTestData&) {});
    }
    void polling() {
        QFETCH(bool, windows);
        if (skipWindows(windows))
            return;
        auto w = open(windows);
        QVERIFY(w);
        w->type("txtTimerSet", -1, QStringLiteral("100"));
        QCOMPARE(describe(w->click("cmdOneM")), QStringLiteral("none"));
        const auto atLeast = [](int n) {
            return [n](const QString& shown) { return shown.toInt() >= n; };
        };
        QVERIFY(w->waitUntil("lblCounter", -1, atLeast(6)).toInt() >= 6);
        QVERIFY(w->waitUntil("lblErrCounter", -1, atLeast(6)).toInt() >= 6);
        QCOMPARE(describe(w->click("cmdStopOnce")), QStringLiteral("none"));
        w->idle(300); // the last reply lands
        const QString ticks = w->text("lblCounter");
        const QString events = w->text("lblErrCounter");
        // Every request sent was answered: the tick counter and the event counter start at 1.
        QCOMPARE(events, ticks);
        w->idle(500);
        QCOMPARE(w->text("lblCounter"), ticks);
        QCOMPARE(w->text("lblErrCounter"), events);
        QCOMPARE(w->text("txtValue", 0), QStringLiteral("1000"));
    }

    // A parameter read and written: the scale factor read as the sensor holds it, set to 2.5
    // and read back, then put back.
    void parameters_data() {
        QTest::addColumn<bool>("windows");
        bothWindows("scale factor", [](QTestData&) {});
    }
    void parameters() {
        QFETCH(bool, windows);
        if (skipWindows(windows))
            return;
        auto w = open(windows);
        QVERIFY(w);
        w->type("txtsetValue", 0, QString());
        QCOMPARE(describe(w->click("cmdREAD", 0)), QStringLiteral("none"));
        QCOMPARE(w->waitFor("txtsetValue", 0, QStringLiteral("1.0000")), QStringLiteral("1.0000"));
        for (const QString& value : {QStringLiteral("2.5"), QStringLiteral("1")}) {
            w->type("txtsetValue", 0, value);
            QCOMPARE(describe(w->click("cmdSet", 0)), QStringLiteral("none"));
            QVERIFY2(w->text("txtCommand").startsWith(QLatin1String("01 06 ")),
                     qPrintable(w->text("txtCommand")));
            // The sensor's echo of the write is shown, and only shown.
            QVERIFY(w->waitUntil("txtState", -1, [](const QString& s) {
                         return !s.isEmpty();
                     }).startsWith(QLatin1String(" 01 06 ")));
            w->type("txtsetValue", 0, QString());
            QCOMPARE(describe(w->click("cmdREAD", 0)), QStringLiteral("none"));
            const QString shown = QString::number(value.toDouble(), 'f', 4);
            QCOMPARE(w->waitFor("txtsetValue", 0, shown), shown);
        }
    }

    // "读地址" finds the sensor's address; "执行" moves it to 7, where a query reaches it, and
    // back to 1.
    void address_data() {
        QTest::addColumn<bool>("windows");
        bothWindows("read and change", [](QTestData&) {});
    }
    void address() {
        QFETCH(bool, windows);
        if (skipWindows(windows))
            return;
        auto w = open(windows);
        QVERIFY(w);
        w->type("txtStationID", -1, QStringLiteral("9"));
        QCOMPARE(describe(w->click("cmdReadAdd")), QStringLiteral("none"));
        QCOMPARE(w->waitFor("txtStationID", -1, QStringLiteral("1")), QStringLiteral("1"));
        QCOMPARE(w->text("txtSetID", 0), QStringLiteral("1"));

        w->type("txtSetID", 1, QStringLiteral("7"));
        QCOMPARE(describe(w->click("cmdChangeID")), QStringLiteral("none"));
        QVERIFY2(w->text("txtCommand").startsWith(QLatin1String("01 06 0B 00 00 07 ")),
                 qPrintable(w->text("txtCommand")));
        w->idle(300);
        w->type("txtStationID", -1, QStringLiteral("7"));
        w->type("txtValue", 0, QString());
        QCOMPARE(describe(w->click("comDoOnce")), QStringLiteral("none"));
        QCOMPARE(w->text("txtCommand").left(6), QStringLiteral("07 03 "));
        QCOMPARE(w->waitFor("txtValue", 0, QStringLiteral("1000")), QStringLiteral("1000"));

        w->type("txtSetID", 0, QStringLiteral("7"));
        w->type("txtSetID", 1, QStringLiteral("1"));
        QCOMPARE(describe(w->click("cmdChangeID")), QStringLiteral("none"));
        w->idle(300);
        w->type("txtStationID", -1, QStringLiteral("1"));
        w->type("txtValue", 0, QString());
        QCOMPARE(describe(w->click("comDoOnce")), QStringLiteral("none"));
        QCOMPARE(w->waitFor("txtValue", 0, QStringLiteral("1000")), QStringLiteral("1000"));
    }

    // Text typed into a list's edit field selects nothing and runs nothing: "保存设置" takes
    // the rate of item 0 for a typed rate, and refuses a typed port.
    void typedListText_data() {
        QTest::addColumn<bool>("windows");
        bothWindows("rate, then port", [](QTestData&) {});
    }
    void typedListText() {
        QFETCH(bool, windows);
        if (skipWindows(windows))
            return;
        auto w = open(windows);
        QVERIFY(w);
        QFile saved(QDir(programDir(windows)).filePath(QStringLiteral("comm.set")));
        w->type("Combo2", -1, QStringLiteral("38400"));
        QCOMPARE(w->selected("Combo2"), -1);
        QCOMPARE(w->text("Combo2"), QStringLiteral("38400"));
        QCOMPARE(describe(w->click("cmdCom")), QStringLiteral("系统提示|串口设置保存成功|none"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("1,4800\r\n"));
        saved.close();

        w->type("Combo1", -1, QStringLiteral("COM3"));
        QCOMPARE(w->selected("Combo1"), -1);
        QCOMPARE(w->text("Combo1"), QStringLiteral("COM3"));
        QCOMPARE(describe(w->click("cmdCom")),
                 QStringLiteral("QF7300光照度传感器随机软件|请选择端口|none"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("1,4800\r\n"));
    }

    // Bad input in each text box: the box's message, with the application title, and nothing
    // sent.
    void badInput_data() {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("buttonIndex");
        QTest::addColumn<QString>("message");
        const auto row = [](const char* name, const char* box, int index, const char* typed,
                            const char* button, int buttonIndex, const char* message) {
            bothWindows(name, [&](QTestData& data) {
                data << QString::fromUtf8(box) << index << QString::fromUtf8(typed)
                     << QString::fromUtf8(button) << buttonIndex << QString::fromUtf8(message);
            });
        };
        row("station", "txtStationID", -1, "abc", "comDoOnce", -1, "你输入的设备地址格式有误!");
        row("function", "txtFunID", -1, "", "comDoOnce", -1, "你输入的功能码格式有误!");
        row("start", "txtStartID", -1, "x1", "comDoOnce", -1, "你输入的起始地址格式有误!");
        row("count", "txtDataLength", -1, "8", "comDoOnce", -1,
            "你输入的数据长度格式有误,正确的值应该为1-7!");
        row("period", "txtTimerSet", -1, "49", "cmdOneM", -1,
            "你输入的定时时长格式有误，应该为数字，值范围为50-60000!");
        row("value", "txtsetValue", 0, "9", "cmdSet", 0, "你输入的值有误!");
        row("old address", "txtSetID", 0, "one", "cmdChangeID", -1, "你输入的原设备地址格式有误!");
        row("new address", "txtSetID", 1, "36", "cmdChangeID", -1,
            "请指定正确的设备地址，正确值范围为1-35!");
    }
    void badInput() {
        QFETCH(bool, windows);
        QFETCH(QString, box);
        QFETCH(int, index);
        QFETCH(QString, typed);
        QFETCH(QString, button);
        QFETCH(int, buttonIndex);
        QFETCH(QString, message);
        if (skipWindows(windows))
            return;
        auto w = open(windows);
        QVERIFY(w);
        w->type("txtSetID", 0, QStringLiteral("1"));
        w->type("txtSetID", 1, QStringLiteral("2"));
        w->type(qPrintable(box), index, typed);
        QCOMPARE(describe(w->click(qPrintable(button), buttonIndex)),
                 QStringLiteral("QF7300光照度传感器随机软件|") + message + QStringLiteral("|none"));
        QCOMPARE(w->text("txtCommand"), QString());
        QCOMPARE(w->text("lblErrCounter"),
                 button == QLatin1String("cmdOneM") ? QStringLiteral("1") : QStringLiteral("0"));
    }

    // The simulator killed while the window polls: the window keeps running, tells of the
    // closed port once, stops sending, and shows the red lamp.
    void simulatorKilledMidPoll_data() {
        QTest::addColumn<bool>("windows");
        bothWindows("every 100 ms", [](QTestData&) {});
    }
    void simulatorKilledMidPoll() {
        QFETCH(bool, windows);
        if (skipWindows(windows))
            return;
        auto w = open(windows);
        QVERIFY(w);
        w->type("txtTimerSet", -1, QStringLiteral("100"));
        QCOMPARE(describe(w->click("cmdOneM")), QStringLiteral("none"));
        QVERIFY(w->waitUntil("lblErrCounter", -1, [](const QString& s) {
                     return s.toInt() >= 4;
                 }).toInt() >= 4);
        com1_.kill();
        const QList<Box> told = w->boxes(15000);
        QCOMPARE(
            describe(told),
            QStringLiteral("QF7300光照度传感器随机软件|打开串口出错，请确定串口是否已被占用|none"));
        const QString ticks = w->text("lblCounter");
        w->idle(600);
        QCOMPARE(w->text("lblCounter"), ticks);
        QCOMPARE(w->lamp(), QStringLiteral("imgNotConnected"));
        QCOMPARE(describe(w->boxes(300)), QStringLiteral("none"));
        com1_.log.clear();
        QVERIFY2(com1_.startAt(com1Link_, {QStringLiteral("--lux"), QStringLiteral("1000")}),
                 com1_.log);
        // Picking the port again opens it, and the poll, still running, sends again.
        QCOMPARE(describe(w->pick("Combo1", 0)), QStringLiteral("none"));
        QVERIFY(w->waitUntil("lblCounter", -1, [&](const QString& s) {
                     return s.toInt() > ticks.toInt() + 2;
                 }).toInt() > ticks.toInt() + 2);
        QCOMPARE(describe(w->click("cmdStopOnce")), QStringLiteral("none"));
    }

    // Windows alone: a port picked and "保存设置" writes comm.set beside the window, where
    // qf7320.exe reads it, and qf7320.exe reads the sensor through that port.
    void savedPortIsTheCommandLinesPort() {
        if (skipWindows(true))
            return;
        auto w = open(true);
        QVERIFY(w);
        QCOMPARE(describe(w->pick("Combo1", 11)), QStringLiteral("none"));
        QCOMPARE(w->text("Combo1"), QStringLiteral("COM12"));
        QCOMPARE(describe(w->click("cmdCom")), QStringLiteral("系统提示|串口设置保存成功|none"));
        QFile saved(QDir(programDir(true)).filePath(QStringLiteral("comm.set")));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("12,9600\r\n"));
        w.reset();
        const QByteArray read =
            run(kWine, {QDir(programDir(true)).filePath(QStringLiteral("qf7320.exe")),
                        QStringLiteral("read")});
        QCOMPARE(read.trimmed(), QByteArray("2000 lx"));
    }
};

QTEST_MAIN(TestWindowsForm)
#include "test_windows_form.moc"
