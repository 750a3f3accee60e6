#pragma once

// The command line's entry: qf7320 run with its arguments over a table of commands, which the
// program's entry hands down (commands/main.cpp).

#include "cli/verb.h"

#include <string>
#include <vector>

namespace cli {

// Runs qf7320 with its arguments (the program's name first) and the commands of `verbs`; returns
// the exit status.
int runCommandLine(const std::vector<std::string>& arguments, const std::string& programDir,
                   Verbs verbs);

} // namespace cli
