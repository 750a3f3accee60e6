// A random operator: thousands of seeded random steps against the window on the fake port,
// checking after each one what must always hold. QF_SEED=n repeats a run; the seed is printed
// with any failure.

#include "tests/support/windowfixture.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

// The texts typed into boxes: blanks, signs, fractions, exponents, values on both sides of the
// 16-bit limits, non-ASCII text, control characters, port names and rates; case 0/1 also draws one
// index past the end, which types a 5000-digit string instead.
const char* const kTexts[] = {
    "",     " ",     "  7  ",   "1",      "2",      "3",     "0",       "-1",     "-0.5",
    "0.5",  "2.9",   "7.9",     "8",      "35",     "35.9",  "36",      "250",    "255",
    "256",  "300",   "+5",      "-65535", "65535",  "65536", "65535.4", "1.2345", "-1000",
    "1e1",  "1E-3",  "1e400",   "-1e400", "1e-400", ".5",    "5.",      "abc",    "7a",
    "&H10", "0x10",  "1,5",     "一二三", "光照度", "\t",    "\n1",     "\x01",   "50",
    "49.9", "60000", "60000.6", "60001",  "COM3",   "19200", "38400",   "nan",    "inf",
};

} // namespace

// Drives the window through one long random run, then checks after every step the rules that must
// hold whatever the step was; a failure message carries the seed, the step number and a short text
// of the step.
class TestRandomOperator : public QObject {
    Q_OBJECT
private slots:
    void randomSteps() {
        // Without QF_SEED the seed is drawn fresh, so each run differs; every draw below comes
        // from rng, so giving the printed seed back (with the same QF_STEPS) repeats the same
        // draws.
        const quint32 seed = qEnvironmentVariableIsSet("QF_SEED")
                                 ? quint32(qEnvironmentVariableIntValue("QF_SEED"))
                                 : QRandomGenerator::global()->generate();
        QRandomGenerator rng(seed);
        const int steps = qEnvironmentVariableIsSet("QF_STEPS")
                              ? qEnvironmentVariableIntValue("QF_STEPS")
                              : 20000;
        WindowFixture f;
        frmMain& w = f.w();
        w.show();

        // Only these boxes are typed into: the fixed fields plus every box of the two value
        // arrays.
        QList<QLineEdit*> boxes{w.txtStationID, w.txtFunID,    w.txtStartID,  w.txtDataLength,
                                w.txtTimerSet,  w.txtSetID[0], w.txtSetID[1], w.txtCommand};
        for (QLineEdit* box : w.txtsetValue)
            boxes << box;
        for (QLineEdit* box : w.txtValue)
            boxes << box;
        QList<QPushButton*> buttons{w.comDoOnce, w.cmdOneM,    w.cmdStopOnce,
                                    w.cmdCom,    w.cmdReadAdd, w.cmdChangeID};
        const QString longDigits(5000, QLatin1Char('9'));
        const QRegularExpression decimal(QStringLiteral("^[0-9]+$"));

        // Ticks may fall due while a message box is open.
        f.sink.whileOpen = [&] {
            // One tick in four while a box is open; this also draws from rng, so message boxes
            // shift every later draw of the run.
            if (rng.bounded(4) == 0)
                w.Timer2_Timer();
        };

        QString step;
        for (int i = 0; i < steps; ++i) {
            // Counts taken before the step, so the checks after it look only at the frames and
            // messages this step produced.
            const int writtenBefore = int(f.port->written.size());
            const int shownBefore = int(f.sink.shown.size());
            // Twelve outcomes; typing, clicking and received bytes each own two, so they come
            // twice as often as the rest.
            switch (rng.bounded(12)) {
            case 0:
            case 1: { // type a text into a box
                QLineEdit* box = boxes[rng.bounded(int(boxes.size()))];
                // Ranges over 0..size; pick == size selects longDigits, and the step text keeps
                // only its first 20 characters.
                const int pick = rng.bounded(int(std::size(kTexts)) + 1);
                const QString text =
                    pick == int(std::size(kTexts)) ? longDigits : QString::fromUtf8(kTexts[pick]);
                step = QStringLiteral("type '%1' into %2").arg(text.left(20), box->objectName());
                box->setText(text);
                break;
            }
            case 2:
            case 3: { // click a button
                QPushButton* button = buttons[rng.bounded(int(buttons.size()))];
                step = QStringLiteral("click %1").arg(button->objectName());
                WindowFixture::click(button);
                break;
            }
            case 4: { // read or write a parameter row, hidden rows included
                // Rows 0 to 4, whether or not the row is shown in the window.
                const int row = rng.bounded(5);
                const bool write = rng.bounded(2) == 1;
                step = QStringLiteral("%1 row %2").arg(write ? "write" : "read").arg(row);
                write ? w.cmdSet_Click(row) : w.cmdREAD_Click(row);
                break;
            }
            case 5: { // pick a list item, or type into a list
                QComboBox* combo = rng.bounded(2) ? w.Combo1 : w.Combo2;
                // One time in three the text COM9 is typed key by key; otherwise an item is set
                // and activated is emitted by hand, since setCurrentIndex alone does not emit it.
                if (rng.bounded(3) == 0) {
                    step = QStringLiteral("type into %1").arg(combo->objectName());
                    combo->lineEdit()->selectAll();
                    QTest::keyClicks(combo->lineEdit(), QStringLiteral("COM9"));
                } else {
                    const int k = rng.bounded(combo->count());
                    step = QStringLiteral("pick %1 in %2").arg(k).arg(combo->objectName());
                    combo->setCurrentIndex(k);
                    emit combo->activated(k);
                }
                break;
            }
            case 6: { // the port: refuse opens, or vanish
                // 0 toggles whether opens are refused, 1 unplugs an open port, 2 changes nothing.
                const int what = rng.bounded(3);
                step = QStringLiteral("port %1").arg(what);
                if (what == 0)
                    f.port->refuseOpen = !f.port->refuseOpen;
                else if (what == 1 && f.port->portOpen())
                    f.port->unplug();
                break;
            }
            case 7:
            case 8: { // bytes from the line
                QByteArray bytes;
                // Zero to 23 random bytes, so empty, short, frame-sized and longer receipts all
                // occur.
                const int n = rng.bounded(24);
                for (int k = 0; k < n; ++k)
                    bytes.append(char(rng.bounded(256)));
                step = QStringLiteral("receive %1").arg(QString::fromLatin1(bytes.toHex(' ')));
                f.port->receive(bytes);
                break;
            }
            case 9: { // an event of any code
                // Half the events are receive events; the rest take any code from 0 to 1999.
                const int code = rng.bounded(2) ? SerialComponent::EventReceive : rng.bounded(2000);
                step = QStringLiteral("event %1").arg(code);
                f.port->raise(code);
                break;
            }
            case 10: // a polling tick
                step = QStringLiteral("tick");
                w.Timer2_Timer();
                break;
            case 11: // the counters near their limits
                step = QStringLiteral("counters near their limits");
                // Puts both counters at the top of their range, so later steps push them past it
                // and the decimal check below sees the outcome.
                w.lblCounter->setText(QStringLiteral("65535"));
                w.RecCount = 2147483646;
                break;
            }

            // Built after the step, so it names what was just done.
            const QString where = QStringLiteral("seed %1, step %2: %3").arg(seed).arg(i).arg(step);
            // Every frame written is 8 bytes with its CRC, low byte first.
            for (int k = writtenBefore; k < f.port->written.size(); ++k) {
                const QByteArray& frame = f.port->written[k];
                QVERIFY2(frame.size() == 8, qPrintable(where));
                // Each frame written since writtenBefore must pass the CRC check.
                QVERIFY2(crcMatches(frame), qPrintable(where));
            }
            // A step that told the operator something wrote nothing.
            if (f.sink.shown.size() > shownBefore)
                QVERIFY2(f.port->written.size() == writtenBefore, qPrintable(where));
            // One lamp is in front, and all three are still in place.
            QLabel* front = w.lampInFront();
            QVERIFY2(front == w.imgNotConnected || front == w.ImgYellow || front == w.imgConnected,
                     qPrintable(where));
            // All three lamps stay visible in Picture2 at (24, 0), so which one shows depends only
            // on which is in front.
            for (QLabel* lamp : {w.imgNotConnected, w.ImgYellow, w.imgConnected})
                QVERIFY2(lamp->parentWidget() == w.Picture2 && lamp->isVisible() &&
                             lamp->pos() == QPoint(24, 0),
                         qPrintable(where));
            // Both counters show decimal text.
            QVERIFY2(decimal.match(w.lblCounter->text()).hasMatch(), qPrintable(where));
            // The pattern rejects an empty text, a sign or an exponent, so a counter that turned
            // negative or non-numeric fails here.
            QVERIFY2(decimal.match(w.lblErrCounter->text()).hasMatch(), qPrintable(where));
            // No box is left "open".
            QVERIFY2(!w.messageBoxOpen(), qPrintable(where));
        }
        // Stops the polling timer that clicks may have started, so no tick runs after the last
        // checked step.
        w.Timer2->stop();
        // Printed on success too, so a passing run can be repeated with its seed.
        qInfo("seed %u: %d steps, %d frames written, %d messages", seed, steps,
              int(f.port->written.size()), int(f.sink.shown.size()));
    }
};

// QTEST_MAIN creates the application object the window needs, then runs the test slots.
QTEST_MAIN(TestRandomOperator)
#include "test_window_random_operator.moc"
