#pragma once

// The table of qf7320's commands, in the order --help lists them, as the program's entry hands
// it to the command line.

#include "cli/verb.h"

namespace commands {

cli::Verbs table();

} // namespace commands
