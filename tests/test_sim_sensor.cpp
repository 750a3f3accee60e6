// The simulated sensor's logic, byte for byte: what it answers, how it measures, its faults, its
// arguments and its line timing, without a process or a line.

#include "modbus/crc16.h"
#include "modbus/mbap.h"
#include "sim/bus.h"
#include "sim/fault.h"
#include "sim/framing.h"
#include "sim/options.h"
#include "sim/responder.h"
#include "sim/sensor.h"
#include "tests/support/simscript.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// Converts the Qt arguments, in order, to the std::string list that sim::parseArguments takes;
// bus, stationsAndListenArguments and refusedArguments all go through it.
std::vector<std::string> standardArgs(const QStringList& args) {
    std::vector<std::string> list;
    for (const QString& a : args)
        list.push_back(a.toStdString());
    return list;
}

} // namespace

// A data-driven QTest case: each name_data slot fills a table, and the slot of the same name runs
// once per row, reading the columns with QFETCH or QTEST. No test shares state with another, since
// each builds its own sensor, bus, injector or parsed options.
class TestSimSensor : public QObject {
    Q_OBJECT
private slots:
    // -----------------------------------------------------------------------------------------
    // The sensor's logic, byte for byte. Every script starts from a sensor at station 1 with
    // 12340 lx and the default parameters.

    void exchanges_data() {
        // Each step is a request, then "->", then what comes back: "-" means no reply, and "echo"
        // means a reply equal to the request, as an acknowledged single-register write is.
        QTest::addColumn<QStringList>("script");
        auto row = [](const char* name, const QStringList& steps) { QTest::newRow(name) << steps; };
        // Byte count 0x10, then registers 0 to 7: register 0 is 0x04D2 = 1234, which is 12340 lx
        // over ten at the scale 0x2710 = 10000 in register 3. Registers 3 to 7 are the parameters
        // that writes to 0x0A03 to 0x0A07 set.
        const QString all = QStringLiteral("10 04D2 092E 1194 2710 0000 02BC 0FA0 4E20");

        // Functions 3 and 4 serve one and the same map, so both reads return identical bytes.
        row("function 3 reads the whole map", {"01 03 0000 0008 -> 01 03 " + all});
        row("function 4 reads the same map", {"01 04 0000 0008 -> 01 04 " + all});
        row("last register alone", {"01 03 0007 0001 -> 01 03 02 4E20"});
        row("range from the middle", {"01 04 0003 0002 -> 01 04 04 2710 0000"});

        // An exception reply sets the function's top bit (0x01 to 0x81, 0x10 to 0x90) and adds a
        // code: 01 for an unknown function, 02 for an address outside the map, 03 for a bad
        // quantity, value or frame length.
        row("function 1 is unknown", {"01 01 0000 0001 -> 01 81 01"});
        row("function 16 is unknown", {"01 10 0A03 0001 02 2710 -> 01 90 01"});
        // Function 0x25 is answered only at station 0xFA; sent to the sensor's own station, it is
        // an unknown function.
        row("address read function at the own station", {"01 25 0200 0001 -> 01 A5 01"});
        // The map ends at register 7: a start of 8 is past it, and a start of 7 with quantity 2
        // would need register 8.
        row("start past the map", {"01 03 0008 0001 -> 01 83 02"});
        row("range running past the map", {"01 04 0007 0002 -> 01 84 02"});
        // 0xFFFF + 2 overflows 16 bits, and the expected reply shows that this counts as past the
        // map rather than wrapping round to register 1.
        row("range wrapping past 65535", {"01 03 FFFF 0002 -> 01 83 02"});
        // The quantity is checked against 1..125 (code 03) before the map (code 02): 125 passes
        // the first check but fails the second, while 0 and 126 already fail the first.
        row("125 registers is a valid quantity but too many here", {"01 03 0000 007D -> 01 83 02"});
        row("quantity 0", {"01 03 0000 0000 -> 01 83 03"});
        row("quantity 126", {"01 04 0000 007E -> 01 84 03"});
        // A read with only one quantity byte is answered as a length error with code 03; it is not
        // dropped.
        row("read frame one byte short", {"01 03 0000 00 -> 01 83 03"});
        row("write frame one byte long", {"01 06 0A03 2710 00 -> 01 86 03"});

        // Parameter writes land in the read registers: 0x0A03 maps to register 3, so writing
        // 0x1388 = 5000 there reads back at 0003.
        row("scale written and read back",
            {"01 06 0A03 1388 -> echo", "01 03 0003 0001 -> 01 03 02 1388"});
        row("every parameter written and read back",
            {"01 06 0A03 0001 -> echo", "01 06 0A04 0002 -> echo", "01 06 0A05 0003 -> echo",
             "01 06 0A06 0004 -> echo", "01 06 0A07 0005 -> echo",
             "01 03 0003 0005 -> 01 03 0A 0001 0002 0003 0004 0005"});
        // 0xFF9C is -100 in 16-bit two's complement, and it is stored and returned unchanged.
        row("negative offset kept as two's complement",
            {"01 06 0A04 FF9C -> echo", "01 04 0004 0001 -> 01 04 02 FF9C"});
        // Only 0x0A03 to 0x0A07 accept writes. The neighbours 0x0A02 and 0x0A08 give code 02, and
        // the full read shows the map unchanged.
        row("write just below the parameters",
            {"01 06 0A02 0001 -> 01 86 02", "01 03 0000 0008 -> 01 03 " + all});
        row("write just above the parameters", {"01 06 0A08 0001 -> 01 86 02"});
        row("write to a read address", {"01 06 0003 0001 -> 01 86 02"});

        // A write to 0x0B00 moves the station. The acknowledgement still comes from station 1;
        // after it, station 1 is silent, station 5 answers, and the 0x25 query at 0xFA reports 05.
        row("address change: echo from the old address, then only the new one answers",
            {"01 06 0B00 0005 -> echo", "01 03 0001 0001 -> -", "05 03 0001 0001 -> 05 03 02 092E",
             "FA 25 0200 0001 -> FA 25 01 05"});
        // Addresses 1 to 247 are accepted. A write of 0 or 248 gives code 03, and the sensor keeps
        // answering at station 1.
        row("address 247 accepted",
            {"01 06 0B00 00F7 -> echo", "F7 03 0001 0001 -> F7 03 02 092E"});
        row("address 0 refused, station unchanged",
            {"01 06 0B00 0000 -> 01 86 03", "01 03 0001 0001 -> 01 03 02 092E"});
        row("address 248 refused, station unchanged",
            {"01 06 0B00 00F8 -> 01 86 03", "01 03 0001 0001 -> 01 03 02 092E"});

        // A raw step gives whole frames, CRC bytes included; here the 0x25 query at 0xFA is
        // answered with station 01.
        row("address read, the exact frame",
            {"raw FA 25 02 00 00 01 99 FE -> raw FA 25 01 01 E1 67"});
        // Station 0xFA is special only for function 0x25. Any other function sent there is a
        // request for another station, so it goes unanswered.
        row("station 250 with another function is not the sensor", {"FA 03 0000 0001 -> -"});

        // Station 0 is broadcast: writes take effect, an address change among them, but nothing is
        // sent back; reads sent to station 0 are dropped.
        row("broadcast write applied without an answer",
            {"00 06 0A03 1388 -> -", "01 03 0003 0001 -> 01 03 02 1388"});
        row("broadcast address change",
            {"00 06 0B00 0009 -> -", "09 03 0001 0001 -> 09 03 02 092E"});
        row("broadcast read ignored", {"00 03 0000 0001 -> -"});
        // A refused broadcast write gets no exception either, because broadcasts are never
        // answered, and the station stays 1.
        row("broadcast of a bad write stays silent and changes nothing",
            {"00 06 0B00 0000 -> -", "01 03 0001 0001 -> 01 03 02 092E"});

        // The valid CRC of this request ends 84 0A (see the echo rows in bus_data). A frame is
        // dropped when only its last bit differs, and also when its two CRC bytes come in the
        // wrong order.
        row("bad CRC ignored", {"raw 01 03 00 00 00 01 84 0B -> -"});
        row("CRC with its bytes swapped ignored", {"raw 01 03 00 00 00 01 0A 84 -> -"});
        // The write is dropped before it is applied, so register 3 keeps the default 0x2710.
        row("bad CRC on a write changes nothing",
            {"raw 01 06 0A 03 13 88 00 00 -> -", "01 03 0003 0001 -> 01 03 02 2710"});
        row("another station ignored", {"02 03 0000 0001 -> -"});
        // Two bytes cannot hold a station, a function and a CRC, so they are dropped in silence.
        row("too short to be a frame", {"raw 01 03 -> -"});
    }
    void exchanges() {
        QFETCH(QStringList, script);
        // Each row gets a fresh sensor, so writes and address changes in one script never reach
        // another row.
        sim::Sensor sensor(1);
        // Fixing the lux stops the drift that registerValue otherwise shows over time (see
        // illuminanceDriftsSlowly), so the expected bytes stay stable whatever time is passed.
        sensor.fixLux(kFixedLux);
        for (const QString& text : script) {
            const Step step = parseStep(text);
            // Every step passes time 0.0; with the lux fixed, the reading does not depend on it.
            const sim::Outcome outcome = sensor.handle(toBytes(step.request), 0.0);
            // On failure, the message shows the step and the hex bytes that actually came back.
            QVERIFY2(fromBytes(outcome.answer) == step.answer,
                     qPrintable(text + " gave " + fromBytes(outcome.answer).toHex(' ')));
            // Faults strike only requests meant for the sensor, and those always get an answer.
            QCOMPARE(outcome.addressed, !step.answer.isEmpty());
            // Every request yields an action text, even one that is ignored.
            QVERIFY(!outcome.action.empty());
        }
    }

