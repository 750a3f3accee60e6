// The window with its real serial binding, talking to the simulated sensor over a
// pseudo-terminal: what a technician sees with the demo.

#include "tests/support/windowfixture.h"

#include "app/qt/qtserialcomponent.h"
#include "modbus/opnumber.h"
#include "sim/sensor.h"
#include "tests/support/simprocess.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>

#include <ctime>

namespace {

// Bundles one test's temporary directory, message sink, simulated sensor process and window.
// Members are destroyed in reverse order, so the window goes before the sensor process and the
// sink it was handed by reference.
struct EndToEnd {
    QTemporaryDir dir;
    RecordingSink sink;
    SimProcess sim;
    std::unique_ptr<frmMain> window;

    // The comm.set file and the COM1 pseudo-terminal are made before the window is built, because
    // success is judged by portOpen right after show, with no other step that could open the port.
    // A failure from any step returns false, and the caller then prints the simulator's log.
    bool start(int baud, const QStringList& simArgs) {
        if (!writeCommSet(dir.path(), 1, baud))
            return false;
        if (!sim.startAt(dir.filePath(QStringLiteral("COM1")),
                         QStringList{QStringLiteral("--baud"), QString::number(baud)} + simArgs))
            return false;
        window = std::make_unique<frmMain>(std::make_unique<QtSerialComponent>(dir.path()), sink,
                                           dir.path());
        window->show();
        return window->MSComm1->portOpen();
    }
    frmMain& w() { return *window; }
    // The tests count completed replies through the number shown in lblErrCounter. toInt gives 0
    // for text that is not a number.
    int events() const { return window->lblErrCounter->text().toInt(); }
};

// Gives the text expected in field d for a raw register value. Field 0 is the value times ten
// (1234 gives "12340"), field 2 uses fixedText with 4, and every other field uses fixedText with
// 2.
QString expectedField(int d, std::uint16_t value) {
    switch (d) {
    case 0:
        return QString::number(value * 10);
    case 2:
        return QString::fromStdString(modbus::opnum::fixedText(value, 4));
    default:
        return QString::fromStdString(modbus::opnum::fixedText(value, 2));
    }
}

// CPU time this process used, in seconds.
double cpuSeconds() {
    // std::clock measures processor time, not wall time, so waiting idle adds almost nothing to
    // it.
    return double(std::clock()) / CLOCKS_PER_SEC;
}

} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void queries() {
        EndToEnd e;
        QVERIFY2(e.start(9600, {QStringLiteral("--lux"), QStringLiteral("12340")}), e.sim.log);
        frmMain& w = e.w();
        WindowFixture::click(w.comDoOnce);
        QTRY_COMPARE_WITH_TIMEOUT(e.events(), 1, 5000);
        QCOMPARE(w.txtValue[0]->text(), QStringLiteral("12340"));
        QCOMPARE(w.lampInFront(), w.imgConnected);
        // 0x04D2 is 1234, so the sensor answers a lux of 12340 with a tenth of it.
        QVERIFY(w.txtState->toPlainText().startsWith(QStringLiteral(" 01 03 02 04 D2")));

        // An untouched sensor with the same fixed lux supplies the expected register values for
        // all fields.
        sim::Sensor reference;
        reference.fixLux(12340);
        WindowFixture::type(w.txtDataLength, QStringLiteral("7"));
        WindowFixture::click(w.comDoOnce);
        QTRY_COMPARE_WITH_TIMEOUT(e.events(), 2, 5000);
        // Seven registers give a 19-byte reply: address, function, byte count, 14 data bytes and 2
        // CRC bytes. Each byte is shown as " XX", so 19 × 3 = 57 characters.
        QCOMPARE(w.txtState->toPlainText().size(), 19 * 3);
        for (int d = 0; d < 4; ++d)
            QCOMPARE(w.txtValue[std::size_t(d)]->text(),
                     expectedField(d, reference.registerValue(d, 0)));
        QVERIFY(e.sink.shown.isEmpty());

        // "保存设置" with COM1 and 19200 rewrites comm.set and reopens the port.
        pickItem(w.Combo2, 3);
        WindowFixture::click(w.cmdCom);
        QCOMPARE(e.sink.texts(), QStringList{QStringLiteral("串口设置保存成功")});
        QFile file(e.dir.filePath(QStringLiteral("comm.set")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The saved file holds the port number and baud, separated by a comma and ended with CRLF.
        QCOMPARE(file.readAll(), QByteArray("1,19200\r\n"));
        QVERIFY(w.MSComm1->portOpen());
        WindowFixture::click(w.comDoOnce);
        // A third reply shows that the reopened port still exchanges frames.
        QTRY_COMPARE_WITH_TIMEOUT(e.events(), 3, 5000);
    }

    void parametersAndAddress() {
        EndToEnd e;
        QVERIFY2(e.start(9600, {}), e.sim.log);
        frmMain& w = e.w();
        int events = 0;
        struct Step {
            int row;
            const char* written;
        };
        // Row 0 takes a decimal with four places and row 1 a negative number. Each write is then
        // read back into the same box.
        for (const Step& step : {Step{0, "1.2345"}, Step{1, "-1000"}}) {
            w.txtsetValue[std::size_t(step.row)]->setText(QString::fromLatin1(step.written));
            WindowFixture::click(w.cmdSet[std::size_t(step.row)]);
            ++events;
            QTRY_COMPARE_WITH_TIMEOUT(e.events(), events, 5000); // the echo
            // Overwriting the box with "?" before the read makes sure the comparison sees the
            // value that was read, not the one left over from the write.
            w.txtsetValue[std::size_t(step.row)]->setText(QStringLiteral("?"));
            WindowFixture::click(w.cmdREAD[std::size_t(step.row)]);
            ++events;
            QTRY_COMPARE_WITH_TIMEOUT(e.events(), events, 5000);
            QCOMPARE(w.txtsetValue[std::size_t(step.row)]->text(),
                     QString::fromLatin1(step.written));
        }

        WindowFixture::click(w.cmdReadAdd);
        ++events;
        QTRY_COMPARE_WITH_TIMEOUT(e.events(), events, 5000);
        // The simulated sensor starts at station address 1.
        QCOMPARE(w.txtSetID[0]->text(), QStringLiteral("1"));

        WindowFixture::type(w.txtSetID[1], QStringLiteral("5"));
        WindowFixture::click(w.cmdChangeID);
        ++events;
        QTRY_COMPARE_WITH_TIMEOUT(e.events(), events, 5000);
        QCOMPARE(w.txtSetID[0]->text(), QStringLiteral("5"));
        // After the change the window also adopts 5 as its own station, so the next data query is
        // addressed to 5.
        QCOMPARE(w.txtStationID->text(), QStringLiteral("5"));
        WindowFixture::click(w.comDoOnce);
        ++events;
        QTRY_COMPARE_WITH_TIMEOUT(e.events(), events, 5000);
        QVERIFY(w.txtState->toPlainText().startsWith(QStringLiteral(" 05 03 02")));
        QVERIFY(e.sink.shown.isEmpty());
    }

    // Polling at 50 ms on a paced 19200 baud line: every tick's reply is decoded.
    void pollingKeepsUp() {
        EndToEnd e;
        QVERIFY2(e.start(19200, {QStringLiteral("--pace")}), e.sim.log);
        frmMain& w = e.w();
        WindowFixture::type(w.txtTimerSet, QStringLiteral("50"));
        WindowFixture::click(w.cmdOneM);
        // Waiting for at least 41 polls at 50 ms keeps the timer running for about two seconds.
        QTRY_VERIFY_WITH_TIMEOUT(w.lblCounter->text().toInt() >= 41, 20000);
        WindowFixture::click(w.cmdStopOnce);
        const int polls = w.lblCounter->text().toInt();
        // Once polling stops, the replies must catch up to exactly the number of polls sent, so no
        // tick's reply was dropped.
        QTRY_COMPARE_WITH_TIMEOUT(w.lblErrCounter->text().toInt(), polls, 5000);
        QVERIFY(e.sink.shown.isEmpty());
    }

    void faults_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("event");    // whether the reply raises the receive event
        QTest::addColumn<QString>("value"); // txtValue(0) afterwards
        QTest::newRow("silent") << "silent" << false << "-";
        QTest::newRow("short") << "short" << false << "-";
        // With a bad CRC the reply still raises the event and its value is shown.
        QTest::newRow("bad-crc decoded anyway") << "bad-crc" << true << "12340";
    }
    void faults() {
        QFETCH(QString, fault);
        QFETCH(bool, event);
        QFETCH(QString, value);
        EndToEnd e;
        QVERIFY2(e.start(9600, {QStringLiteral("--lux"), QStringLiteral("12340"),
                                QStringLiteral("--fault"), fault}),
                 e.sim.log);
        frmMain& w = e.w();
        // The "-" marker makes a field that no reply wrote stay detectable.
        w.txtValue[0]->setText(QStringLiteral("-"));
        QSignalSpy events(w.MSComm1, &SerialComponent::onComm);
        WindowFixture::click(w.comDoOnce);
        // Waiting until the simulator logs the request makes the following checks start after the
        // request has really arrived.
        QVERIFY(e.sim.waitForNew("rx"));
        if (event)
            QTRY_COMPARE_WITH_TIMEOUT(events.size(), 1, 5000);
        else
            QVERIFY(!events.wait(500) && events.isEmpty());
        QCOMPARE(w.txtValue[0]->text(), value);
        // A reply lights the connected lamp. Without one the yellow lamp stays in front.
        QCOMPARE(w.lampInFront(), event ? w.imgConnected : w.ImgYellow);
        if (!event)
            QCOMPARE(w.txtState->toPlainText(), QString());
    }

    // The sensor goes away mid-poll: the port reads as closed, the next query says so once,
    // polling sends nothing more and the program stays idle.
    void sensorKilledMidPoll() {
        EndToEnd e;
        QVERIFY2(e.start(9600, {}), e.sim.log);
        frmMain& w = e.w();
        WindowFixture::type(w.txtTimerSet, QStringLiteral("50"));
        WindowFixture::click(w.cmdOneM);
        // Five replies prove that polling was running before the sensor is killed.
        QTRY_VERIFY_WITH_TIMEOUT(w.lblErrCounter->text().toInt() >= 5, 10000);
        e.sim.kill();
        QTRY_VERIFY_WITH_TIMEOUT(!w.MSComm1->portOpen(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(e.sink.shown.size(), 1, 5000);
        QCOMPARE(e.sink.shown[0].text, QStringLiteral("打开串口出错，请确定串口是否已被占用"));
        QVERIFY(!w.CommOK);
        const QString counter = w.lblCounter->text();
        const double before = cpuSeconds();
        QTest::qWait(1000); // ticks keep coming; nothing may be sent and nothing may spin
        const double used = cpuSeconds() - before;
        QCOMPARE(e.sink.shown.size(), 1);
        QCOMPARE(w.lblCounter->text(), counter);
        // Over one second of waiting, under 0.3 s of processor time means the ticks do not
        // busy-loop on the closed port.
        QVERIFY2(used < 0.3, qPrintable(QString::number(used)));
        // The timer keeps ticking, which is what lets polling resume on its own later.
        QVERIFY(w.Timer2->isActive());

        // The sensor is back and the operator picks the port again: polling resumes by itself.
        SimProcess again;
        QVERIFY2(again.startAt(e.dir.filePath(QStringLiteral("COM1"))), again.log);
        w.Combo1->setCurrentIndex(0);
        // setCurrentIndex does not emit activated, so the operator's pick is reproduced by
        // emitting the signal directly.
        emit w.Combo1->activated(0);
        QVERIFY(w.MSComm1->portOpen());
        QVERIFY(w.CommOK);
        const int events = w.lblErrCounter->text().toInt();
        // Five more replies with no new message show that polling resumed by itself.
        QTRY_VERIFY_WITH_TIMEOUT(w.lblErrCounter->text().toInt() >= events + 5, 10000);
        QCOMPARE(e.sink.shown.size(), 1);
    }
};

QTEST_MAIN(TestEndToEnd)
#include "test_window_e2e.moc"
