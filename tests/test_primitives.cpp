// The plain logic under the window and the command line: CRC, hex text, operator numbers, the
// settings line, the parameter encoding, the reply decoders and the reply checks.

#include "modbus/crc16.h"
#include "modbus/hextext.h"
#include "modbus/opnumber.h"
#include "modbus/protocol.h"
#include "platform/rounding.h"
#include "serial/commset.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

Q_DECLARE_METATYPE(std::string)

namespace {
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}
// Hex bytes followed by their CRC, low byte first.
QByteArray sealed(const char* text) {
    QByteArray bytes = hex(text);
    const std::uint16_t crc = modbus::crc16(
        reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
    bytes.append(char(modbus::crcLowByte(crc)));
    bytes.append(char(modbus::crcHighByte(crc)));
    return bytes;
}
// Expects six bytes of hex, so that the sealed result has exactly the eight bytes copied into the
// frame; requests in the tables below are all six bytes long.
modbus::Frame frame(const char* text) {
    const QByteArray bytes = sealed(text);
    modbus::Frame f{};
    // Only the first eight bytes are taken, which is the station, function, two address bytes, two
    // count or value bytes and the two CRC bytes.
    std::copy(bytes.begin(), bytes.begin() + 8, f.begin());
    return f;
}
const std::uint8_t* data(const QByteArray& bytes) {
    return reinterpret_cast<const std::uint8_t*>(bytes.constData());
}
std::size_t size(const QByteArray& bytes) {
    return static_cast<std::size_t>(bytes.size());
}
} // namespace