    // -----------------------------------------------------------------------------------------
    // Several sensors on one line, with the faults of the options: what comes back on the line
    // for each request, echo first. Each script starts from the sensors the arguments place.

    void bus_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("script");
        // Three sensors at stations 1 to 3 reading 100, 200 and 300 lx, which gives registers
        // 0x000A, 0x0014 and 0x001E.
        const QStringList three{"--station", "1,2,3", "--lux", "100,200,300"};
        const QStringList two{"--station", "1,2", "--lux", "100,200"};
        const QString query = QStringLiteral("FA 25 0200 0001");

        // No sensor sits at station 4, so nobody answers it.
        QTest::newRow("each station answers with its own reading")
            << three
            << QStringList{"01 03 0000 0001 -> 01 03 02 000A", "02 04 0000 0001 -> 02 04 02 0014",
                           "03 03 0000 0002 -> 03 03 04 001E 092E", "04 03 0000 0001 -> -"};
        // A single --lux value applies to every station: 12340 lx gives 0x04D2 at both 7 and 9.
        QTest::newRow("one reading for every sensor")
            << QStringList{"--station", "7,9", "--lux", "12340"}
            << QStringList{"07 03 0000 0001 -> 07 03 02 04D2", "09 03 0000 0001 -> 09 03 02 04D2"};
        // The write changes only station 1's scale. Station 2 still reads 0x2710, and station 1's
        // reading of 10 at scale 5000 becomes 5.
        QTest::newRow("parameters are each sensor's own")
            << two
            << QStringList{"01 06 0A03 1388 -> echo", "02 03 0003 0001 -> 02 03 02 2710",
                           "01 03 0003 0001 -> 01 03 02 1388", "01 03 0000 0001 -> 01 03 02 0005"};
        // Station 2 moves to 5: station 2 goes quiet, and station 5 answers with 0x0014, station
        // 2's own reading. Stations 1 and 3 are untouched.
        QTest::newRow("an address change moves only the sensor asked")
            << three
            << QStringList{"02 06 0B00 0005 -> echo", "02 03 0000 0001 -> -",
                           "05 03 0000 0001 -> 05 03 02 0014", "01 03 0000 0001 -> 01 03 02 000A",
                           "03 03 0000 0001 -> 03 03 02 001E"};
        QTest::newRow("a broadcast reaches every sensor, unanswered")
            << two
            << QStringList{"00 06 0A03 1388 -> -", "01 03 0003 0001 -> 01 03 02 1388",
                           "02 03 0003 0001 -> 02 03 02 1388"};
        // A muted sensor drops reads and writes alike, while the others keep answering.
        QTest::newRow("a muted sensor never answers")
            << three + QStringList{"--mute", "2"}
            << QStringList{"02 03 0000 0001 -> -", "02 06 0A03 1388 -> -",
                           "01 03 0000 0001 -> 01 03 02 000A"};
        // Both sensors answer the 0x25 query with FA 25 01 01 and FA 25 01 02. The line carries
        // their bitwise OR, FA 25 01 03, followed by an ORed CRC E1 67 that does not match those
        // bytes.
        QTest::newRow("the address query collides: the answers ORed fail their CRC")
            << two << QStringList{query + " -> raw FA 25 01 03 E1 67"};
        // The third answer, FA 25 01 03, leaves the data at 03 but ORs more bits into the CRC, so
        // E1 67 becomes E1 E7.
        QTest::newRow("three answers to the address query")
            << three << QStringList{query + " -> raw FA 25 01 03 E1 E7"};
        // With stations 2 and 3 muted, only station 1 answers, and the frame is clean with its own
        // CRC.
        QTest::newRow("muted sensors stay out of the address query")
            << three + QStringList{"--mute", "2,3"} << QStringList{query + " -> FA 25 01 01"};
        // Once station 2 has moved to 3, the two answers are 01 and 03, and their OR and CRC equal
        // the three-sensor case above.
        QTest::newRow("once one sensor moved, the others still collide with it")
            << two << QStringList{"02 06 0B00 0003 -> echo", query + " -> raw FA 25 01 03 E1 E7"};
        // The readings 0x000A and 0x0014 are ORed into 0x001E.
        QTest::newRow("two sensors at one address collide on a read")
            << QStringList{"--station", "1,1", "--lux", "100,200"}
            << QStringList{"01 03 0000 0001 -> raw 01 03 02 00 1E B8 4B"};
        // C7 BC is the bitwise inverse of 38 43, the valid CRC of this same answer in the echo row
        // below. A collision therefore yields a broken frame even when every answer is alike.
        QTest::newRow("identical answers still collide: the CRC is spoiled")
            << QStringList{"--station", "1,1", "--lux", "100"}
            << QStringList{"01 03 0000 0001 -> raw 01 03 02 00 0A C7 BC"};
        // With the echo fault, the request bytes come back on the line before the answer.
        QTest::newRow("echo: the request comes back before the answer")
            << two + QStringList{"--fault", "echo"}
            << QStringList{"raw 01 03 00 00 00 01 84 0A -> raw 01 03 00 00 00 01 84 0A "
                           "01 03 02 00 0A 38 43"};
        // The echo comes even when nothing answers: for a request to another station, for a
        // broadcast, and for a frame too short to handle.
        QTest::newRow("echo of requests nobody answers")
            << two + QStringList{"--fault", "echo"}
            << QStringList{"05 03 0000 0001 -> echo", "00 06 0A03 1388 -> echo",
                           "raw 01 03 00 -> echo"};
        // The count runs over every request heard, answered or not. The first request, to an
        // absent station, gets no echo; the second is echoed ahead of its answer; the third gets
        // none.
        QTest::newRow("echo of every 2nd request heard")
            << two + QStringList{"--fault", "echo", "--fault-every", "2"}
            << QStringList{"05 03 0000 0001 -> -",
                           "raw 01 03 00 00 00 01 84 0A -> raw 01 03 00 00 00 01 84 0A "
                           "01 03 02 00 0A 38 43",
                           "01 03 0000 0001 -> 01 03 02 000A"};
        // The fault applies to the combined answer: the 0x25 query gets a single exception, FA A5
        // 04, instead of a collision, and a single station's read gets 01 83 04.
        QTest::newRow("faults strike the collision too")
            << two + QStringList{"--fault", "exception"}
            << QStringList{query + " -> FA A5 04", "01 03 0000 0001 -> 01 83 04"};
    }
    void bus() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, script);
        // Every row gets "--link /tmp/a" in front of its own arguments, so parse errors about the
        // line cannot mask the options under test.
        const sim::ParsedArguments parsed =
            sim::parseArguments(standardArgs(QStringList{"--link", "/tmp/a"} + args));
        QVERIFY2(parsed.options, parsed.error.c_str());
        sim::Responder responder(*parsed.options, 1);
        for (const QString& text : script) {
            const Step step = parseStep(text);
            const sim::Response r = responder.respond(toBytes(step.request), 0.0);
            // What goes out on the line is any echo first, then the answer only when the response
            // says to send it; a suppressed answer and a missing one look the same here.
            const QByteArray line = fromBytes(r.echo) + (r.send ? fromBytes(r.answer) : "");
            QVERIFY2(line == step.answer, qPrintable(text + " gave " + line.toHex(' ')));
            // Every request leaves a note of what was heard, even one that nobody answers.
            QVERIFY(!r.heard.empty());
        }
    }

    // What the log says of the requests several sensors hear.
    void busLog() {
        const std::uint8_t stations[] = {1, 2, 3};
        const std::uint8_t mute[] = {3};
        sim::Bus bus(stations, mute);
        const auto heard = [&bus](const char* hex) {
            return QString::fromStdString(bus.handle(toBytes(withCrc(hex)), 0).action);
        };
        // Station 3 is muted, so only two sensors answer the 0x25 query, and the note reports a
        // collision of 2.
        const sim::BusOutcome query = bus.handle(toBytes(withCrc("FA 25 0200 0001")), 0);
        QCOMPARE(query.answering, 2);
        QCOMPARE(QString::fromStdString(query.answerNote), "collision of 2 answers");
        // The note for an answered request names the station, the register count, the start and
        // the function.
        QCOMPARE(heard("02 03 0000 0001"), "station 2: read 1 register from 0 (function 3)");
        QCOMPARE(heard("03 03 0000 0001"), "ignored: station 3 is mute");
        QCOMPARE(heard("09 03 0000 0001"), "ignored: for station 9");
        // The broadcast reaches each unmuted sensor. Their notes are joined with "; " in station
        // order, and muted station 3 is not listed.
        QCOMPARE(heard("00 06 0B00 0009"), "broadcast: station 1 -> 9; broadcast: station 2 -> 9");
    }

    // -----------------------------------------------------------------------------------------
    // Requests in a TCP stream.

    void rtuRequestLength_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("length"); // -1: cannot tell
        // The length of the next RTU request is worked out from its first bytes, so a stream
        // reader knows how many bytes to wait for; -1 means more bytes are needed or the function
        // is unknown.
        QTest::newRow("nothing yet") << QByteArray() << -1;
        QTest::newRow("station alone") << QByteArray::fromHex("01") << -1;
        // Functions 3, 4, 6 and 0x25 have fixed 8-byte requests (station, function, two 16-bit
        // fields, two CRC bytes), so two bytes already settle the length.
        QTest::newRow("read") << QByteArray::fromHex("01 03") << 8;
        QTest::newRow("input read") << QByteArray::fromHex("01 04 00") << 8;
        QTest::newRow("write") << QByteArray::fromHex("01 06") << 8;
        QTest::newRow("address query") << QByteArray::fromHex("FA 25 02 00") << 8;
        // Function 0x10 carries a byte count at offset 6, so its length stays unknown until 7
        // bytes have arrived.
        QTest::newRow("write multiple before its byte count")
            << QByteArray::fromHex("01 10 0A 03 00 02") << -1;
        // 7 leading bytes, plus the 4 data bytes the count gives, plus 2 CRC bytes, make 13.
        QTest::newRow("write multiple: byte count 4")
            << QByteArray::fromHex("01 10 0A 03 00 02 04") << 13;
        // Function 0x17 has its byte count at offset 10, so 11 + 2 + 2 = 15.
        QTest::newRow("read and write: byte count 2")
            << QByteArray::fromHex("01 17 00 00 00 01 00 00 00 01 02") << 15;
        // An unknown function gives no length, however many bytes follow.
        QTest::newRow("unknown function") << QByteArray::fromHex("01 41 00 00") << -1;
        // Function 0x0B is just station, function and CRC: 4 bytes.
        QTest::newRow("diagnostics counter") << QByteArray::fromHex("01 0B") << 4;
    }
    void rtuRequestLength() {
        QFETCH(QByteArray, stream);
        const auto length = sim::rtuRequestLength(toBytes(stream));
        QTEST(length ? int(*length) : -1, "length");
    }

    void mbapFrames_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("state"); // 0 needs more, 1 whole, 2 broken
        QTest::addColumn<int>("length");
        // The MBAP header is 7 bytes: 16-bit transaction id, protocol id and length, then the unit
        // id. The length counts the unit id and the PDU, so a frame is 6 + length bytes.
        QTest::newRow("empty") << QByteArray() << 0 << 0;
        QTest::newRow("header in part") << QByteArray::fromHex("12 34 00 00 00") << 0 << 0;
        QTest::newRow("PDU in part") << QByteArray::fromHex("12 34 00 00 00 06 01 03 00") << 0 << 0;
        // Length 6 gives 12 bytes; any bytes after them are left for the next cut.
        QTest::newRow("read, whole")
            << QByteArray::fromHex("12 34 00 00 00 06 01 03 00 00 00 01") << 1 << 12;
        QTest::newRow("read and the start of the next")
            << QByteArray::fromHex("12 34 00 00 00 06 01 03 00 00 00 01 12 35") << 1 << 12;
        // A protocol id other than 0 marks the stream broken as soon as its 4 bytes are in.
        QTest::newRow("protocol id 1") << QByteArray::fromHex("12 34 00 01") << 2 << 0;
        // Length 1 would hold the unit id alone, with no function code.
        QTest::newRow("length 1: no function")
            << QByteArray::fromHex("12 34 00 00 00 01") << 2 << 0;
        // 254 is the largest length accepted, in line with the 260-byte Modbus TCP frame limit;
        // with only the header present, the cut waits for more.
        QTest::newRow("length 254, the largest")
            << QByteArray::fromHex("00 01 00 00 00 FE") << 0 << 0;
        QTest::newRow("length 255") << QByteArray::fromHex("00 01 00 00 00 FF") << 2 << 0;
        // Read as MBAP, this RTU frame has transaction 0x0103, protocol 0 and length 1, so it
        // fails the length check.
        QTest::newRow("RTU bytes are not MBAP")
            << QByteArray::fromHex("01 03 00 00 00 01 84 0A") << 2 << 0;
    }
    void mbapFrames() {
        QFETCH(QByteArray, stream);
        const sim::Bytes bytes = toBytes(stream);
        // consumed stays 0 unless a whole frame is present.
        const modbus::MbapCut frame = modbus::cutMbap(bytes.data(), bytes.size());
        QTEST(int(frame.state), "state");
        QTEST(int(frame.consumed), "length");
    }

    void mbapConversions() {
        const sim::Bytes request =
            toBytes(QByteArray::fromHex("AB CD 00 00 00 06 02 03 00 00 00 01"));
        // The transaction id is the first two bytes, big-endian.
        QCOMPARE(sim::mbapTransaction(request), std::uint16_t(0xABCD));
        // Conversion to RTU keeps the unit id and PDU and appends a CRC.
        QCOMPARE(fromBytes(sim::mbapToRtu(request)), withCrc("02 03 0000 0001"));
        // The RTU answer's CRC is checked and dropped. The MBAP length 5 counts the unit id and
        // the 4-byte PDU.
        const auto reply = sim::rtuToMbap(0xABCD, toBytes(withCrc("02 03 02 04D2")));
        QVERIFY(reply);
        QCOMPARE(fromBytes(*reply).toHex(' '), QByteArray("ab cd 00 00 00 05 02 03 02 04 d2"));
        // A wrong CRC yields no frame.
        QVERIFY(!sim::rtuToMbap(1, toBytes(QByteArray::fromHex("02 03 02 04 D2 00 00"))));
        // A station byte plus CRC carries no function, so it yields no frame.
        QVERIFY(!sim::rtuToMbap(1, toBytes(withCrc("02"))));
        // Function 3 with its top bit set (0x83) and code 0x0B; the MBAP length 3 covers unit,
        // function and code.
        QCOMPARE(
            fromBytes(sim::mbapException(0x0102, 9, 0x03, sim::kGatewayTargetFailed)).toHex(' '),
            QByteArray("01 02 00 00 00 03 09 83 0b"));
    }

    void illuminance_data() {
        QTest::addColumn<int>("lux");
        QTest::addColumn<int>("scale");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("reading");
        QTest::addColumn<QString>("firmware"); // --offset-first, --offset-lx, both or neither
        // The expected readings follow lux/10 truncated, times scale/10000 rounded half up, plus
        // the offset in reading units, clamped to 0..65535: 12340 at 10000 gives 1234.
        QTest::newRow("as measured") << 12340 << 10000 << 0 << 1234 << QString();
        // 12349 / 10 truncates to 1234 before scaling.
        QTest::newRow("lx below 10 dropped") << 12349 << 10000 << 0 << 1234 << QString();
        QTest::newRow("halved") << 12340 << 5000 << 0 << 617 << QString();
        // 1235 * 0.5 = 617.5 rounds up to 618, while 1234 * 0.5 = 617 exactly.
        QTest::newRow("half rounds up") << 12350 << 5000 << 0 << 618 << QString();
        // 1234 * 1.5 = 1851.
        QTest::newRow("one and a half") << 12340 << 15000 << 0 << 1851 << QString();
        QTest::newRow("scale 0") << 12340 << 0 << 0 << 0 << QString();
        QTest::newRow("offset up") << 12340 << 10000 << 100 << 1334 << QString();
        QTest::newRow("offset down") << 12340 << 10000 << -100 << 1134 << QString();
        // The offset comes after the scale: 617 - 100 = 517.
        QTest::newRow("offset after the scale") << 12340 << 5000 << -100 << 517 << QString();
        // 1234 - 2000 is negative and clamps to 0.
        QTest::newRow("clamped at 0") << 12340 << 10000 << -2000 << 0 << QString();
        // 65535 * 2 does not fit 16 bits and clamps to 65535, and so does 65535 + 1 in the next
        // row.
        QTest::newRow("clamped at 65535 by the scale")
            << 655350 << 20000 << 0 << 65535 << QString();
        QTest::newRow("clamped at 65535 by the offset")
            << 655350 << 10000 << 1 << 65535 << QString();
        // 1000 * 65535 / 10000 = 6553.5, which rounds to 6554.
        QTest::newRow("largest scale") << 10000 << 65535 << 0 << 6554 << QString();
        // With the offset first: (1234 - 100) * 0.5 = 567.
        QTest::newRow("offset before the scale") << 12340 << 5000 << -100 << 567 << "first";
        // An offset in lx is divided by ten along with the lux: 12340 + 100 lx gives 1244.
        QTest::newRow("offset in lx") << 12340 << 10000 << 100 << 1244 << "lx";
        // 617 - 100 / 10 = 607.
        QTest::newRow("offset in lx after the scale") << 12340 << 5000 << -100 << 607 << "lx";
        // 1234 + 15 / 10 = 1235.5, rounded once together to 1236.
        QTest::newRow("offset in lx rounded with the reading")
            << 12340 << 10000 << 15 << 1236 << "lx";
        // (12340 - 100) / 10 * 0.5 = 1224 * 0.5 = 612.
        QTest::newRow("offset in lx before the scale")
            << 12340 << 5000 << -100 << 612 << "first lx";
    }
    void illuminance() {
        QFETCH(int, lux);
        QFETCH(int, scale);
        QFETCH(int, offset);
        QFETCH(int, reading);
        QFETCH(QString, firmware);
        sim::Sensor sensor(1);
        sensor.fixLux(static_cast<std::uint32_t>(lux));
        // The firmware column turns on either variant alone, or both together.
        if (firmware.contains(QLatin1String("first")))
            sensor.addOffsetFirst();
        if (firmware.contains(QLatin1String("lx")))
            sensor.addOffsetInLux();
        // Writes one register with function 6. It succeeds only if the sensor's answer is the
        // request itself, as an acknowledged write is.
        const auto write = [&](int address, int value) {
            const auto request =
                modbus::withCrc({0x01, 0x06, static_cast<std::uint8_t>(address >> 8),
                                 static_cast<std::uint8_t>(address & 0xFF),
                                 static_cast<std::uint8_t>((value >> 8) & 0xFF),
                                 static_cast<std::uint8_t>(value & 0xFF)});
            return sensor.handle(request, 0.0).answer == request;
        };
        QVERIFY(write(0x0A03, scale));
        QVERIFY(write(0x0A04, offset));
        // Reads register 0 alone and compares the whole answer frame, CRC included.
        const sim::Outcome read = sensor.handle(modbus::withCrc({0x01, 0x03, 0, 0, 0, 1}), 0.0);
        QCOMPARE(
            fromBytes(read.answer),
            fromBytes(modbus::withCrc({0x01, 0x03, 0x02, static_cast<std::uint8_t>(reading >> 8),
                                       static_cast<std::uint8_t>(reading & 0xFF)})));
    }

    void illuminanceDriftsSlowly() {
        // Without fixLux, registerValue follows the drifting reading as a function of the seconds
        // passed to it.
        const sim::Sensor sensor(1);
        // low and high start at opposite ends of the 16-bit range, so the first value sets both.
        std::uint16_t low = 65535, high = 0, previous = sensor.registerValue(0, 0.0);
        // One sample per second over two hours: 7201 values.
        for (int second = 0; second <= 2 * 3600; ++second) {
            const std::uint16_t value = sensor.registerValue(0, second);
            low = std::min(low, value);
            high = std::max(high, value);
            // The uint16_t operands are promoted to int, so the difference keeps its sign before
            // std::abs; no step may exceed 5.
            QVERIFY2(std::abs(value - previous) <= 5, qPrintable(QString::number(second)));
            previous = value;
        }
        // Within the default 20000 lx range, and visibly moving.
        QVERIFY2(low >= 100 && high <= 2000,
                 qPrintable(QStringLiteral("%1-%2").arg(low).arg(high)));
        // A constant value would pass the range check, so the spread must also reach 100.
        QVERIFY(high - low >= 100);
    }

    void faults_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("extraDelayMs");
        // A read answer and a write echo, each with a valid CRC: the inputs the injector corrupts.
        const QByteArray read = withCrc("01 03 02 04D2");
        const QByteArray echo = withCrc("01 06 0A03 1388");
        QTest::newRow("none") << "none" << read << true << read << 0;
        QTest::newRow("silent") << "silent" << read << false << QByteArray() << 0;
        // C5 26 is the bitwise inverse of the CRC that withCrc appends to 01 03 02 04 D2, namely
        // 3A D9.
        QTest::newRow("bad-crc inverts both CRC bytes")
            << "bad-crc" << read << true << QByteArray::fromHex("01 03 02 04 D2 C5 26") << 0;
        // 7 bytes less 3 leaves 01 03 02 04, which loses the CRC and the reading's low byte.
        QTest::newRow("short drops the last 3 bytes")
            << "short" << read << true << QByteArray::fromHex("01 03 02 04") << 0;
        // The exception keeps the station, sets the function's top bit and uses code 04, whether
        // the answer was a read, a write echo or the 0x25 reply.
        QTest::newRow("exception on a read")
            << "exception" << read << true << withCrc("01 83 04") << 0;
        QTest::newRow("exception on a write")
            << "exception" << echo << true << withCrc("01 86 04") << 0;
        QTest::newRow("exception on the address read")
            << "exception" << withCrc("FA 25 01 01") << true << withCrc("FA A5 04") << 0;
        // slow:250 leaves the bytes alone and adds 250 ms of delay.
        QTest::newRow("slow keeps the bytes") << "slow:250" << echo << true << echo << 250;
    }
    void faults() {
        QFETCH(QString, fault);
        QFETCH(QByteArray, answer);
        QFETCH(bool, sent);
        QFETCH(QByteArray, bytes);
        QFETCH(int, extraDelayMs);
        const auto parsed = sim::parseFault(fault.toStdString());
        QVERIFY(parsed);
        // The second argument is the strike interval; at 1, the first delivery is already struck.
        sim::FaultInjector injector(*parsed, 1, 1);
        const sim::Delivery d = injector.deliver(toBytes(answer));
        QCOMPARE(d.send, sent);
        QCOMPARE(fromBytes(d.bytes), bytes);
        QCOMPARE(d.extraDelayMs, extraDelayMs);
        // Every fault except none leaves a note for the log.
        QCOMPARE(d.note.empty(), fault == QLatin1String("none"));
    }

    void garbageKeepsTheLength() {
        sim::FaultInjector injector({sim::FaultKind::garbage, 0}, 1, 7);
        const sim::Bytes answer =
            toBytes(withCrc("01 03 10 04D2 092E 1194 2710 0000 02BC 0FA0 4E20"));
        const sim::Delivery first = injector.deliver(answer);
        const sim::Delivery second = injector.deliver(answer);
        QVERIFY(first.send);
        // Garbage replaces the bytes but keeps the frame length, so a length check alone cannot
        // catch it.
        QCOMPARE(first.bytes.size(), answer.size());
        QVERIFY(first.bytes != answer);
        // Two deliveries of the same answer differ, so the garbage is no fixed pattern.
        QVERIFY(first.bytes != second.bytes);
        QVERIFY(!modbus::crcMatches(first.bytes));
    }

    // A sensor that acknowledges a parameter it does not keep: the echo repeats the write, the
    // register holds another value. The station address is no parameter and is kept as sent.
    void writeSkew() {
        sim::Sensor sensor;
        // A skew of 1 stores one more than the value written.
        sensor.skewWrites(1);
        // 0x3039 = 12345: the echo repeats 12345 while register 3 holds 12346.
        const QByteArray scale = withCrc("01 06 0A03 3039");
        QCOMPARE(fromBytes(sensor.handle(toBytes(scale), 0).answer), scale);
        QCOMPARE(sensor.registerValue(3, 0), std::uint16_t(12346));
        // -1 applied to 0 wraps to 65535 in 16 bits, and the action text names the stored value.
        sensor.skewWrites(-1);
        const sim::Outcome offset = sensor.handle(toBytes(withCrc("01 06 0A04 0000")), 0);
        QCOMPARE(sensor.registerValue(4, 0), std::uint16_t(65535));
        QVERIFY2(offset.action.find("stored 65535") != std::string::npos, offset.action.c_str());
        // The station write at 0x0B00 is not skewed, so 7 is kept exactly.
        sensor.handle(toBytes(withCrc("01 06 0B00 0007")), 0);
        QCOMPARE(int(sensor.station()), 7);
    }

    void faultEvery_data() {
        QTest::addColumn<int>("every");
        QTest::addColumn<QString>("struck"); // one mark per request, x where the fault strikes
        // The fault strikes the n-th, 2n-th, and so on: with n = 3, the 3rd and 6th of the 7
        // deliveries.
        QTest::newRow("every request") << 1 << "xxxxxxx";
        QTest::newRow("every 2nd") << 2 << ".x.x.x.";
        QTest::newRow("every 3rd") << 3 << "..x..x.";
        // 10 is beyond the 7 deliveries, so none is struck.
        QTest::newRow("later than the run") << 10 << ".......";
    }
    void faultEvery() {
        QFETCH(int, every);
        QFETCH(QString, struck);
        // The silent fault makes each strike visible as send == false.
        sim::FaultInjector injector({sim::FaultKind::silent, 0}, static_cast<unsigned>(every), 1);
        QString seen;
        for (int i = 0; i < struck.size(); ++i)
            seen += injector.deliver(toBytes(withCrc("01 03 02 04D2"))).send ? '.' : 'x';
        QCOMPARE(seen, struck);
    }

    void arguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("station");
        QTest::addColumn<int>("lux"); // -1: drifting
        QTest::addColumn<bool>("pace");
        QTest::addColumn<int>("delay");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("every");
        // Only --link is given, so the other columns show the defaults: 9600 baud, station 1,
        // drifting lux, no pacing, 5 ms delay, no fault, every request.
        QTest::newRow("kDefaults") << QStringList{"--link", "/tmp/a"} << "/tmp/a" << 9600 << 1 << -1
                                   << false << 5 << "none" << 1;
        // --port names the device in place of --link; station 247 and lux 0 are accepted as given.
        QTest::newRow("everything")
            << QStringList{"--port", "/dev/ttyS0", "--baud",   "19200",         "--station",
                           "247",    "--lux",      "0",        "--pace",        "--delay",
                           "0",      "--fault",    "slow:250", "--fault-every", "3"}
            << "/dev/ttyS0" << 19200 << 247 << 0 << true << 0 << "slow:250" << 3;
        // Options also take the --name=value form; 230400 baud and 655350 lx pass as given.
        QTest::newRow("name=value and the largest values")
            << QStringList{"--link=/tmp/b", "--baud=230400", "--lux=655350", "--fault=short"}
            << "/tmp/b" << 230400 << 1 << 655350 << false << 5 << "short" << 1;
    }
    void arguments() {
        QFETCH(QStringList, args);
        std::vector<std::string> list;
        for (const QString& a : args)
            list.push_back(a.toStdString());
        const sim::ParsedArguments parsed = sim::parseArguments(list);
        QVERIFY2(parsed.options, parsed.error.c_str());
        const sim::Options& o = *parsed.options;
        // Only one of link and port is set, so the device is whichever is not empty.
        QTEST(QString::fromStdString(o.link.empty() ? o.port : o.link), "device");
        QTEST(o.baud, "baud");
        QTEST(int(o.stations.front()), "station");
        // An empty lux list means a drifting reading.
        QTEST(o.lux.empty() ? -1 : int(o.lux.front()), "lux");
        QTEST(o.pace, "pace");
        QTEST(o.delayMs, "delay");
        QTEST(QString::fromStdString(sim::faultName(o.fault)), "fault");
        QTEST(int(o.faultEvery), "every");
    }

    void stationsAndListenArguments() {
        const auto parse = [](const QStringList& args) {
            return sim::parseArguments(standardArgs(args));
        };
        // Lists are comma-separated and kept in order. --mute must name listed stations, and --lux
        // must give one value per station.
        const sim::ParsedArguments bus = parse(
            {"--link", "/tmp/a", "--station", "1,2,247", "--mute", "2", "--lux", "0,5,655350"});
        QVERIFY2(bus.options, bus.error.c_str());
        QCOMPARE(bus.options->stations, (std::vector<std::uint8_t>{1, 2, 247}));
        QCOMPARE(bus.options->mute, std::vector<std::uint8_t>{2});
        QCOMPARE(bus.options->lux, (std::vector<std::uint32_t>{0, 5, 655350}));
        // Without --listen, the host stays unset.
        QVERIFY(!bus.options->listenHost);

        const sim::ParsedArguments port = parse({"--listen", "0"});
        QVERIFY2(port.options, port.error.c_str());
        QCOMPARE(*port.options->listenHost, std::string("127.0.0.1"));
        QCOMPARE(port.options->listenPort, std::uint16_t(0));
        QVERIFY(port.options->framing == sim::Framing::rtu);
        // IPv6 hosts go in brackets, which are stripped from the stored host.
        const sim::ParsedArguments v6 =
            parse({"--listen", "[::1]:1502", "--framing", "mbap", "--absent-silent"});
        QVERIFY2(v6.options, v6.error.c_str());
        QCOMPARE(*v6.options->listenHost, std::string("::1"));
        QCOMPARE(v6.options->listenPort, std::uint16_t(1502));
        QVERIFY(v6.options->framing == sim::Framing::mbap);
        QVERIFY(v6.options->absentSilent);
        // host:port also works with = and the largest port. The echo fault is allowed here with
        // rtu framing, unlike the mbap case in refusedArguments.
        const sim::ParsedArguments host = parse({"--listen=127.0.0.2:65535", "--fault", "echo"});
        QVERIFY2(host.options, host.error.c_str());
        QCOMPARE(*host.options->listenHost, std::string("127.0.0.2"));
        QCOMPARE(host.options->listenPort, std::uint16_t(65535));
    }

    void refusedArguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        // The error column is a fragment of the message, matched with contains. 0 is no valid
        // station, and empty list items are refused, not skipped.
        QTest::newRow("station list with a 0")
            << QStringList{"--link", "/tmp/a", "--station", "1,0"} << "bad value";
        QTest::newRow("station list with an empty item")
            << QStringList{"--link", "/tmp/a", "--station", "1,,2"} << "bad value";
        QTest::newRow("station list ending in a comma")
            << QStringList{"--link", "/tmp/a", "--station", "1,"} << "bad value";
        QTest::newRow("mute of a station without a sensor")
            << QStringList{"--link", "/tmp/a", "--station", "1,2", "--mute", "3"}
            << "no sensor at that station";
        QTest::newRow("readings for another number of stations")
            << QStringList{"--link", "/tmp/a", "--station", "1,2,3", "--lux", "1,2"}
            << "2 readings for 3 stations";
        // --listen and --link exclude each other; exactly one must be given.
        QTest::newRow("listen and link")
            << QStringList{"--link", "/tmp/a", "--listen", "0"} << "exactly one";
        // Hosts must be numeric addresses; a name is refused.
        QTest::newRow("listen at a name")
            << QStringList{"--listen", "localhost:502"} << "bad value";
        // Without brackets, the colons of an IPv6 address cannot be told from the port separator.
        QTest::newRow("listen with IPv6 unbracketed")
            << QStringList{"--listen", "::1:502"} << "bad value";
        // 65536 does not fit a 16-bit port.
        QTest::newRow("listen at port 65536") << QStringList{"--listen", "65536"} << "bad value";
        QTest::newRow("listen without a port")
            << QStringList{"--listen", "127.0.0.1:"} << "bad value";
        QTest::newRow("framing without listen")
            << QStringList{"--link", "/tmp/a", "--framing", "rtu"} << "--framing needs --listen";
        QTest::newRow("unknown framing")
            << QStringList{"--listen", "0", "--framing", "ascii"} << "rtu or mbap";
        // --absent-silent needs mbap framing, --strict-baud a serial line, and the echo fault is
        // refused through an mbap gateway; each message names the missing condition.
        QTest::newRow("absent-silent with rtu framing")
            << QStringList{"--listen", "0", "--absent-silent"} << "--framing mbap";
        QTest::newRow("strict baud over TCP")
            << QStringList{"--listen", "0", "--strict-baud"} << "serial line";
        QTest::newRow("echo through a gateway")
            << QStringList{"--listen", "0", "--framing", "mbap", "--fault", "echo"}
            << "--fault echo needs";
    }
    void refusedArguments() {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        const sim::ParsedArguments parsed = sim::parseArguments(standardArgs(args));
        // A refused parse yields no options at all, only the error text.
        QVERIFY(!parsed.options);
        QVERIFY2(QString::fromStdString(parsed.error).contains(error), parsed.error.c_str());
    }

    void strictBaudAndWriteSkewArguments() {
        // --write-skew takes a negative value as a separate argument.
        const std::vector<std::string> args{"--link", "/tmp/a", "--strict-baud", "--write-skew",
                                            "-3"};
        const sim::ParsedArguments parsed = sim::parseArguments(args);
        QVERIFY2(parsed.options, parsed.error.c_str());
        QVERIFY(parsed.options->strictBaud);
        QCOMPARE(parsed.options->writeSkew, -3);
        const sim::ParsedArguments defaults =
            sim::parseArguments(std::vector<std::string>{"--link", "/tmp/a"});
        // Without the flags, both stay off and the skew is 0.
        QVERIFY(!defaults.options->strictBaud);
        QCOMPARE(defaults.options->writeSkew, 0);
    }

    void lineTiming_data() {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("characterUs");
        QTest::addColumn<int>("silenceUs");
        // A character is 10 bits: 10 / 1200 s = 8333 µs. The silence between frames is 3.5
        // characters, 29166 µs, both truncated to whole µs.
        QTest::newRow("1200") << 1200 << 8333 << 29166;
        // 10 / 9600 s = 1041.7 µs gives 1041, and 3.5 * 1041.7 = 3645.8 gives 3645.
        QTest::newRow("9600") << 9600 << 1041 << 3645;
        // 3.5 * 520.8 = 1822.9 µs is under the 2000 µs floor, so the floor is used, as it is at
        // 115200.
        QTest::newRow("19200: 3.5 characters would be under 2 ms") << 19200 << 520 << 2000;
        QTest::newRow("115200") << 115200 << 86 << 2000;
    }
    void lineTiming() {
        QFETCH(int, baud);
        QTEST(int(sim::characterTime(baud).count()), "characterUs");
        QTEST(int(sim::frameSilence(baud).count()), "silenceUs");
    }
};

// QTEST_MAIN supplies main, which runs every private slot; the moc include adds the meta-object
// code for the Q_OBJECT class defined in this .cpp.
QTEST_MAIN(TestSimSensor)
#include "test_sim_sensor.moc"
