#pragma once

// Text to the program's standard output and standard error.

#include <cstdio>
#include <string_view>

namespace platform {

// Writes UTF-8 text to a standard stream and flushes it. On a Windows console the text goes as
// UTF-16 through WriteConsoleW, so that it shows whole whatever the console's code page (936 on a
// Chinese Windows); anywhere else (a file, a pipe, a terminal on Linux) the bytes go as they are.
void writeText(std::FILE* stream, std::string_view text);

} // namespace platform
