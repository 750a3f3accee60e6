#pragma once

// The signals and console events a long run reacts to.

#include <chrono>

namespace platform {

// Ctrl-C (SIGINT) and SIGTERM, and on Windows Ctrl-C, Ctrl-Break and closing the console, as a
// request to stop, which a long run notices between two transactions, so that it ends with its
// summary and a complete last line instead of dying in the middle of one.
class StopSignal {
public:
    StopSignal();  // catches the two signals from now on
    ~StopSignal(); // and hands them back to what handled them before
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    bool requested() const;
    // Waits for `time` to pass or a stop to be requested, whichever comes first; true when a
    // stop was requested.
    bool wait(std::chrono::milliseconds time) const;
    // Readable once a stop has been requested, for a loop that waits on more than time (-1 where
    // there is none).
    int wakeDescriptor() const;
};

// SIGHUP as a request to reopen a log file, taken between two samples (Windows has none). Until
// this object is gone, SIGHUP no longer ends the program.
class HangupSignal {
public:
    HangupSignal();
    ~HangupSignal();
    HangupSignal(const HangupSignal&) = delete;
    HangupSignal& operator=(const HangupSignal&) = delete;

    // True once for every SIGHUP (several before a call count as one).
    bool take();
};

} // namespace platform
