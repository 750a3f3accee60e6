#pragma once

// The exit statuses of qf7320, documented in --help and the manual: a production-line script
// branches on them.

#include "client/engine.h"

#include <string>
#include <vector>

namespace cli {

enum Exit : int {
    kExitOk = 0,
    kExitUsage = 1,     // bad usage or a refused value: nothing was sent
    kExitPort = 2,      // the port cannot be opened, or was lost
    kExitNoReply = 3,   // no complete reply after every attempt
    kExitBadReply = 4,  // a reply that failed a check
    kExitException = 5, // the sensor answered with an exception
    kExitVerify = 6,    // the read-back differs, or no answer at the new address
    kExitRefused = 7,   // calibrate: the light not steady, or a result out of range
    kExitDiffers = 8,   // diff: a parameter differs from the file
};

// The exit status of a transaction that ended with this status.
int exitStatus(client::Status status);

// The worse of two exit statuses of results taken together (one per station): a lost port,
// then an exception, a bad reply, no reply, a difference (diff), and last success. A usage error
// or a failed verification, which no such result gives, ranks above them all.
int worseExit(int a, int b);

// The exit statuses with what each means, as --help and the manual page list them.
struct ExitStatus {
    int code;
    std::string meaning;
};
const std::vector<ExitStatus>& exitStatuses();

} // namespace cli
