#pragma once

// qf7320 (or another program) as a process of the tests: run once, with its exit status, standard
// output and standard error, and how long it took; or kept running and ended with a signal.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <signal.h>

// User plus system time of a process so far, in clock ticks; -1 when it cannot be read.
inline long long processCpuTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // After the command name in parentheses: state is field 3, utime 14 and stime 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

struct ProgramRun {
    int code = -1; // -1: it crashed, or was killed after the time allowed
    QByteArray out;
    QByteArray err;
    qint64 ms = 0;

    // One JSON object a line; nothing at all when a line is not one.
    QList<QJsonObject> objects() const {
        QList<QJsonObject> list;
        for (const QByteArray& line : out.split('\n')) {
            if (line.isEmpty())
                continue;
            const QJsonDocument document = QJsonDocument::fromJson(line);
            if (!document.isObject())
                return {};
            list << document.object();
        }
        return list;
    }
    QJsonObject object() const {
        const QList<QJsonObject> list = objects();
        return list.size() == 1 ? list.first() : QJsonObject();
    }
    QStringList lines() const {
        QStringList list = QString::fromUtf8(out).split(QLatin1Char('\n'));
        if (!list.isEmpty() && list.last().isEmpty())
            list.removeLast();
        return list;
    }
    // For a failed check: everything the program said.
    QByteArray what() const { return "exit " + QByteArray::number(code) + "\n" + out + err; }
};

// A program to its end (killed after timeoutMs), with this environment and working directory
// when they are given. One that cannot be started counts as one that crashed.
inline ProgramRun
runProgram(const QString& program, const QStringList& args, int timeoutMs = 30000,
           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
           const QString& workDir = {}) {
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    ProgramRun result;
    if (!process.waitForStarted(10000))
        return result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    result.ms = clock.elapsed();
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// A program kept running while the test works beside it, its output gathered as it comes, and
// ended with a signal (SIGTERM as a service manager ends it, SIGINT as Ctrl-C) or left to end.
// Killed if it is still running when the test is done with it.
struct RunningProgram {
    QProcess process;
    QByteArray out;
    QByteArray err;

    RunningProgram() = default;
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    ~RunningProgram() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    bool start(const QString& program, const QStringList& args,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        process.setProcessEnvironment(environment);
        process.start(program, args);
        return process.waitForStarted(10000);
    }
    void read() {
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
    }
    // Sends the signal (none: 0), then waits for the end, killing it after 30 s; its exit
    // status, -1 when it crashed or was killed.
    int finish(int signal = 0) {
        if (signal)
            ::kill(static_cast<pid_t>(process.processId()), signal);
        if (!process.waitForFinished(30000))
            process.kill();
        read();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    QByteArray what() const { return out + err; }
};
