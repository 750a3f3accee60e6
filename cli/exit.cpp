/*
 * Maps the result of a client transaction to a process exit status, ranks exit statuses so that
 * the results of several stations fold into one, and holds the table of codes with the words that
 * --help and the manual page print. Each function is independent and keeps no state apart from the
 * table, which is built once.
 */
#include "cli/exit.h"

namespace cli {

// Each Status has its own code; the return after the switch is reached only for a value outside
// the listed ones, and such a value counts as no reply.
int exitStatus(client::Status status) {
    switch (status) {
    case client::Status::Ok:
        return kExitOk;
    case client::Status::Timeout:
        return kExitNoReply;
    case client::Status::BadReply:
        return kExitBadReply;
    case client::Status::Exception:
        return kExitException;
    case client::Status::PortLost:
        return kExitPort;
    }
    return kExitNoReply;
}

// Compares by rank, not by code: worseExit(8, 3) compares rank 1 with rank 2 and gives 3. On a
// tie, `a` is kept. Any code not listed, such as 1, 6 or 7, takes rank 6.
int worseExit(int a, int b) {
    const auto rank = [](int status) {
        switch (status) {
        case kExitOk:
            return 0;
        case kExitDiffers: // every station answered, and one of them differs
            return 1;
        case kExitNoReply:
            return 2;
        case kExitBadReply:
            return 3;
        case kExitException:
            return 4;
        case kExitPort:
            return 5;
        default:
            return 6;
        }
    };
    return rank(b) > rank(a) ? b : a;
}

// Built on the first call and kept for the program's life; the order here is the order in which
// the help lists the codes.
const std::vector<ExitStatus>& exitStatuses() {
    static const std::vector<ExitStatus> statuses{
        {kExitOk, "done"},
        {kExitUsage, "bad usage or a refused value: nothing was sent"},
        {kExitPort, "the port cannot be opened (not found, busy, permission "
                    "denied), or it was lost; the connection cannot be made (host "
                    "not resolved, refused, no answer) or it was dropped; poll "
                    "--mqtt: the broker refused the password, or its certificate "
                    "does not verify"},
        {kExitNoReply, "no reply: timeout after every retry (also an incomplete reply)"},
        {kExitBadReply, "bad reply: wrong CRC, station, function, byte count or echo"},
        {kExitException, "the sensor answered with an exception"},
        {kExitVerify, "verification failed: the value read back differs, or the "
                      "sensor does not answer at its new address"},
        {kExitRefused, "calibrate refused: the light was not steady (a sample failed, or "
                       "the readings spread too wide), or the value it would write is outside "
                       "the parameter's range"},
        {kExitDiffers, "diff: the sensor's parameters differ from the file"},
    };
    return statuses;
}

} // namespace cli
