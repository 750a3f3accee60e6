#pragma once

// What qf7320 says of itself, written from the table of commands: the help of the program and of
// each command, its version, the manual page (manpage.cpp) and the bash completion
// (completion.cpp), which the build writes with qf7320 --man and qf7320 --completion.

#include "cli/verb.h"

#include <string>

namespace cli {

// "qf7320 0.1": the name and the version the window shows.
std::string versionText();

// What qf7320 is for, in a sentence.
std::string programSummary();

// qf7320 --help: the commands, the options of every command, the exit statuses, examples.
std::string overallHelp(Verbs verbs);

// qf7320 help COMMAND: its synopsis, description, options, exit statuses and examples.
std::string verbHelp(Verbs verbs, const Verb& verb);

// The manual page qf7320(1) in roff, and the bash completion script.
std::string manualPage(Verbs verbs);
std::string bashCompletion(Verbs verbs);

} // namespace cli
