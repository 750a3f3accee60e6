// The Debian packages and the Windows zip scripts/package makes: the maintainer and the licences
// each says it has. qf7320 for arm64 runs under qemu-aarch64 against the simulator. As root, the
// amd64 packages are installed into this machine with dpkg: the command line with its manual page,
// the MQTT plugin from /usr/lib/qf7320, the systemd unit checked and rated by systemd-analyze, the
// window on the simulator's port, a poll run as the unit runs it; then purged, leaving nothing of
// theirs.

#include "tests/support/cliprocess.h"
#include "tests/support/mosquittoprocess.h"
#include "tests/support/simprocess.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Outcome of one finished program, as the checks below read it; `status` stays -1 unless a run
// fills it in. `what()` gives "exit N" on its own line, then standard output, then standard error,
// and is the message a failed check prints.
struct Finished {
    int status = -1;
    QString out;
    QString err;
    QString what() const { return QStringLiteral("exit %1\n%2%3").arg(status).arg(out, err); }
};

// Runs a program through `runProgram` and waits for up to 120000 ms (two minutes) by default. The
// caller's environment is used unless one is passed. Both output streams are decoded as UTF-8.
Finished runToEnd(const QString& program, const QStringList& arguments,
                  const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                  int ms = 120000) {
    const ProgramRun run = runProgram(program, arguments, ms, environment);
    return {run.code, QString::fromUtf8(run.out), QString::fromUtf8(run.err)};
}

// `QF_PACKAGE_DIR` from the environment wins over the built-in folder of the same name. A variable
// that is set but empty falls back to the built-in folder.
QString packageDir() {
    const QString dir = qEnvironmentVariable("QF_PACKAGE_DIR");
    return dir.isEmpty() ? QStringLiteral(QF_PACKAGE_DIR) : dir;
}
// Builds Debian's file name `name_version_architecture.deb` inside the package folder. For
// example, `qf7320-tool` for `amd64` gives `qf7320-tool_<QF7320_VERSION>_amd64.deb`.
QString package(const QString& name, const QString& architecture) {
    return QDir(packageDir())
        .filePath(
            QStringLiteral("%1_%2_%3.deb").arg(name, QStringLiteral(QF7320_VERSION), architecture));
}

// True only when dpkg's status reads "install ok installed". A package that was removed but still
// has its configuration reports "deinstall ok config-files" and counts as not installed. So does
// an unknown package, which gives no output.
bool installed(const QString& name) {
    return runToEnd(QStringLiteral("dpkg-query"),
                    {QStringLiteral("-W"), QStringLiteral("-f=${Status}"), name})
        .out.contains(QLatin1String("install ok installed"));
}

// The lines of a file; empty when it cannot be read.
QStringList fileLines(const QString& path) {
    // Blank lines are dropped by `SkipEmptyParts`, and so is the empty piece after a final
    // newline. A CR at the end of a line is kept.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The rows of a poll's CSV file below its header, those of station 1 that read the sensor.
int goodRows(const QString& csv) {
    const QStringList lines = fileLines(csv);
    // A missing file or a different header counts as no rows at all, so a poll that wrote the
    // wrong columns can never pass.
    if (lines.isEmpty() || lines.first() != QLatin1String("time,station,lux,latency_ms,status"))
        return 0;
    // A row counts when its station is 1, its lux value is digits and its status is "ok". Thus
    // "t,1,12340,5,ok" counts, while "t,2,12340,5,ok" and "t,1,,5,timeout" do not.
    return static_cast<int>(
        lines.filter(QRegularExpression(QStringLiteral(",1,\\d+,.*,ok$"))).size());
}

// The speed a terminal is set to, as whoever opened it last set it.
speed_t lineSpeed(int fd) {
    termios settings{};
    ::tcgetattr(fd, &settings);
    // Only the output speed is read; the window test compares it with `B9600`.
    return ::cfgetospeed(&settings);
}

// A service's settings as its unit file has them: each key with its values in order.
QMultiMap<QString, QString> unitSettings(const QString& path) {
    // Section headers such as "[Service]" have no '=' and are skipped, as are comments. A key is
    // everything before the first '=', so the '=' inside a value like "Environment=A=b" stays in
    // the value.
    QMultiMap<QString, QString> settings;
    for (const QString& line : fileLines(path)) {
        if (line.startsWith(QLatin1Char('#')) || !line.contains(QLatin1Char('=')))
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        settings.insert(line.left(equals), line.mid(equals + 1));
    }
    return settings;
}

// Template unit: the '@' means it runs once per instance name, such as `qf7320-poll@sensor`.
const QString kUnit = QStringLiteral("/usr/lib/systemd/system/qf7320-poll@.service");

} // namespace

// Slots run in the order they are declared: the package checks, then `install`, the tests that
// need the installed packages, and finally the purge check. `installed_` is set by `install` and
// gates every test after it; `files_` is filled by `install` and read by `purgeLeavesNothing`.
class TestPackage : public QObject {
    Q_OBJECT
    bool installed_ = false;
    // Set before dpkg runs, so a purge that fails is still not tried a second time by
    // `cleanupTestCase`.
    bool purged_ = false;
    QStringList files_; // what dpkg installed, for the check after the purge

