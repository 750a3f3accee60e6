#pragma once

// The commands of qf7320, each as the table of commands holds it (table.cpp): its name, help and
// options, and the function that runs it, all in the command's own file.

#include "cli/verb.h"

namespace commands {

cli::Verb readVerb();       // read.cpp
cli::Verb pollVerb();       // poll.cpp
cli::Verb getVerb();        // getset.cpp
cli::Verb setVerb();        // getset.cpp
cli::Verb calibrateVerb();  // calibrate.cpp
cli::Verb applyVerb();      // apply.cpp
cli::Verb diffVerb();       // apply.cpp
cli::Verb addressVerb();    // address.cpp
cli::Verb commissionVerb(); // commission.cpp
cli::Verb scanVerb();       // address.cpp
cli::Verb portsVerb();      // ports.cpp
cli::Verb linkVerb();       // ports.cpp
cli::Verb bridgeVerb();     // bridge.cpp
cli::Verb plotVerb();       // plot.cpp

} // namespace commands