class TestPrimitives : public QObject {
    Q_OBJECT
private slots:
    // The empty row shows that a zero-length range returns the register's starting value
    // unchanged.
    void crc_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("crc");
        QTest::newRow("check value 123456789") << QByteArray("123456789") << 0x4B37;
        QTest::newRow("query station 2") << hex("020300000001") << 0x3984;
        QTest::newRow("query station 1, low byte below 16") << hex("010300000001") << 0x0A84;
        QTest::newRow("parameter read row 0") << hex("020300030001") << 0x3974;
        QTest::newRow("address read") << hex("FA2502000001") << 0xFE99;
        QTest::newRow("parameter write 1.0000") << hex("02060A032710") << 0x1D60;
        QTest::newRow("empty range") << QByteArray() << 0xFFFF;
    }
    void crc() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, crc);
        QCOMPARE(int(modbus::crc16(data(bytes), size(bytes))), crc);
    }

    // Calling crc16 on a growing prefix exposes the running register, so a wrong step is located
    // at the byte where it first differs rather than only in the final value.
    void crcRegisterAfterEachByte() {
        // The worked example: the register after each byte of 02 03 00 00 00 01.
        const QByteArray bytes = hex("020300000001");
        const int expected[] = {0x813E, 0xD140, 0xF0D0, 0x9CF1, 0x845D, 0x3984};
        for (int n = 1; n <= 6; ++n)
            QCOMPARE(int(modbus::crc16(data(bytes), std::size_t(n))), expected[n - 1]);
    }

    void byteText_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        for (auto [v, t] :
             {std::pair{0, "00"}, {10, "0A"}, {15, "0F"}, {16, "10"}, {171, "AB"}, {255, "FF"}})
            QTest::newRow(t) << v << QString::fromLatin1(t);
    }
    void byteText() {
        QFETCH(int, value);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(modbus::byteText(std::uint8_t(value))), text);
    }

    // requestText puts a blank after every byte, including the last, while replyText puts a blank
    // before every byte, including the first.
    void requestAndReplyLayouts() {
        const QByteArray request = hex("0203000000018439");
        QCOMPARE(QString::fromStdString(modbus::requestText(data(request), size(request))),
                 QStringLiteral("02 03 00 00 00 01 84 39 "));
        const QByteArray reply = hex("02030200 64FDAF");
        QCOMPARE(QString::fromStdString(modbus::replyText(data(reply), size(reply))),
                 QStringLiteral(" 02 03 02 00 64 FD AF"));
        const QByteArray one = hex("0A");
        QCOMPARE(QString::fromStdString(modbus::replyText(data(one), 1)), QStringLiteral(" 0A"));
        // Every value renders as two digits in both layouts.
        for (int v = 0; v < 256; ++v) {
            const std::uint8_t b = std::uint8_t(v);
            QCOMPARE(modbus::requestText(&b, 1).size(), std::size_t(3));
            QCOMPARE(modbus::replyText(&b, 1).size(), std::size_t(3));
        }
    }

    // frameText separates bytes with single blanks and adds none at either end; zero bytes give an
    // empty string.
    void frameText() {
        const QByteArray bytes = hex("010300000001840A");
        QCOMPARE(modbus::frameText(data(bytes), size(bytes)),
                 std::string("01 03 00 00 00 01 84 0A"));
        QCOMPARE(modbus::frameText(data(bytes), 1), std::string("01"));
        QCOMPARE(modbus::frameText(data(bytes), 0), std::string());
    }

    // Outer blanks are trimmed but a line break is not, as the "control char" row shows; overflow
    // and underflow still count as numbers, becoming infinity or zero rather than being refused.
    void numericText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("numeric");
        QTest::addColumn<double>("value");
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("7") << "7" << true << 7.0;
        QTest::newRow("-0.5") << "-0.5" << true << -0.5;
        QTest::newRow("1e1") << "1e1" << true << 10.0;
        QTest::newRow("blanks around") << "  +2.5  " << true << 2.5;
        QTest::newRow(".5") << ".5" << true << 0.5;
        QTest::newRow("5.") << "5." << true << 5.0;
        QTest::newRow("exponent sign") << "1.5E-2" << true << 0.015;
        QTest::newRow("1e400 overflows") << "1e400" << true << inf;
        QTest::newRow("-1e400") << "-1e400" << true << -inf;
        QTest::newRow("40 digits") << QString(40, QLatin1Char('9')) << true << 1e40;
        QTest::newRow("1e-400 underflows") << "1e-400" << true << 0.0;
        // An exponent too long for any integer type still parses and saturates to infinity instead
        // of failing.
        QTest::newRow("huge exponent digits") << "1e99999999999999999999" << true << inf;
        QTest::newRow("empty") << "" << false << 0.0;
        QTest::newRow("blanks") << "   " << false << 0.0;
        QTest::newRow("abc") << "abc" << false << 0.0;
        QTest::newRow("7a") << "7a" << false << 0.0;
        QTest::newRow("sign alone") << "-" << false << 0.0;
        QTest::newRow("point alone") << "." << false << 0.0;
        QTest::newRow("exponent without digits") << "1e" << false << 0.0;
        QTest::newRow("comma decimal") << "1,5" << false << 0.0;
        QTest::newRow("hex") << "&H10" << false << 0.0;
        QTest::newRow("0x") << "0x10" << false << 0.0;
        QTest::newRow("grouping") << "1 000" << false << 0.0;
        // The words inf and nan are refused even though the parser can produce infinity from an
        // overflowing exponent.
        QTest::newRow("inf word") << "inf" << false << 0.0;
        QTest::newRow("nan word") << "nan" << false << 0.0;
        QTest::newRow("chinese") << "一" << false << 0.0;
        QTest::newRow("full-width digit") << "１" << false << 0.0;
        QTest::newRow("two signs") << "+-1" << false << 0.0;
        QTest::newRow("control char") << "1\n" << false << 0.0;
    }
    void numericText() {
        QFETCH(QString, text);
        QFETCH(bool, numeric);
        QFETCH(double, value);
        const auto parsed = modbus::opnum::parse(text.toStdString());
        QCOMPARE(parsed.has_value(), numeric);
        if (numeric)
            QCOMPARE(*parsed, value);
    }

    // nearestValue rounds halves to even: 2.5 to 2, 3.5 to 4, -2.5 to -2 and -1.5 to -2, while
    // 60000.6 is not a half and goes up to 60001.
    void rounding() {
        QCOMPARE(modbus::opnum::floorValue(7.9), 7.0);
        QCOMPARE(modbus::opnum::floorValue(-0.5), -1.0);
        QCOMPARE(modbus::opnum::nearestValue(2.5), 2.0);
        QCOMPARE(modbus::opnum::nearestValue(3.5), 4.0);
        QCOMPARE(modbus::opnum::nearestValue(4.4), 4.0);
        QCOMPARE(modbus::opnum::nearestValue(-2.5), -2.0);
        QCOMPARE(modbus::opnum::nearestValue(-1.5), -2.0);
        QCOMPARE(modbus::opnum::nearestValue(60000.6), 60001.0);
        QVERIFY(std::isinf(modbus::opnum::nearestValue(std::numeric_limits<double>::infinity())));
        // byteFit accepts only whole values from 0 to 255; 256, -1 and infinity all give no value.
        QCOMPARE(modbus::opnum::byteFit(255.0), std::optional<std::uint8_t>(255));
        QVERIFY(!modbus::opnum::byteFit(256.0));
        QVERIFY(!modbus::opnum::byteFit(-1.0));
        QVERIFY(!modbus::opnum::byteFit(std::numeric_limits<double>::infinity()));
        // toSingle refuses text whose value is beyond the largest single-precision number: 3e38
        // fits and 1e39 does not.
        QVERIFY(!modbus::opnum::toSingle("1e39"));
        QVERIFY(modbus::opnum::toSingle("3e38"));
        // fixedText places the decimal point the given number of digits from the right of the
        // integer, so 65535 with 2 gives 655.35 and -5 keeps its sign on 0.05.
        QCOMPARE(QString::fromStdString(modbus::opnum::fixedText(5, 2)), QStringLiteral("0.05"));
        QCOMPARE(QString::fromStdString(modbus::opnum::fixedText(5, 4)), QStringLiteral("0.0005"));
        QCOMPARE(QString::fromStdString(modbus::opnum::fixedText(65535, 2)),
                 QStringLiteral("655.35"));
        QCOMPARE(QString::fromStdString(modbus::opnum::fixedText(-5, 2)), QStringLiteral("-0.05"));
        QCOMPARE(QString::fromStdString(modbus::opnum::fixedText(42, 0)), QStringLiteral("42"));
        // Asking for 30 places still yields 18 decimals, so the places taken are bounded.
        QCOMPARE(QString::fromStdString(modbus::opnum::fixedText(1, 30)),
                 QStringLiteral("0.000000000000000001"));
        // Bounds at the edge of long long: 2^63 does not fit, whatever the bound says.
        QVERIFY(!modbus::opnum::wholeIn(9223372036854775808.0, 0,
                                        std::numeric_limits<long long>::max()));
        // -2^63 is exactly the minimum of long long and so is accepted, unlike +2^63 on the line
        // above, which is one past the maximum.
        QVERIFY(modbus::opnum::wholeIn(-9223372036854775808.0,
                                       std::numeric_limits<long long>::min(), 0));
    }

    // The command line's rounding without the maths library gives what std::trunc, std::ceil
    // and std::round give, the sign of a zero included.
    void wholeNumbersAsTheMathsLibraryGives() {
        const double kInfinity = std::numeric_limits<double>::infinity();
        // 4503599627370495.5 is 2^52 minus a half, among the largest doubles with a fraction;
        // 9007199254740993.0 is not representable and is stored as 2^53.
        std::vector<double> values{0.0,
                                   -0.0,
                                   0.5,
                                   -0.5,
                                   1.5,
                                   -1.5,
                                   2.5,
                                   -2.5,
                                   0.49999999999999994,
                                   -0.49999999999999994,
                                   1e-300,
                                   -1e-300,
                                   4503599627370495.5,
                                   -4503599627370495.5,
                                   4503599627370496.0,
                                   9007199254740993.0,
                                   1e300,
                                   -1e300,
                                   kInfinity,
                                   -kInfinity};
        // 8001 values from -250 to 250 in sixteenths, nudged by up to six billionths; C++
        // remainder keeps the sign of step, so negative steps are nudged downward.
        for (int step = -4000; step <= 4000; ++step)
            values.push_back(step * 0.0625 + (step % 7) * 1e-9);
        // Bitwise comparison tells 0.0 from -0.0, which == would treat as equal, so a rounding
        // that loses the sign of zero fails here.
        const auto same = [](double got, double wanted) {
            return std::memcmp(&got, &wanted, sizeof got) == 0;
        };
        for (const double x : values) {
            QVERIFY2(same(platform::truncated(x), std::trunc(x)), qPrintable(QString::number(x)));
            QVERIFY2(same(platform::ceiling(x), std::ceil(x)), qPrintable(QString::number(x)));
            QVERIFY2(same(platform::nearest(x), std::round(x)), qPrintable(QString::number(x)));
        }
        // NaN is checked with isnan instead of the bitwise test, since NaN payload bits need not
        // match those std functions return.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QVERIFY(std::isnan(platform::truncated(nan)));
        QVERIFY(std::isnan(platform::ceiling(nan)));
        QVERIFY(std::isnan(platform::nearest(nan)));
    }

    // Each row gives the stored port and rate; the expected numbers are read only when the line is
    // accepted.
    void settingsLine_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("rate");
        QTest::newRow("3,9600") << QByteArray("3,9600\r\n") << true << 3 << 9600;
        QTest::newRow("no line end") << QByteArray("2,19200") << true << 2 << 19200;
        // Blanks before a number are skipped, and a blank, comma or line break can separate the
        // two numbers, as the rows that follow show.
        QTest::newRow("blanks before") << QByteArray("  3,  0\r\n") << true << 3 << 0;
        // Anything after the second number is ignored, even on further lines.
        QTest::newRow("trailing text")
            << QByteArray("1,2400,junk here\r\nmore") << true << 1 << 2400;
        QTest::newRow("blank ends the first") << QByteArray("4 9600\r\n") << true << 4 << 9600;
        QTest::newRow("two lines") << QByteArray("5\r\n4800\r\n") << true << 5 << 4800;
        QTest::newRow("negative") << QByteArray("-1,9600") << true << -1 << 9600;
        // Both fields are held to the signed 16-bit range: -32768 and 32767 are accepted, while
        // 38400 and -32769 below are refused.
        QTest::newRow("limits") << QByteArray("-32768,32767") << true << -32768 << 32767;
        QTest::newRow("empty") << QByteArray() << false << 0 << 0;
        QTest::newRow("one number") << QByteArray("3\r\n") << false << 0 << 0;
        QTest::newRow("not a number") << QByteArray("COM3,9600") << false << 0 << 0;
        QTest::newRow("rate too large") << QByteArray("1,38400") << false << 0 << 0;
        QTest::newRow("port too small") << QByteArray("-32769,9600") << false << 0 << 0;
        // Two separators in a row are not collapsed: an empty field refuses the whole line.
        QTest::newRow("empty field") << QByteArray("3,,9600") << false << 0 << 0;
        QTest::newRow("binary") << QByteArray("\x00\xff\x01", 3) << false << 0 << 0;
    }
    void settingsLine() {
        QFETCH(QByteArray, content);
        QFETCH(bool, stored);
        const auto parsed =
            serial::commset::parse(std::string_view(content.constData(), size(content)));
        QCOMPARE(parsed.has_value(), stored);
        if (stored) {
            QTEST(int(parsed->port), "port");
            QTEST(int(parsed->rate), "rate");
        }
    }
    void settingsLineFormat() {
        // format writes port, comma, rate and a CRLF, so its output reads back through parse.
        QCOMPARE(serial::commset::format(2, 19200), std::string("2,19200\r\n"));
        QCOMPARE(serial::commset::format(-5, 0), std::string("-5,0\r\n"));
    }

    // Parameter write: typed text and row -> register value, or refused.
    void parameterEncoding_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("value"); // -1: refused
        // Row 0 scales by 10000: 1.0000 becomes 10000, 0x2710, and 0.2 becomes 2000, 0x07D0.
        QTest::newRow("row 0 1.0000") << "1.0000" << 0 << 0x2710;
        QTest::newRow("row 0 0.2") << "0.2" << 0 << 0x07D0;
        // Negative values are stored as 65536 plus the value: -1 gives 0xFFFF, -1000 gives 0xFC18,
        // and -65535 on row 4 gives 0x0001.
        QTest::newRow("row 1 -1") << "-1" << 1 << 0xFFFF;
        QTest::newRow("row 1 -1000") << "-1000" << 1 << 0xFC18;
        // Halves round to even here too, so 1.5 and 2.5 both encode as 2.
        QTest::newRow("row 1 1.5 to even") << "1.5" << 1 << 2;
        QTest::newRow("row 1 2.5 to even") << "2.5" << 1 << 2;
        QTest::newRow("row 2 700") << "700" << 2 << 0x02BC;
        QTest::newRow("row 2 5000, hint not enforced") << "5000" << 2 << 0x1388;
        QTest::newRow("row 3 4095") << "4095" << 3 << 0x0FFF;
        QTest::newRow("row 4 65535") << "65535" << 4 << 0xFFFF;
        QTest::newRow("row 4 -65535") << "-65535" << 4 << 0x0001;
        // The value is refused, not rounded down to 65535, because after conversion to single
        // precision and back it lies above 65535.
        QTest::newRow("65535.4 widened is above") << "65535.4" << 4 << -1;
        QTest::newRow("65536") << "65536" << 4 << -1;
        QTest::newRow("-65536") << "-65536" << 1 << -1;
        // On row 0, 7 scales to 70000, beyond 65535, so the write is refused rather than wrapped.
        QTest::newRow("row 0 7 encodes 70000") << "7" << 0 << -1;
        QTest::newRow("row 1 -0.4 rounds to 65536") << "-0.4" << 1 << -1;
        QTest::newRow("not numeric") << "abc" << 1 << -1;
        QTest::newRow("empty") << "" << 1 << -1;
        QTest::newRow("too large for single") << "1e39" << 1 << -1;
        QTest::newRow("1e400") << "1e400" << 1 << -1;
    }
    void parameterEncoding() {
        QFETCH(QString, text);
        QFETCH(int, row);
        QFETCH(int, value);
        // An empty optional means refused; the test maps it to -1, which no register value can
        // equal.
        const auto encoded = modbus::parameterRegisterValue(text.toStdString(), row);
        QCOMPARE(encoded ? int(*encoded) : -1, value);
    }

    // A parameter's register value as the window shows it: the same text the parameter reply
    // decodes to.
    void parameterText_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        // Row 0 divides by 10000 and always shows four decimals, so 10000 reads 1.0000 and 65535
        // reads 6.5535.
        QTest::newRow("scale 1.2345") << 0 << 12345 << "1.2345";
        QTest::newRow("scale 1.0000") << 0 << 10000 << "1.0000";
        QTest::newRow("scale 65535") << 0 << 65535 << "6.5535";
        // Row 1 reads values above 32768 as negative, value minus 65536, so 65535 is -1 and 32769
        // is -32767, while 32768 itself stays positive.
        QTest::newRow("offset -1") << 1 << 65535 << "-1";
        QTest::newRow("offset -1000") << 1 << 0xFC18 << "-1000";
        QTest::newRow("offset 32768 stays positive") << 1 << 32768 << "32768";
        QTest::newRow("offset 32769 turns") << 1 << 32769 << "-32767";
        QTest::newRow("da4 700") << 2 << 700 << "700";
        // Row 4 shows the raw unsigned value, with no sign and no scaling.
        QTest::newRow("range 65535 unsigned") << 4 << 65535 << "65535";
    }
    void parameterText() {
        QFETCH(int, row);
        QFETCH(int, value);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(modbus::parameterText(row, std::uint16_t(value))), text);
        // Builds a one-register read reply 01 03 02 with the value as four hex digits and a valid
        // CRC; lower-case hex from number is accepted by fromHex.
        const QByteArray reply = sealed(
            QByteArray("010302").append(QByteArray::number(value, 16).rightJustified(4, '0')));
        // The decoded reply must give the same text as parameterText, so the window's two routes
        // to the text cannot drift apart.
        QCOMPARE(QString::fromStdString(*modbus::decodeParameter(data(reply), size(reply), row)),
                 text);
    }

    // How long the answer to a request is, judged from its first bytes.
    void expectedReplyLength_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<int>("length");
        // The kinds are passed through the table as ints and cast back, since the test data
        // columns here hold plain types.
        const int registers = int(modbus::ReplyKind::Registers);
        const int echo = int(modbus::ReplyKind::WriteEcho);
        const int address = int(modbus::ReplyKind::Address);
        // A read of N registers answers with 5 + 2N bytes: station, function, byte count, the data
        // and two CRC bytes, so 1 gives 7, 5 gives 15 and 8 gives 21.
        QTest::newRow("read 1, nothing yet")
            << hex("010300000001") << registers << QByteArray() << 7;
        QTest::newRow("read 8") << hex("010300000008") << registers << hex("01") << 21;
        QTest::newRow("read 5 from 3") << hex("010300030005") << registers << hex("0103") << 15;
        // A function byte equal to the request's function with the top bit set, 0x83 for 0x03,
        // means an exception reply of five bytes: station, function, code and CRC.
        QTest::newRow("read, exception") << hex("010300000001") << registers << hex("0183") << 5;
        // 0x86 is the exception form of a different function, so a read still waits for its full
        // seven bytes.
        QTest::newRow("read, another function's exception")
            << hex("010300000001") << registers << hex("0186") << 7;
        QTest::newRow("write") << hex("01060A033039") << echo << hex("0106") << 8;
        QTest::newRow("write, exception") << hex("01060A033039") << echo << hex("0186") << 5;
        // The address reply is six bytes: station, function, a count of one, one data byte and the
        // CRC.
        QTest::newRow("address") << hex("FA2502000001") << address << hex("FA25") << 6;
        QTest::newRow("address, exception") << hex("FA2502000001") << address << hex("FAA5") << 5;
    }
    void expectedReplyLength() {
        QFETCH(QByteArray, request);
        QFETCH(int, kind);
        QFETCH(QByteArray, received);
        // The request is turned back into hex text only to pass through frame, which appends its
        // CRC and fills the fixed frame.
        const modbus::Frame f = frame(request.toHex().constData());
        QTEST(int(modbus::expectedReplyLength(f, modbus::ReplyKind(kind), data(received),
                                              size(received))),
              "length");
    }

    // A complete reply against its request: the first failing check, or the exception, or ok.
    void replyCheck_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("verdict"); // ok, exception NN, or the failed check
        const int registers = int(modbus::ReplyKind::Registers);
        const int echo = int(modbus::ReplyKind::WriteEcho);
        const int address = int(modbus::ReplyKind::Address);
        const QByteArray read = hex("010300000001");
        // The verdict names the first failing check in order: length, then CRC, then station,
        // function and byte count or echo.
        QTest::newRow("read ok") << read << registers << sealed("0103020064") << "ok";
        QTest::newRow("read, CRC one bit off")
            << read << registers << hex("0103020064B9AE") << "CRC";
        // The swapped bytes fail, which shows the CRC is compared low byte first.
        QTest::newRow("read, CRC bytes swapped")
            << read << registers << hex("0103020064AFB9") << "CRC";
        QTest::newRow("read, another station")
            << read << registers << sealed("0203020064") << "station";
        QTest::newRow("read, another function")
            << read << registers << sealed("0104020064") << "function";
        QTest::newRow("read, byte count 4 for 1 register")
            << read << registers << sealed("0103040064") << "byte count";
        QTest::newRow("read, exception 02")
            << read << registers << sealed("018302") << "exception 02";
        // A well-formed exception from the wrong station reports the station, so station is
        // checked before the exception is recognised.
        QTest::newRow("read, exception from another station")
            << read << registers << sealed("028302") << "station";
        // The exception is judged only after its CRC checks out.
        QTest::newRow("read, exception with a bad CRC")
            << read << registers << hex("0183020000") << "CRC";
        QTest::newRow("read, cut short") << read << registers << sealed("0103") << "length";
        // One byte too many is refused as a length failure even though the CRC over the longer
        // reply is valid.
        QTest::newRow("read, too long") << read << registers << sealed("010302006400") << "length";
        QTest::newRow("read 2 ok")
            << hex("010300000002") << registers << sealed("010304006409C4") << "ok";
        const QByteArray write = hex("01060A033039");
        QTest::newRow("write echo") << write << echo << sealed("01060A033039") << "ok";
        // A write reply must echo the request's register and value; a change in either gives the
        // echo failure.
        QTest::newRow("write echo, another value")
            << write << echo << sealed("01060A03303A") << "echo";
        QTest::newRow("write echo, another register")
            << write << echo << sealed("01060A043039") << "echo";
        QTest::newRow("write, exception 03") << write << echo << sealed("018603") << "exception 03";
        const QByteArray query = hex("FA2502000001");
        QTest::newRow("address 7") << query << address << sealed("FA250107") << "ok";
        QTest::newRow("address, byte count 2")
            << query << address << sealed("FA250207") << "byte count";
        QTest::newRow("address, from station 7")
            << query << address << sealed("07250107") << "station";
        // Overlapping answers from two stations leave bytes whose CRC does not match, so the CRC
        // check catches them.
        QTest::newRow("address, two replies collided")
            << query << address << hex("FA25010FE1FF") << "CRC";
    }
    void replyCheck() {
        QFETCH(QByteArray, request);
        QFETCH(int, kind);
        QFETCH(QByteArray, reply);
        QFETCH(QString, verdict);
        const modbus::Frame f = frame(request.toHex().constData());
        const modbus::ReplyCheck check =
            modbus::checkReply(f, modbus::ReplyKind(kind), data(reply), size(reply));
        // The verdict is turned into text so one string column can hold ok, an exception code in
        // two hex digits, or the name of the failed check.
        QString seen;
        switch (check.verdict) {
        case modbus::ReplyCheck::Verdict::Ok:
            seen = QStringLiteral("ok");
            break;
        case modbus::ReplyCheck::Verdict::Exception:
            seen = QStringLiteral("exception ") +
                   QString::fromStdString(modbus::byteText(check.exceptionCode));
            break;
        case modbus::ReplyCheck::Verdict::BadReply:
            seen = QString::fromStdString(check.failed);
            break;
        }
        QCOMPARE(seen, verdict);
    }

    // replyRegisters reads big-endian pairs after the byte count: 00 64 is 100 and 09 C4 is 2500.
    void replyRegisters() {
        const QByteArray two = sealed("010304006409C4");
        QCOMPARE(modbus::replyRegisters(data(two), size(two)),
                 (std::vector<std::uint16_t>{100, 2500}));
        // The byte count bounds what is taken, and so does the reply's length.
        const QByteArray announcedOne = sealed("010302006409C4");
        QCOMPARE(modbus::replyRegisters(data(announcedOne), size(announcedOne)),
                 (std::vector<std::uint16_t>{100}));
        // This cut reply announces four bytes but carries none and has no CRC, so nothing is
        // taken.
        const QByteArray cut = hex("01030400");
        QVERIFY(modbus::replyRegisters(data(cut), size(cut)).empty());
    }

    void exceptionNames() {
        QCOMPARE(modbus::exceptionName(0x01), std::string("illegal function"));
        QCOMPARE(modbus::exceptionName(0x02), std::string("illegal data address"));
        QCOMPARE(modbus::exceptionName(0x03), std::string("illegal data value"));
        QCOMPARE(modbus::exceptionName(0x04), std::string("server device failure"));
        QCOMPARE(modbus::exceptionName(0x06), std::string("server device busy"));
        QCOMPARE(modbus::exceptionName(0x0B),
                 std::string("gateway target device failed to respond"));
        // Codes without a name, here 0x07 and 0xFF, all fall back to the same text.
        QCOMPARE(modbus::exceptionName(0x07), std::string("unknown exception"));
        QCOMPARE(modbus::exceptionName(0xFF), std::string("unknown exception"));
    }
};

// Runs the tests without creating an application object, since none of them needs an event loop or
// widgets.
QTEST_APPLESS_MAIN(TestPrimitives)
#include "test_primitives.moc"
