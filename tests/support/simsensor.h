#pragma once

// The simulated sensor with qf7320 pointed at it: qf7320-sim on COM1 in a directory of its own,
// and the command line run against that link with --port, to its end or kept running.

#include "tests/support/cliprocess.h"
#include "tests/support/simprocess.h"

#include <QDir>
#include <QProcess>
#include <QStringList>

struct SimulatedSensor {
    SimProcess sim;
    QString program = QStringLiteral(QF_CLI_PATH); // qf7320 built beside the tests
    int timeoutMs = 30000;                         // how long one run of qf7320 may take

    QString link() const { return sim.link; }
    bool start(const QStringList& simArgs = {}) { return sim.start(simArgs); }

    // qf7320 --port COM1 args, run to its end.
    ProgramRun qf7320(const QStringList& args) const {
        return runProgram(program, QStringList{QStringLiteral("--port"), link()} + args, timeoutMs);
    }
    // The same, started and left running in `process`; null when it did not start.
    QProcess* launch(const QStringList& args, QProcess& process) const {
        process.start(program, QStringList{QStringLiteral("--port"), link()} + args);
        return process.waitForStarted(10000) ? &process : nullptr;
    }
    // The simulator's log up to now: every request it heard, and what it wrote.
    QByteArray log() {
        sim.waitForLog("ready on");
        return sim.log;
    }
    // A file in the simulator's directory, beside COM1.
    QString file(const QString& name) const { return QDir(sim.dir.path()).filePath(name); }
};