    // Purges both packages in one dpkg run, configuration included; succeeds only when dpkg exits
    // with 0.
    bool purge() {
        purged_ = true;
        return runToEnd(QStringLiteral("dpkg"),
                        {QStringLiteral("--purge"), QStringLiteral("qf7320-tool"),
                         QStringLiteral("qf7320")})
                   .status == 0;
    }

private slots:
    // The Maintainer field as the environment gives it: Debian's DEBFULLNAME and DEBEMAIL, else
    // the project's own address, never an example.
    void maintainer_data() {
        // A null string leaves the variable unset, while an empty string would set it to empty;
        // `maintainer()` uses `isNull` to tell the two apart.
        QTest::addColumn<QString>("fullName"); // unset when null
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("maintainer");
        // Fallback expected whenever the environment gives no usable name-and-address pair.
        const QString project =
            QStringLiteral("qf7320-tool developers <noreply@qf7320-tool.invalid>");
        QTest::newRow("neither") << QString() << QString() << project;
        QTest::newRow("both") << "Ann Tech"
                              << "ann@plant.example.net"
                              << "Ann Tech <ann@plant.example.net>";
        // With no `DEBFULLNAME`, both the name and the address come from `DEBEMAIL`'s "Name
        // <address>" form.
        QTest::newRow("a name and an address in DEBEMAIL")
            << QString() << "Bob Ray <bob@plant.example.net>"
            << "Bob Ray <bob@plant.example.net>";
        QTest::newRow("DEBFULLNAME before the name in DEBEMAIL")
            << "Ann Tech"
            << "Bob Ray <bob@plant.example.net>"
            << "Ann Tech <bob@plant.example.net>";
        QTest::newRow("blanks around") << " Ann Tech "
                                       << " ann@plant.example.net "
                                       << "Ann Tech <ann@plant.example.net>";
        // An address alone, with no name from either variable, is not enough and falls back.
        QTest::newRow("an address without a name")
            << QString() << "bob@plant.example.net" << project;
        QTest::newRow("a name without an address") << "Ann Tech" << QString() << project;
        // `DEBEMAIL` without an '@' is not an address, so the fallback is used.
        QTest::newRow("no address") << "Ann Tech"
                                    << "ann" << project;
        // A comma in the name would read as a list of contacts in the `Maintainer` field, so the
        // name is refused.
        QTest::newRow("a name that would make two contacts") << "Tech, Ann"
                                                             << "ann@plant.example.net" << project;
    }
    void maintainer() {
        QFETCH(QString, fullName);
        QFETCH(QString, email);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Both variables are cleared first, so the tester's own Debian settings cannot leak into a
        // row that leaves one of them unset.
        environment.remove(QStringLiteral("DEBFULLNAME"));
        environment.remove(QStringLiteral("DEBEMAIL"));
        if (!fullName.isNull())
            environment.insert(QStringLiteral("DEBFULLNAME"), fullName);
        if (!email.isNull())
            environment.insert(QStringLiteral("DEBEMAIL"), email);
        // The CMake script runs on its own with `-P`; its answer is read from standard error,
        // where CMake's messages go, and trimmed before comparing.
        const Finished said = runToEnd(
            QStringLiteral(QF_CMAKE_COMMAND),
            {QStringLiteral("-P"), QStringLiteral(QF_SOURCE_DIR "/cmake/maintainer.cmake")},
            environment);
        QVERIFY2(said.status == 0, qPrintable(said.what()));
        QTEST(said.err.trimmed(), "maintainer");
    }

