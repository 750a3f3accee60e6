// qf7320: the sensor from the command line, for production lines, field checks and scripts. The
// program's entry: it hands the table of commands to the command line.

#include "cli/entry.h"
#include "commands/table.h"
#include "platform/files.h"

#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

// The arguments as the system holds them, in UTF-16 (the C runtime calls wmain: the program is
// linked with -municode), made UTF-8 here once, whatever the console's code page. Output needs
// no code page either: a console is written in UTF-16, a file or a pipe gets UTF-8.
int wmain(int argc, wchar_t* argv[]) {
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i)
        arguments.push_back(platform::narrow(argv[i]));
    // Line ends as they are written, "\n", the same bytes as on Linux.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return cli::runCommandLine(arguments, platform::programDirectory(), commands::table());
}
#else
int main(int argc, char* argv[]) {
    return cli::runCommandLine(std::vector<std::string>(argv, argv + argc),
                               platform::programDirectory(), commands::table());
}
#endif
