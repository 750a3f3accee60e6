// The install folder: `cmake --install` into a temporary folder, then the programs run from
// there, with comm.set and the COMn links beside them.

#include "tests/support/cliprocess.h"
#include "tests/support/mosquittoprocess.h"
#include "tests/support/ptypair.h"
#include "tests/support/simprocess.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Holds one finished run's exit status and both of its output streams, decoded from UTF-8. The
// status starts at -1, so a value that was never filled in never reads as success.
struct Finished {
    int status = -1;
    QString out;
    QString err;
};

// Runs a program to its end, from a working directory that is not its own, so that what it
// finds beside itself is found through its own location.
Finished runToEnd(const QString& program, const QStringList& arguments, const QString& workDir) {
    // Every run gets a 60-second limit and the test's own environment, unchanged. In this file the
    // working directory is mostly the install prefix, not the bin folder, so a program finds its
    // neighbours only through its own location.
    const ProgramRun run =
        runProgram(program, arguments, 60000, QProcessEnvironment::systemEnvironment(), workDir);
    // The run's code becomes the status, and both byte streams are decoded so that the checks
    // below compare QStrings.
    return {run.code, QString::fromUtf8(run.out), QString::fromUtf8(run.err)};
}

// What the installed bash completion offers for the words of a command line, the last being
// the word completed.
QStringList completions(const QString& script, const QStringList& words, const QString& workDir) {
    // bash gets the script path as $0 and the words as $1 onward. The inline script sources the
    // completion, puts the words into COMP_WORDS and points COMP_CWORD at the last one. For
    // "qf7320 get ''" that index is 2. It then calls _qf7320 and prints one reply per line.
    QProcess bash;
    // The working directory matters for file names: the completion test puts day.csv here, so that
    // "da" has a file to complete to.
    bash.setWorkingDirectory(workDir);
    bash.start(QStringLiteral("bash"),
               QStringList{QStringLiteral("-c"),
                           QStringLiteral("source \"$0\" && COMP_WORDS=(\"$@\") && "
                                          "COMP_CWORD=$(($# - 1)) && _qf7320 && "
                                          "printf '%s\\n' \"${COMPREPLY[@]}\""),
                           script} +
                   words);
    // A bash that hangs gives a one-element list holding the message, which fails any comparison
    // and shows why.
    if (!bash.waitForFinished(10000))
        return {QStringLiteral("bash did not finish")};
    // Any standard error output replaces the replies, even when replies were printed, so the
    // failing comparison shows bash's complaint.
    const QByteArray err = bash.readAllStandardError();
    if (!err.isEmpty())
        return {QString::fromUtf8(err)};
    // Empty lines are dropped, so no replies gives an empty list rather than one empty string.
    return QString::fromUtf8(bash.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The commands `qf7320 --help` lists, and the options a command's help lists.
QStringList helpCommands(const QString& help) {
    QStringList commands;
    // The block runs from the "Commands:" heading to the first blank line after it. Only lines
    // indented by exactly two spaces and then a lowercase word and a space count. For example, "
    // get NAME  read a setting" yields "get".
    const qsizetype start = help.indexOf(QLatin1String("\nCommands:\n"));
    const qsizetype end = help.indexOf(QLatin1String("\n\n"), start + 1);
    static const QRegularExpression name(QStringLiteral("^  ([a-z]+) "));
    for (const QString& line : help.mid(start, end - start).split(QLatin1Char('\n')))
        if (const QRegularExpressionMatch match = name.match(line); match.hasMatch())
            commands << match.captured(1);
    return commands;
}
// The files a Markdown page links to, relative to the page: its links and pictures, without
// addresses on the web or anchors.
QStringList relativeLinks(const QString& page) {
    QStringList targets;
    // Matches the "](target)" part of both [text](target) and ![alt](target). The target stops at
    // ')', '#' or whitespace, and an "#anchor" after it is swallowed. So "](plot.md#usage)" gives
    // "plot.md", and "](#top)" gives nothing.
    static const QRegularExpression link(QStringLiteral("\\]\\(([^)#\\s]+)(?:#[^)]*)?\\)"));
    for (auto it = link.globalMatch(page); it.hasNext();)
        if (const QString target = it.next().captured(1); !target.contains(QLatin1String("://")))
            targets << target;
    return targets;
}

QStringList helpOptions(const QString& help) {
    QStringList options;
    // An option is a dash-led lowercase word either right after a two-space indent or after ", ".
    // So "  -p, --port NAME" yields both "-p" and "--port", while options named in the middle of a
    // sentence are not picked up.
    static const QRegularExpression option(QStringLiteral("(?:^  |, )(--?[a-z][a-z-]*)"));
    for (const QString& line : help.split(QLatin1Char('\n')))
        for (auto it = option.globalMatch(line); it.hasNext();)
            options << it.next().captured(1);
    return options;
}

} // namespace

class TestInstall : public QObject {
    Q_OBJECT
    QTemporaryDir prefix_;
    // Paths inside the installed bin folder. This is also where the COM links and comm.set are
    // placed, beside the programs.
    QString bin(const QString& name) const {
        return prefix_.filePath(QStringLiteral("bin/") + name);
    }

private slots:
    void initTestCase() {
        QVERIFY(prefix_.isValid());
        // Installs with the cmake program and build folder fixed at compile time. If this fails,
        // the install's output becomes the failure message, and QtTest runs none of the other
        // slots.
        const Finished install =
            runToEnd(QStringLiteral(QF_CMAKE_COMMAND),
                     {QStringLiteral("--install"), QStringLiteral(QF_BUILD_DIR),
                      QStringLiteral("--prefix"), prefix_.path()},
                     prefix_.path());
        QVERIFY2(install.status == 0, qPrintable(install.out + install.err));
    }

    void folder() {
        // Each of the four programs must exist in bin and be executable.
        for (const char* program : {"qf7320-tool", "qf7320-sim", "qf7320", "qf7320-plot"})
            QVERIFY2(QFileInfo(bin(QLatin1String(program))).isExecutable(), program);

        // The README, the guide and the engineers' pages are installed with the pictures they
        // show and the pages they link to.
        const QDir doc(prefix_.filePath(QStringLiteral("share/doc/qf7320-tool")));
        // Every Markdown file directly in docs is collected. The fixed list below then checks that
        // the expected pages are among them, so a page missing from the install fails by its own
        // name.
        QStringList pages{QStringLiteral("README.md"), QStringLiteral("tests/README.md")};
        for (const QString& page : QDir(doc.filePath(QStringLiteral("docs")))
                                       .entryList({QStringLiteral("*.md")}, QDir::Files))
            pages << QStringLiteral("docs/") + page;
        for (const char* page :
             {"docs/install.md", "docs/window.md", "docs/command-line.md", "docs/bench.md",
              "docs/logger.md", "docs/windows.md", "docs/simulator.md", "docs/plot.md",
              "docs/architecture.md", "docs/performance.md", "docs/robustness.md"})
            QVERIFY2(pages.contains(QLatin1String(page)), page);
        // Counts every relative link checked, so a link pattern that matched nothing would fail
        // here instead of passing trivially.
        int links = 0;
        for (const QString& page : pages) {
            QFile file(doc.filePath(page));
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(page));
            // Targets are resolved against the page's own folder, so "../README.md" in
            // docs/plot.md points at the top-level README.
            const QString folder = QFileInfo(doc.filePath(page)).path();
            for (const QString& target : relativeLinks(QString::fromUtf8(file.readAll()))) {
                QVERIFY2(QFileInfo::exists(QDir(folder).filePath(target)),
                         qPrintable(page + QStringLiteral(" links to ") + target));
                ++links;
            }
        }
        QVERIFY(links > 0);

        // The desktop entry starts the installed window and shows the installed icon.
        QFile entry(prefix_.filePath(QStringLiteral("share/applications/qf7320-tool.desktop")));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'));
        QVERIFY(lines.contains(QStringLiteral("[Desktop Entry]")));
        // The Exec line must hold the window's absolute installed path, in double quotes.
        QVERIFY(
            lines.contains(QStringLiteral("Exec=\"%1\"").arg(bin(QStringLiteral("qf7320-tool")))));
        // There must be exactly one Icon line. mid(5) drops "Icon=", and what remains must exist
        // as a path, so the icon is given as a file path rather than a bare name.
        const QStringList icon = lines.filter(QRegularExpression(QStringLiteral("^Icon=")));
        QCOMPARE(icon.size(), 1);
        QVERIFY2(QFileInfo::exists(icon.first().mid(5)), qPrintable(icon.first()));
    }

    // Each program says its name and the version the window shows.
    void versions() {
        // The window is left out here. Each of the three must print exactly its own name, a space,
        // the built version and a newline.
        for (const char* program : {"qf7320", "qf7320-sim", "qf7320-plot"}) {
            const Finished run = runToEnd(bin(QLatin1String(program)),
                                          {QStringLiteral("--version")}, prefix_.path());
            QCOMPARE(run.status, 0);
            QCOMPARE(run.out, QStringLiteral("%1 %2\n").arg(QLatin1String(program),
                                                            QStringLiteral(QF7320_VERSION)));
        }
    }

    // The manual page is clean for mandoc's lint and man, and names every command and option
    // the help does.
    void manualPage() {
        const QString page = prefix_.filePath(QStringLiteral("share/man/man1/qf7320.1"));
        QVERIFY(QFileInfo::exists(page));
        // mandoc's lint must exit with 0 and print nothing at all, on either stream.
        const Finished lint =
            runToEnd(QStringLiteral("mandoc"), {QStringLiteral("-T"), QStringLiteral("lint"), page},
                     prefix_.path());
        QVERIFY2(lint.status == 0 && lint.out.isEmpty() && lint.err.isEmpty(),
                 qPrintable(lint.out + lint.err));

        QProcess man;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The width is fixed at 80 columns, and -ww is passed to the formatter so that its
        // warnings reach standard error, which must stay empty.
        environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
        environment.insert(QStringLiteral("MAN_KEEP_FORMATTING"), QString());
        environment.insert(QStringLiteral("MANROFFOPT"), QStringLiteral("-ww"));
        man.setProcessEnvironment(environment);
        man.start(QStringLiteral("man"), {QStringLiteral("-l"), QStringLiteral("-Tutf8"), page});
        QVERIFY(man.waitForFinished(30000));
        QCOMPARE(man.exitCode(), 0);
        QCOMPARE(man.readAllStandardError(), QByteArray());
        // Without the overstrikes of bold and underline, as a reader sees it.
        const QString text = QString::fromUtf8(man.readAllStandardOutput())
                                 .remove(QRegularExpression(QStringLiteral(".\\x08")))
                                 .replace(QChar(0x2010), QLatin1Char('-'))
                                 .replace(QChar(0x2212), QLatin1Char('-'));

        // Every command from the help except "help" must appear as "qf7320 command" in the page.
        // Every option from each command's own help must appear anywhere in it. The check that
        // "plot" is listed guards against the parse finding too few commands.
        const QString cli = bin(QStringLiteral("qf7320"));
        const QString help = runToEnd(cli, {QStringLiteral("--help")}, prefix_.path()).out;
        const QStringList commands = helpCommands(help);
        QVERIFY(commands.contains(QStringLiteral("plot")));
        for (const QString& command : commands) {
            if (command != QLatin1String("help"))
                QVERIFY2(text.contains(QStringLiteral("qf7320 ") + command), qPrintable(command));
            const QString commandHelp =
                runToEnd(cli, {QStringLiteral("help"), command}, prefix_.path()).out;
            for (const QString& option : helpOptions(commandHelp))
                QVERIFY2(text.contains(option), qPrintable(command + QLatin1Char(' ') + option));
        }
        // Fixed headings and terms that the page must mention, among them the serial settings
        // file, the port names and the state folder.
        for (const char* section : {"EXIT STATUS", "FILES", "comm.set", "COM1", "EXAMPLES",
                                    "~/.local/state/qf7320", "--mqtt-store"})
            QVERIFY2(text.contains(QLatin1String(section)), section);
    }

    // In each row the last word is the one being completed. When "among" is empty, the replies
    // must equal "offered" after sorting, so an empty "offered" means nothing may be offered, as
    // after "set scale". Otherwise only "among" is checked.
    void completion_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QStringList>("offered"); // exactly these, in any order
        QTest::addColumn<QStringList>("among");   // at least these
        QTest::newRow("get's names")
            << QStringList{"qf7320", "get", ""}
            << QStringList{"scale", "offset", "da4", "da20", "range", "all"} << QStringList();
        QTest::newRow("set's names, after -p and its value")
            << QStringList{"qf7320", "-p", "COM1", "set", ""}
            << QStringList{"scale", "offset", "da4", "da20", "range"} << QStringList();
        QTest::newRow("set's value")
            << QStringList{"qf7320", "set", "scale", ""} << QStringList() << QStringList();
        QTest::newRow("a port") << QStringList{"qf7320", "read", "-p", ""} << QStringList()
                                << QStringList{"COM1", "COM9", "COM16"};
        // "COM1" as a prefix must give exactly eight names: COM1 and COM10 through COM16.
        QTest::newRow("a port by its prefix")
            << QStringList{"qf7320", "--port", "COM1"}
            << QStringList{"COM1", "COM10", "COM11", "COM12", "COM13", "COM14", "COM15", "COM16"}
            << QStringList();
        // "96" must complete to 9600 alone.
        QTest::newRow("a rate") << QStringList{"qf7320", "poll", "-b", "96"} << QStringList{"9600"}
                                << QStringList();
        QTest::newRow("an option")
            << QStringList{"qf7320", "poll", "--cs"} << QStringList{"--csv"} << QStringList();
        QTest::newRow("plot's file")
            << QStringList{"qf7320", "plot", "da"} << QStringList{"day.csv"} << QStringList();
        QTest::newRow("plot's picture") << QStringList{"qf7320", "plot", "day.csv", "-o", "da"}
                                        << QStringList{"day.csv"} << QStringList();
        QTest::newRow("link's port") << QStringList{"qf7320", "link", "COM"} << QStringList()
                                     << QStringList{"COM1", "COM16"};
        QTest::newRow("help's command")
            << QStringList{"qf7320", "help", "s"} << QStringList{"set", "scan"} << QStringList();
    }
    void completion() {
        QFETCH(QStringList, words);
        QFETCH(QStringList, offered);
        QFETCH(QStringList, among);
        const QString script =
            prefix_.filePath(QStringLiteral("share/bash-completion/completions/qf7320"));
        QVERIFY(QFileInfo::exists(script));
        // Each row gets a fresh folder holding only an empty day.csv, so "da" has exactly one file
        // to complete to.
        QTemporaryDir work;
        QFile day(work.filePath(QStringLiteral("day.csv")));
        QVERIFY(day.open(QIODevice::WriteOnly));
        day.close();
        QStringList got = completions(script, words, work.path());
        // The exact comparison is made only for rows without "among". Rows with "among" check
        // membership only, since port lists can hold more names.
        if (among.isEmpty()) {
            got.sort();
            offered.sort();
            QCOMPARE(got, offered);
        }
        for (const QString& word : among)
            QVERIFY2(got.contains(word), qPrintable(word + QLatin1String(": ") + got.join(' ')));
    }

    // The completion knows every command and every option the help shows.
    void completionFollowsTheHelp() {
        // After the bare program name, the completion must offer exactly the help's commands.
        // After "-" following each command, it must offer at least every option that command's
        // help lists. The help command itself is skipped in this second part.
        const QString script =
            prefix_.filePath(QStringLiteral("share/bash-completion/completions/qf7320"));
        const QString cli = bin(QStringLiteral("qf7320"));
        const QStringList commands =
            helpCommands(runToEnd(cli, {QStringLiteral("--help")}, prefix_.path()).out);
        QStringList offered =
            completions(script, {QStringLiteral("qf7320"), QString()}, prefix_.path());
        offered.sort();
        QStringList sorted = commands;
        sorted.sort();
        QCOMPARE(offered, sorted);
        for (const QString& command : commands) {
            if (command == QLatin1String("help"))
                continue;
            const QStringList options = completions(
                script, {QStringLiteral("qf7320"), command, QStringLiteral("-")}, prefix_.path());
            const QString help =
                runToEnd(cli, {QStringLiteral("help"), command}, prefix_.path()).out;
            for (const QString& option : helpOptions(help))
                QVERIFY2(options.contains(option), qPrintable(command + QLatin1Char(' ') + option));
        }
    }

    // qf7320 needs nothing beyond the C and C++ runtimes (and, in a sanitized build, the
    // sanitizers' own): no Qt, no ICU, no painting library, which are the window's and
    // qf7320-plot's alone.
    void commandLineNeedsOnlyTheRuntimes() {
        // readelf -d prints the dynamic section. Each NEEDED line ends in a bracketed library
        // name, such as [libc.so.6], which the pattern captures.
        const Finished dynamic =
            runToEnd(QStringLiteral("readelf"),
                     {QStringLiteral("-d"), bin(QStringLiteral("qf7320"))}, prefix_.path());
        QCOMPARE(dynamic.status, 0);
        static const QRegularExpression needed(QStringLiteral("\\(NEEDED\\).*\\[(.*)\\]"));
        const QStringList allowed{QStringLiteral("libstdc++"), QStringLiteral("libm"),
                                  QStringLiteral("libgcc_s"),  QStringLiteral("libc"),
                                  QStringLiteral("ld-linux"),  QStringLiteral("libasan"),
                                  QStringLiteral("libubsan")};
        int libraries = 0;
        for (const QString& line : dynamic.out.split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch match = needed.match(line);
            if (!match.hasMatch())
                continue;
            ++libraries;
            const QString library = match.captured(1);
            // A library passes when it starts with an allowed name followed by '.' or '-'. So
            // libc.so.6 and ld-linux-x86-64.so.2 pass, while libcrypto.so fails because 'r'
            // follows "libc".
            const bool runtime =
                std::any_of(allowed.begin(), allowed.end(), [&](const QString& name) {
                    return library.startsWith(name + QLatin1Char('.')) ||
                           library.startsWith(name + QLatin1Char('-'));
                });
            QVERIFY2(runtime, qPrintable(library));
        }
        // At least one NEEDED entry must have been seen, so output that the pattern fails to parse
        // cannot pass unnoticed.
        QVERIFY2(libraries > 0, qPrintable(dynamic.out));
    }

    // qf7320 plot from the folder runs the qf7320-plot beside it.
    void plotFromFolder() {
        QTemporaryDir work;
        QFile csv(work.filePath(QStringLiteral("day.csv")));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        // Two readings and one timeout row with empty lux and latency, so the plot has to cope
        // with missing values.
        csv.write("time,station,lux,latency_ms,status\n"
                  "2026-12-10T12:00:00.000+01:00,1,12340,11.2,ok\n"
                  "2026-12-10T12:00:01.000+01:00,1,12350,11.4,ok\n"
                  "2026-12-10T12:00:02.000+01:00,1,,,timeout\n");
        csv.close();
        const Finished plot =
            runToEnd(bin(QStringLiteral("qf7320")),
                     {QStringLiteral("plot"), csv.fileName(), QStringLiteral("-o"),
                      work.filePath(QStringLiteral("day.png"))},
                     prefix_.path());
        QVERIFY2(plot.status == 0, qPrintable(plot.err));
        // The picture is read back and must be 1200 by 600 pixels.
        QCOMPARE(QImage(work.filePath(QStringLiteral("day.png"))).size(), QSize(1200, 600));
    }

    // The window run from the folder reads comm.set beside itself and opens COM1 through the
    // link beside itself (a pseudo-terminal the test holds) at the stored rate; it shows its
    // window and stays up, sending nothing and printing nothing but the platform's notices.
    void windowFromFolder() {
        PtyPair pty;
        QVERIFY(!pty.slaveName.isEmpty());
        // bin/COM1 becomes a symbolic link to the pseudo-terminal's slave. writeCommSet is given
        // the bin folder, port 1 and rate 9600.
        QVERIFY(QFile::link(pty.slaveName, bin(QStringLiteral("COM1"))));
        QVERIFY(writeCommSet(prefix_.filePath(QStringLiteral("bin")), 1, 9600));

        // The line's speed, as whoever opened it last set it: 38400 until the window sets its
        // own.
        const int line =
            ::open(QFile::encodeName(pty.slaveName).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(line >= 0);
        // Reads the output speed currently set on the line, through the test's own descriptor. The
        // settings belong to the device, so this sees what the window sets on its own descriptor.
        const auto speed = [line] {
            termios settings{};
            ::tcgetattr(line, &settings);
            return ::cfgetospeed(&settings);
        };
        // Forcing 38400 first means that seeing 9600 later can only come from the window applying
        // the rate stored in comm.set.
        termios settings{};
        ::tcgetattr(line, &settings);
        ::cfsetspeed(&settings, B38400);
        ::tcsetattr(line, TCSANOW, &settings);

        QProcess tool;
        tool.setWorkingDirectory(prefix_.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the window run without a display. The notices it prints
        // about unsupported features are tolerated below.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        tool.setProcessEnvironment(environment);
        tool.start(bin(QStringLiteral("qf7320-tool")), {});
        QVERIFY(tool.waitForStarted(10000));
        // Polls for up to 30 seconds until the line's speed becomes 9600.
        QTRY_VERIFY_WITH_TIMEOUT(speed() == B9600, 30000);
        // Its window is up once the port is set; still running a second later.
        QVERIFY2(!tool.waitForFinished(1000), tool.readAllStandardError().constData());
        // The test's side of the pseudo-terminal must receive nothing: the window opens the port
        // but sends no bytes.
        QCOMPARE(pty.receive(1, 200), QByteArray());
        tool.terminate();
        QVERIFY(tool.waitForFinished(10000));
        ::close(line);

        // The streams are read in full only after the window has ended. Standard output must be
        // empty, and each standard error line must start with one of the two accepted prefixes.
        QCOMPARE(tool.readAllStandardOutput(), QByteArray());
        const QStringList notices = QString::fromUtf8(tool.readAllStandardError())
                                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& notice : notices)
            QVERIFY2(notice.startsWith(QLatin1String("QStandardPaths: ")) ||
                         notice.startsWith(QLatin1String("This plugin does not support")),
                     qPrintable(notice));

        // Removing the link and comm.set leaves bin as the install made it, for the other slots.
        QFile::remove(bin(QStringLiteral("COM1")));
        QFile::remove(bin(QStringLiteral("comm.set")));
    }

    // The command line run from the folder: COM3 linked to the simulator's pseudo-terminal shows
    // in the port listing and reads the simulated sensor.
    void commandLineFromFolder() {
        const QString cli = bin(QStringLiteral("qf7320"));
        if (!QFileInfo::exists(cli))
            QSKIP("qf7320 is not part of this build");
        // The simulator is run from the installed bin. Its device is the pseudo-terminal path that
        // COM3 will point to.
        SimProcess sim;
        sim.program = bin(QStringLiteral("qf7320-sim"));
        QVERIFY(sim.start());
        const QString pty = sim.device;

        const Finished linked =
            runToEnd(cli, {QStringLiteral("link"), QStringLiteral("COM3"), pty}, prefix_.path());
        QVERIFY2(linked.status == 0, qPrintable(linked.err));
        // link must create bin/COM3 as a symbolic link whose target is exactly the simulator's
        // device.
        QCOMPARE(QFileInfo(bin(QStringLiteral("COM3"))).symLinkTarget(), pty);

        const Finished ports = runToEnd(cli, {QStringLiteral("ports")}, prefix_.path());
        QVERIFY2(ports.status == 0, qPrintable(ports.err));
        const QStringList lines = ports.out.split(QLatin1Char('\n'));
        // ports must list every name from COM1 to COM16, each at the start of a line and followed
        // by a space. The COM3 line must also show the device path.
        for (int port = 1; port <= 16; ++port) {
            const QString name = QStringLiteral("COM%1 ").arg(port);
            QVERIFY2(!lines.filter(QRegularExpression(QLatin1Char('^') + name)).isEmpty(),
                     qPrintable(name + ports.out));
        }
        const QStringList com3 = lines.filter(QRegularExpression(QStringLiteral("^COM3 ")));
        QVERIFY2(com3.first().contains(pty), qPrintable(ports.out));

        // Passing -p COM3 makes the read go through the link to the simulator.
        const Finished read =
            runToEnd(cli, {QStringLiteral("-p"), QStringLiteral("COM3"), QStringLiteral("read")},
                     prefix_.path());
        QVERIFY2(read.status == 0, qPrintable(read.out + read.err));
        // The link is removed before the MQTT part, which names the device path directly.
        QFile::remove(bin(QStringLiteral("COM3")));

        // poll --mqtt loads the plugin from beside the installed qf7320 and publishes through
        // it to a broker of the test's own.
        MosquittoProcess broker;
        QVERIFY2(broker.start(), broker.log);
        QTemporaryDir store;
        // Takes two samples with period 0, published to the test's broker under "install" and with
        // a store folder of its own. Success requires exit 0 and "2 delivered" on standard error.
        const Finished published = runToEnd(
            cli,
            {QStringLiteral("-p"), pty, QStringLiteral("poll"), QStringLiteral("--samples"),
             QStringLiteral("2"), QStringLiteral("--period"), QStringLiteral("0"),
             QStringLiteral("--mqtt"), broker.url(QStringLiteral("install")),
             QStringLiteral("--mqtt-store"), store.path()},
            prefix_.path());
        QVERIFY2(published.status == 0 && published.err.contains(QStringLiteral("2 delivered")),
                 qPrintable(published.out + published.err));
    }

    // The systemd unit names the installed qf7320 and passes systemd's own check.
    void systemdUnit() {
        const QString unit = prefix_.filePath(QStringLiteral("share/systemd/qf7320-poll@.service"));
        QFile file(unit);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // The unit must start the installed qf7320 by its absolute path, with its arguments taken
        // from QF7320_ARGS, which the per-instance environment file sets.
        QVERIFY2(
            text.contains(
                QStringLiteral("ExecStart=%1 $QF7320_ARGS").arg(bin(QStringLiteral("qf7320")))),
            qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("EnvironmentFile=/etc/qf7320/%i.conf")));
        QVERIFY(text.contains(QStringLiteral("Restart=on-failure")));
        // No "@QF_" text may be left anywhere in the installed unit.
        QVERIFY(!text.contains(QLatin1Char('@') + QStringLiteral("QF_")));
        // Its documentation is the logger's page, installed beside the programs.
        const QString page =
            prefix_.filePath(QStringLiteral("share/doc/qf7320-tool/docs/logger.md"));
        QVERIFY2(text.contains(QStringLiteral("Documentation=file://") + page), qPrintable(text));
        QVERIFY(QFileInfo::exists(page));
        // When systemd-analyze is absent, the slot is skipped; the file checks above have already
        // run.
        if (QStandardPaths::findExecutable(QStringLiteral("systemd-analyze")).isEmpty())
            QSKIP("systemd-analyze is not installed");
        // The path names an instance, "sensor", of the template unit rather than the template file
        // itself.
        const Finished verify = runToEnd(
            QStringLiteral("systemd-analyze"),
            {QStringLiteral("verify"), QDir(prefix_.filePath(QStringLiteral("share/systemd")))
                                           .filePath(QStringLiteral("qf7320-poll@sensor.service"))},
            prefix_.path());
        QVERIFY2(verify.status == 0, qPrintable(verify.out + verify.err));
    }
};

// The test needs no GUI application object; the window runs in a process of its own.
QTEST_GUILESS_MAIN(TestInstall)
#include "test_install.moc"