    // What each package says of itself: a maintainer with a name and an address, the same in
    // its changelog; the MIT licence and those of the libraries compiled in, in its copyright
    // file; and the zip's LICENSE.txt beside qf7320.exe, with CR LF for Notepad.
    void maintainerAndLicences() {
        // Counts the packages found; when none is built, the test is skipped rather than passed.
        int checked = 0;
        for (const QString& deb : {package(QStringLiteral("qf7320"), QStringLiteral("amd64")),
                                   package(QStringLiteral("qf7320-tool"), QStringLiteral("amd64")),
                                   package(QStringLiteral("qf7320"), QStringLiteral("arm64"))}) {
            if (!QFileInfo::exists(deb))
                continue;
            ++checked;
            // `dpkg-deb -f` prints the asked fields in the asked order, one "Field: value" per
            // line.
            const Finished field = runToEnd(QStringLiteral("dpkg-deb"),
                                            {QStringLiteral("-f"), deb, QStringLiteral("Package"),
                                             QStringLiteral("Maintainer")});
            QVERIFY2(field.status == 0, qPrintable(field.what()));
            // Requires exactly those two lines. The maintainer must be "Name <local@domain>", with
            // no comma or angle bracket in the name and exactly one '@' in the address.
            const QRegularExpressionMatch fields =
                QRegularExpression(
                    QStringLiteral(
                        "^Package: (\\S+)\nMaintainer: ([^<>,\n]+ <[^<>@ ]+@[^<>@ ]+>)\n$"))
                    .match(field.out);
            QVERIFY2(fields.hasMatch(), qPrintable(field.out));
            const QString name = fields.captured(1);
            const QString maintainer = fields.captured(2);
            QVERIFY2(!maintainer.contains(QLatin1String("example.org")), qPrintable(maintainer));

            QTemporaryDir root;
            QCOMPARE(runToEnd(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, root.path()})
                         .status,
                     0);
            // Uses the name from the Package field, so each package's own doc folder is read.
            const QString doc = root.filePath(QStringLiteral("usr/share/doc/") + name);
            const Finished changelog =
                runToEnd(QStringLiteral("zcat"), {doc + QStringLiteral("/changelog.gz")});
            // A Debian changelog entry ends with " -- Name <address>  date", with two blanks
            // before the date. So the maintainer must match the control field exactly.
            QVERIFY2(
                changelog.out.contains(QStringLiteral(" -- ") + maintainer + QStringLiteral("  ")),
                qPrintable(changelog.what()));
            const QString copyright =
                fileLines(doc + QStringLiteral("/copyright")).join(QLatin1Char('\n'));
            for (const char* licence :
                 {"Files: *\nCopyright: 2026 the qf7320-tool developers\nLicense: Expat",
                  "License: BSL-1.0", "License: GPL-3+ with GCC-exception-3.1 exception",
                  "GCC RUNTIME LIBRARY EXCEPTION", "LGPL-3", "EPL-2.0"})
                QVERIFY2(copyright.contains(QLatin1String(licence)), licence);
        }

        const QString zip = QDir(packageDir())
                                .filePath(QStringLiteral("qf7320-%1-windows-x86_64.zip")
                                              .arg(QStringLiteral(QF7320_VERSION)));
        if (QFileInfo::exists(zip)) {
            ++checked;
            const QString folder =
                QStringLiteral("qf7320-%1-windows-x86_64/").arg(QStringLiteral(QF7320_VERSION));
            // `-Z1` lists one entry name per line, including the folder entry itself.
            const Finished listed = runToEnd(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zip});
            QVERIFY2(listed.status == 0, qPrintable(listed.what()));
            QStringList files = listed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            // Sorting fixes the order compared. The folder comes first as the shortest prefix,
            // then LICENSE.txt and README.txt, since capitals sort before 'q'. Then
            // qf7320-tool.exe comes before qf7320.exe, because '-' sorts before '.'.
            files.sort();
            QCOMPARE(files, (QStringList{folder, folder + QStringLiteral("LICENSE.txt"),
                                         folder + QStringLiteral("README.txt"),
                                         folder + QStringLiteral("qf7320-tool.exe"),
                                         folder + QStringLiteral("qf7320.exe")}));
            const Finished licence =
                runToEnd(QStringLiteral("unzip"),
                         {QStringLiteral("-p"), zip, folder + QStringLiteral("LICENSE.txt")});
            QVERIFY2(licence.status == 0, qPrintable(licence.what()));
            // `unzip -p` writes the member to standard output unchanged, so the CR LF line ends
            // can be checked directly.
            QVERIFY(licence.out.startsWith(QLatin1String("MIT License\r\n")));
            // Any LF not preceded by a CR fails, so every line must end in CR LF.
            QVERIFY(!licence.out.contains(QRegularExpression(QStringLiteral("[^\r]\n"))));
            // Notices of the libraries and runtime compiled into the Windows programs must be in
            // the same file.
            for (const char* text : {"Boost Software License - Version 1.0", "Niels Lohmann",
                                     "GCC RUNTIME LIBRARY EXCEPTION", "mingw-w64 project",
                                     "Lockless Inc.", "Lucent Technologies"})
                QVERIFY2(licence.out.contains(QLatin1String(text)), text);
            const Finished readme =
                runToEnd(QStringLiteral("unzip"),
                         {QStringLiteral("-p"), zip, folder + QStringLiteral("README.txt")});
            QVERIFY2(readme.out.contains(QLatin1String("MIT licence")), qPrintable(readme.out));
        }
        if (checked == 0)
            QSKIP("no package is built: scripts/package makes them");
    }

    // qf7320 from the arm64 package, under qemu-aarch64, reads the simulator on a
    // pseudo-terminal, gets its parameters and polls it into a CSV file; its MQTT plugin, with
    // the arm64 Paho, publishes to a broker.
    void arm64UnderQemu() {
        // Unpacked only, never installed, so this test needs neither root nor an amd64 package.
        const QString deb = package(QStringLiteral("qf7320"), QStringLiteral("arm64"));
        if (!QFileInfo::exists(deb))
            QSKIP(qPrintable(QStringLiteral("%1 is not built: scripts/package makes it").arg(deb)));
        const QString qemu = QStandardPaths::findExecutable(QStringLiteral("qemu-aarch64"));
        if (qemu.isEmpty())
            QSKIP("qemu-aarch64 is not installed (qemu-user)");
        QTemporaryDir root;
        const Finished unpacked =
            runToEnd(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, root.path()});
        QVERIFY2(unpacked.status == 0, qPrintable(unpacked.what()));
        // Run from the unpacked tree, so the plugin must be found relative to this binary, as the
        // comment before the broker says.
        const QString cli = root.filePath(QStringLiteral("usr/bin/qf7320"));

        // An ELF program for AArch64 (machine 183), not this machine's.
        QFile elf(cli);
        QVERIFY(elf.open(QIODevice::ReadOnly));
        // The first 16 bytes are the ELF identification, then the 2-byte type, then the 2-byte
        // machine at bytes 18 and 19.
        const QByteArray header = elf.read(20);
        QCOMPARE(header.left(4), QByteArray("\x7f"
                                            "ELF"));
        // `<<` binds tighter than `|`, so this reads the machine field low byte first, the
        // little-endian layout these packages use.
        QCOMPARE(static_cast<unsigned char>(header[18]) | static_cast<unsigned char>(header[19])
                                                              << 8,
                 183);

        SimProcess sim;
        // A fixed lux value lets the outputs below be compared exactly.
        QVERIFY2(sim.start({QStringLiteral("--lux"), QStringLiteral("12340")}), sim.log);
        const QStringList port{QStringLiteral("-p"), sim.device};
        // Every command goes through qemu-aarch64 with the simulator's device as its port.
        const auto run = [&](const QStringList& arguments) {
            return runToEnd(qemu, QStringList{cli} + port + arguments);
        };
        const Finished read = run({QStringLiteral("read")});
        QVERIFY2(read.status == 0, qPrintable(read.what()));
        QCOMPARE(read.out, QStringLiteral("12340 lx\n"));
        const Finished get = run({QStringLiteral("get")});
        QVERIFY2(get.status == 0, qPrintable(get.what()));
        QStringList names;
        // Keeps the first word of each line, the parameter's name; the names and their order must
        // match.
        for (const QString& line : get.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            names << line.section(QLatin1Char(' '), 0, 0);
        QCOMPARE(names, (QStringList{QStringLiteral("scale"), QStringLiteral("offset"),
                                     QStringLiteral("da4"), QStringLiteral("da20"),
                                     QStringLiteral("range")}));

        QTemporaryDir work;
        const QString csv = work.filePath(QStringLiteral("day.csv"));
        // `--period 0` takes the three samples without waiting between them.
        const Finished poll =
            run({QStringLiteral("poll"), QStringLiteral("--samples"), QStringLiteral("3"),
                 QStringLiteral("--period"), QStringLiteral("0"), QStringLiteral("--csv"), csv});
        QVERIFY2(poll.status == 0, qPrintable(poll.what()));
        QCOMPARE(goodRows(csv), 3);
        // All three rows must carry the simulator's 12340, not merely be marked "ok".
        QVERIFY2(fileLines(csv).filter(QStringLiteral(",12340,")).size() == 3,
                 qPrintable(fileLines(csv).join(QLatin1Char('\n'))));

        // The plugin is found in usr/lib/qf7320 beside usr/bin, as in /usr.
        MosquittoProcess broker;
        QVERIFY2(broker.start(), broker.log);
        const Finished published =
            run({QStringLiteral("poll"), QStringLiteral("--samples"), QStringLiteral("2"),
                 QStringLiteral("--period"), QStringLiteral("0"), QStringLiteral("--mqtt"),
                 broker.url(QStringLiteral("arm64")), QStringLiteral("--mqtt-store"),
                 work.filePath(QStringLiteral("store"))});
        // The poll's summary on standard error must report both samples delivered through the
        // broker.
        QVERIFY2(published.status == 0 && published.err.contains(QLatin1String("2 delivered")),
                 qPrintable(published.what()));
    }

    void install() {
        const QStringList debs{package(QStringLiteral("qf7320"), QStringLiteral("amd64")),
                               package(QStringLiteral("qf7320-tool"), QStringLiteral("amd64"))};
        // Every skip comes before `installed_` is set, so a skipped install leaves later tests
        // skipped and nothing for cleanup to purge.
        if (::geteuid() != 0)
            QSKIP("installing the packages needs root");
        for (const QString& deb : debs)
            if (!QFileInfo::exists(deb))
                QSKIP(qPrintable(
                    QStringLiteral("%1 is not built: scripts/package makes it").arg(deb)));
        // A copy already on the machine would be purged by this test, so it refuses to run at all.
        if (installed(QStringLiteral("qf7320")) || installed(QStringLiteral("qf7320-tool")))
            QSKIP("qf7320 is installed on this machine: the test installs and purges its own");

        // Set before dpkg runs, so that `cleanupTestCase` purges even a half-finished install.
        installed_ = true;
        const Finished install = runToEnd(QStringLiteral("dpkg"), QStringList{"-i"} + debs);
        QVERIFY2(install.status == 0, qPrintable(install.what()));
        const Finished listed =
            runToEnd(QStringLiteral("dpkg"), {QStringLiteral("-L"), QStringLiteral("qf7320"),
                                              QStringLiteral("qf7320-tool")});
        QCOMPARE(listed.status, 0);
        // `dpkg -L` lists directories as well as files, for example /usr/share/man/man1.
        // `purgeLeavesNothing` has to tell these apart.
        files_ = listed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const char* file :
             {"/usr/bin/qf7320", "/usr/lib/qf7320/qf7320-mqtt.so",
              "/usr/share/man/man1/qf7320.1.gz", "/usr/share/bash-completion/completions/qf7320",
              "/usr/lib/systemd/system/qf7320-poll@.service", "/usr/lib/sysusers.d/qf7320.conf",
              "/usr/bin/qf7320-tool", "/usr/bin/qf7320-sim", "/usr/bin/qf7320-plot",
              "/usr/share/applications/qf7320-tool.desktop",
              "/usr/share/icons/hicolor/32x32/apps/qf7320-tool.png",
              "/usr/share/doc/qf7320/copyright", "/usr/share/doc/qf7320-tool/copyright",
              "/usr/share/doc/qf7320/README.md", "/usr/share/doc/qf7320/docs/logger.md",
              "/usr/share/doc/qf7320/docs/demo.png", "/usr/share/doc/qf7320/tests/README.md"})
            QVERIFY2(files_.contains(QLatin1String(file)), file);

        // The service's user, made when the package was configured, may open serial devices.
        const Finished groups =
            runToEnd(QStringLiteral("id"), {QStringLiteral("-nG"), QStringLiteral("qf7320")});
        QVERIFY2(groups.status == 0, qPrintable(groups.what()));
        QVERIFY2(
            groups.out.simplified().split(QLatin1Char(' ')).contains(QStringLiteral("dialout")),
            qPrintable(groups.out));
    }

    // The installed qf7320 says its version, has its manual page, and loads its MQTT plugin from
    // /usr/lib/qf7320. It loads the C library alone: the C++ runtime and the one part of the maths
    // library it uses are linked in, so that a one-shot command maps nothing more at its start.
    void commandLine() {
        if (!installed_)
            QSKIP("the packages are not installed (see install)");
        // Found through PATH, so this also checks that the package puts the command where a shell
        // finds it.
        const Finished version = runToEnd(QStringLiteral("qf7320"), {QStringLiteral("--version")});
        QCOMPARE(version.status, 0);
        QCOMPARE(version.out, QStringLiteral("qf7320 %1\n").arg(QStringLiteral(QF7320_VERSION)));
        const Finished dynamic = runToEnd(
            QStringLiteral("readelf"), {QStringLiteral("-d"), QStringLiteral("/usr/bin/qf7320")});
        QCOMPARE(dynamic.status, 0);
        // Captures the library name in brackets on each NEEDED line of the dynamic section. The
        // list must be exactly the C library followed by the loader, in that order.
        static const QRegularExpression needed(QStringLiteral("\\(NEEDED\\).*\\[(.*)\\]"));
        QStringList libraries;
        for (auto match = needed.globalMatch(dynamic.out); match.hasNext();)
            libraries << match.next().captured(1);
        QCOMPARE(libraries, (QStringList{QStringLiteral("libc.so.6"),
                                         QStringLiteral("ld-linux-x86-64.so.2")}));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // `cat` as the pager keeps man from waiting on a terminal, and a fixed width makes the
        // output independent of the terminal.
        environment.insert(QStringLiteral("MANPAGER"), QStringLiteral("cat"));
        environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
        const Finished man =
            runToEnd(QStringLiteral("man"), {QStringLiteral("qf7320")}, environment);
        QVERIFY2(man.status == 0, qPrintable(man.what()));
        // On failure, only the first 2000 characters of the page are printed.
        QVERIFY2(man.out.contains(QLatin1String("EXIT STATUS")), qPrintable(man.out.left(2000)));

        SimProcess sim;
        // The installed simulator, with its own default reading, since only delivery is checked
        // here.
        sim.program = QStringLiteral("/usr/bin/qf7320-sim");
        QVERIFY2(sim.start(), sim.log);
        MosquittoProcess broker;
        QVERIFY2(broker.start(), broker.log);
        QTemporaryDir store;
        // The absolute path makes sure the installed binary, and so its plugin in /usr/lib/qf7320,
        // is what gets tested.
        const Finished published = runToEnd(
            QStringLiteral("/usr/bin/qf7320"),
            {QStringLiteral("-p"), sim.device, QStringLiteral("poll"), QStringLiteral("--samples"),
             QStringLiteral("2"), QStringLiteral("--period"), QStringLiteral("0"),
             QStringLiteral("--mqtt"), broker.url(QStringLiteral("package")),
             QStringLiteral("--mqtt-store"), store.path()});
        QVERIFY2(published.status == 0 && published.err.contains(QLatin1String("2 delivered")),
                 qPrintable(published.what()));
    }

    // The installed unit names /usr/bin/qf7320, passes systemd's check and is rated at most 2.0
    // for its exposure.
    void unit() {
        if (!installed_)
            QSKIP("the packages are not installed (see install)");
        const QMultiMap<QString, QString> unit = unitSettings(kUnit);
        // systemd expands an unbraced `$QF7320_ARGS` into separate words, which is how
        // `servicePoll` builds its command too.
        QCOMPARE(unit.value(QStringLiteral("ExecStart")),
                 QStringLiteral("/usr/bin/qf7320 $QF7320_ARGS"));
        QCOMPARE(unit.value(QStringLiteral("Documentation")),
                 QStringLiteral("man:qf7320(1) file:///usr/share/doc/qf7320/docs/logger.md"));
        // The instance file does not exist; systemd-analyze loads it through the template, as
        // systemd would for `qf7320-poll@sensor`.
        const QString instance =
            QStringLiteral("/usr/lib/systemd/system/qf7320-poll@sensor.service");
        const Finished verify =
            runToEnd(QStringLiteral("systemd-analyze"), {QStringLiteral("verify"), instance});
        // Anything on standard error, even a warning, fails the check.
        QVERIFY2(verify.status == 0 && verify.err.isEmpty(), qPrintable(verify.what()));
        const Finished security =
            runToEnd(QStringLiteral("systemd-analyze"),
                     {QStringLiteral("security"), QStringLiteral("--offline=true"), instance});
        QVERIFY2(security.status == 0, qPrintable(security.what()));
        const QRegularExpressionMatch level =
            QRegularExpression(QStringLiteral("Overall exposure level for \\S+: (\\d+\\.\\d+) "))
                .match(security.out);
        QVERIFY2(level.hasMatch(), qPrintable(security.out));
        QVERIFY2(level.captured(1).toDouble() <= 2.0, qPrintable(security.out));
    }

    // The installed window reads comm.set and COM1 beside itself and opens the simulator's
    // pseudo-terminal at the stored rate.
    void window() {
        if (!installed_)
            QSKIP("the packages are not installed (see install)");
        SimProcess sim;
        sim.program = QStringLiteral("/usr/bin/qf7320-sim");
        QVERIFY2(sim.start(), sim.log);
        // Both files sit beside the installed `/usr/bin/qf7320-tool`; the guard below removes
        // them, because the purge check looks for them.
        const QString link = QStringLiteral("/usr/bin/COM1");
        const QString commSet = QStringLiteral("/usr/bin/comm.set");
        QVERIFY(QFile::link(sim.device, link));
        const auto removeSettings = qScopeGuard([&] {
            QFile::remove(link);
            QFile::remove(commSet);
        });
        // The stored rate, 9600, is the one the line must end up at.
        QVERIFY(writeCommSet(QStringLiteral("/usr/bin"), 1, 9600));

        // `O_NOCTTY` keeps the pseudo-terminal from becoming the test's controlling terminal;
        // `O_NONBLOCK` keeps open from waiting on the line.
        const int line =
            ::open(QFile::encodeName(sim.device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(line >= 0);
        const auto closeLine = qScopeGuard([line] { ::close(line); });
        // Set to 38400 first, so a speed of 9600 afterwards can only have come from the window.
        termios settings{};
        ::tcgetattr(line, &settings);
        ::cfsetspeed(&settings, B38400);
        ::tcsetattr(line, TCSANOW, &settings);

        QProcess tool;
        // A working folder with no comm.set, so the settings can only be found beside the program.
        tool.setWorkingDirectory(QDir::tempPath());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the window start without a display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral("/usr/bin/qf7320-tool"), {});
        QVERIFY(tool.waitForStarted(10000));
        // Polls the line's speed for up to 30 s until the window has opened it at the stored rate.
        QTRY_VERIFY_WITH_TIMEOUT(lineSpeed(line) == B9600, 30000);
        // The window must still be running a second later; if it ended, its standard error is
        // printed.
        QVERIFY2(!tool.waitForFinished(1000), tool.readAllStandardError().constData());
        tool.terminate();
        QVERIFY(tool.waitForFinished(10000));
    }

    // The unit's poll, run as systemd would run qf7320-poll@packagetest: its ExecStart with the
    // arguments from /etc/qf7320/packagetest.conf and the unit's environment, as the unit's
    // user with its groups and umask, in the state and logs folders systemd makes for it. It
    // opens the simulator's pseudo-terminal (root:dialout, as a USB adapter is), writes its CSV
    // file in /var/log/qf7320, publishes through its store in /var/lib/qf7320/packagetest, opens
    // a new CSV file on SIGHUP (systemctl reload) and ends on SIGTERM (systemctl stop). The
    // sandbox itself (namespaces, system call filter, device list) needs systemd as PID 1 and is
    // rated above, not run here.
    void servicePoll() {
        if (!installed_)
            QSKIP("the packages are not installed (see install)");
        const QMultiMap<QString, QString> unit = unitSettings(kUnit);
        const QString instance = QStringLiteral("packagetest");
        // Replaces systemd's `%i` with the instance name and `%S` with the state root. For
        // example, "%S/qf7320/%i" becomes "/var/lib/qf7320/packagetest".
        const auto expand = [&](QString text) {
            return text.replace(QLatin1String("%i"), instance)
                .replace(QLatin1String("%S"), QLatin1String("/var/lib"));
        };
        // The unit's `User=` must already exist on the machine.
        const passwd* user = ::getpwnam(unit.value(QStringLiteral("User")).toUtf8().constData());
        QVERIFY2(user, "the unit's user does not exist");
        const uid_t uid = user->pw_uid;
        const gid_t gid = user->pw_gid;
        const QString name = QString::fromUtf8(user->pw_name);
        const QString home = QString::fromUtf8(user->pw_dir);
        // `SupplementaryGroups=` is read as a single group name.
        const group* dialout =
            ::getgrnam(unit.value(QStringLiteral("SupplementaryGroups")).toUtf8().constData());
        QVERIFY(dialout);
        const gid_t supplementary = dialout->gr_gid;

        // What systemd makes before it starts the service.
        const QString state =
            QStringLiteral("/var/lib/") + expand(unit.value(QStringLiteral("StateDirectory")));
        const QString logs =
            QStringLiteral("/var/log/") + expand(unit.value(QStringLiteral("LogsDirectory")));
        // systemd creates these folders and gives them to the unit's user before it starts the
        // service; the test does the same.
        for (const QString& dir : {state, logs}) {
            QVERIFY(QDir().mkpath(dir));
            QVERIFY(::chown(QFile::encodeName(dir).constData(), uid, gid) == 0);
        }

        SimProcess sim;
        sim.program = QStringLiteral("/usr/bin/qf7320-sim");
        QVERIFY2(sim.start({QStringLiteral("--lux"), QStringLiteral("12340")}), sim.log);
        // Owned by root with group dialout and mode 0660, so the poll can reach the device only
        // through its supplementary group.
        QVERIFY(::chown(QFile::encodeName(sim.device).constData(), 0, supplementary) == 0);
        QVERIFY(::chmod(QFile::encodeName(sim.device).constData(), 0660) == 0);
        MosquittoProcess broker;
        QVERIFY2(broker.start(), broker.log);

        const QString csv = logs + QStringLiteral("/packagetest.csv");
        // A leading '-' in `EnvironmentFile=` tells systemd a missing file is fine; it is stripped
        // to get the path.
        const QString conf =
            expand(unit.value(QStringLiteral("EnvironmentFile")).remove(QRegularExpression("^-")));
        // Remembered so the guard removes the configuration folder only if this test made it.
        const bool confDirExisted = QFileInfo::exists(QFileInfo(conf).path());
        QVERIFY(QDir().mkpath(QFileInfo(conf).path()));
        const auto removeConf = qScopeGuard([&] {
            QFile::remove(conf);
            if (!confDirExisted)
                QDir().rmdir(QFileInfo(conf).path());
        });
        {
            // In its own block, so the file is closed and written before the poll's environment is
            // read back from it.
            QFile file(conf);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // `-s 1` matches the station that `goodRows` counts; `--period 100` keeps the poll
            // running until it is signalled.
            file.write(
                QStringLiteral("QF7320_ARGS=-p %1 -s 1 poll --period 100 --csv %2 --mqtt %3\n")
                    .arg(sim.device, csv, broker.url(QStringLiteral("packagetest")))
                    .toUtf8());
        }

        // The environment: the unit's, then its file's; ExecStart's $NAME split at blanks.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"),
                           QStringLiteral("/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin"));
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("USER"), name);
        environment.insert(QStringLiteral("LOGNAME"), name);
        // Each assignment is split at its first '=', and a later one for the same name replaces an
        // earlier one, as the file's lines do after the unit's.
        for (const QString& assignment : unit.values(QStringLiteral("Environment"))) {
            const QString expanded = expand(assignment);
            const qsizetype equals = expanded.indexOf(QLatin1Char('='));
            environment.insert(expanded.left(equals), expanded.mid(equals + 1));
        }
        for (const QString& line : fileLines(conf)) {
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            environment.insert(line.left(equals), line.mid(equals + 1));
        }
        QStringList command;
        for (const QString& word :
             unit.value(QStringLiteral("ExecStart")).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // A word such as "$QF7320_ARGS" becomes the variable's value split at blanks, the way
            // systemd splits an unbraced variable.
            if (word.startsWith(QLatin1Char('$')))
                command +=
                    environment.value(word.mid(1)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            else
                command += word;
        }
        // Read as octal. With 027, a file created with mode 0666 ends up 0640: no group write and
        // no access for others.
        const mode_t umask =
            static_cast<mode_t>(unit.value(QStringLiteral("UMask")).toUInt(nullptr, 8));
        QCOMPARE(umask, mode_t(027));

        QProcess poll;
        poll.setProcessEnvironment(environment);
        poll.setWorkingDirectory(QStringLiteral("/"));
        // Runs in the child between fork and exec. Groups and group id are set while the child
        // still has root's rights, and the user id last, since after `setuid` the others can no
        // longer be changed. No new privileges stops any later exec from gaining rights. On any
        // failure, `_exit(127)` ends the child without running the parent's exit handlers, so the
        // poll never runs as root.
        poll.setChildProcessModifier([=] {
            ::umask(umask);
            if (::setgroups(1, &supplementary) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 ||
                ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
                ::_exit(127);
        });
        QByteArray err;
        // `readAllStandardError` drains what it returns, so each call adds to `err` and the whole
        // log so far is what a failure prints.
        const auto errors = [&] {
            err += poll.readAllStandardError();
            return err;
        };
        poll.start(command.takeFirst(), command);
        QVERIFY(poll.waitForStarted(10000));
        // Runs however the test ends: it kills a poll still running and removes the state and logs
        // folders made above.
        const auto stopPoll = qScopeGuard([&] {
            if (poll.state() != QProcess::NotRunning) {
                poll.kill();
                poll.waitForFinished(10000);
            }
            QDir(state).removeRecursively();
            QDir(logs).removeRecursively();
        });
        // Waits up to 20 s for two good rows written by the poll running as the unit's user.
        QTRY_VERIFY2_WITH_TIMEOUT(goodRows(csv) >= 2, errors().constData(), 20000);
        QVERIFY2(fileLines(csv).filter(QStringLiteral(",12340,")).size() >= 2,
                 qPrintable(fileLines(csv).join(QLatin1Char('\n'))));
        const QFileInfo written(csv);
        // No group write and no access for others, as the umask of 027 gives.
        QCOMPARE(written.ownerId(), uid);
        QCOMPARE(written.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::WriteGroup),
                 QFile::Permissions());

        // systemctl reload: logrotate has moved the file; the poll starts a new one.
        QVERIFY(QFile::rename(csv, csv + QStringLiteral(".1")));
        QVERIFY(::kill(static_cast<pid_t>(poll.processId()), SIGHUP) == 0);
        QTRY_VERIFY2_WITH_TIMEOUT(goodRows(csv) >= 1, errors().constData(), 20000);

        // systemctl stop: the summary, with the samples delivered through the store.
        QVERIFY(::kill(static_cast<pid_t>(poll.processId()), SIGTERM) == 0);
        QVERIFY(poll.waitForFinished(20000));
        const QString summary = QString::fromUtf8(errors());
        QVERIFY2(poll.exitStatus() == QProcess::NormalExit && poll.exitCode() == 0,
                 qPrintable(summary));
        // Requires a count from 1 upward, so "0 delivered" fails.
        QVERIFY2(summary.contains(QRegularExpression(QStringLiteral("[1-9]\\d* delivered"))),
                 qPrintable(summary));
        bool storeWritten = false;
        // Any entry under the state folder owned by the unit's user shows the store wrote there.
        for (QDirIterator it(state, QDir::AllEntries | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            storeWritten = QFileInfo(it.next()).ownerId() == uid || storeWritten;
        QVERIFY2(storeWritten, "the poll wrote nothing in its state folder");
    }

    // A purge leaves nothing of the packages: their files, the folders they made, the
    // service's state and logs (the user qf7320 stays, as Debian's system users do).
    void purgeLeavesNothing() {
        if (!installed_)
            QSKIP("the packages are not installed (see install)");
        // What a service left, as a real one would have.
        QVERIFY(QDir().mkpath(QStringLiteral("/var/lib/qf7320/sensor")));
        QVERIFY(QDir().mkpath(QStringLiteral("/var/log/qf7320")));
        QVERIFY(purge());
        QVERIFY(!installed(QStringLiteral("qf7320")));
        QVERIFY(!installed(QStringLiteral("qf7320-tool")));
        QStringList left;
        for (const QString& file : files_) {
            const QFileInfo info(file);
            // Folders every system has, such as /usr/share/man/man1, stay.
            const bool ours = file.contains(QLatin1String("qf7320"));
            // A broken symlink is counted through `isSymLink`, since `exists` is false for it.
            // Directories count only when their path names qf7320: for example, /usr/lib/qf7320
            // must go, but /usr/share/man/man1 may stay.
            if ((ours || !info.isDir()) && (info.exists() || info.isSymLink()))
                left << file;
        }
        // Paths that no package lists but that must be gone: the service's folders and the window
        // test's files.
        for (const char* path :
             {"/var/lib/qf7320", "/var/log/qf7320", "/usr/bin/comm.set", "/usr/bin/COM1"})
            if (QFileInfo::exists(QLatin1String(path)))
                left << QLatin1String(path);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char('\n'))));
    }

    void cleanupTestCase() {
        // Runs after every test, even failed ones, so the machine is never left with the packages
        // installed.
        if (installed_ && !purged_)
            purge();
    }
};

// No GUI application object is created; the window runs only as its own process.
QTEST_GUILESS_MAIN(TestPackage)
#include "test_package.moc"
