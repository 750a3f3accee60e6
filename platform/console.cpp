#include "platform/console.h"

#ifdef _WIN32
#include "platform/files.h"

#include <algorithm>
#include <string>

#include <windows.h>

#include <io.h>
#endif

namespace platform {

#ifdef _WIN32

namespace {

// The console behind a stream; nothing when the stream goes to a file, a pipe or a device.
HANDLE consoleOf(std::FILE* stream) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return nullptr;
    return handle;
}

} // namespace

void writeText(std::FILE* stream, std::string_view text) {
    const HANDLE console = consoleOf(stream);
    if (!console) {
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
        return;
    }
    // Whatever the C runtime still holds goes first, so that the order is kept.
    std::fflush(stream);
    const std::wstring units = wide(std::string(text));
    // In slices, which every console takes whole, none ending inside a surrogate pair.
    constexpr std::size_t kSlice = 8192;
    std::size_t done = 0;
    while (done < units.size()) {
        std::size_t slice = std::min(units.size() - done, kSlice);
        if (done + slice < units.size() && IS_HIGH_SURROGATE(units[done + slice - 1]))
            --slice;
        DWORD written = 0;
        if (!WriteConsoleW(console, units.data() + done, static_cast<DWORD>(slice), &written,
                           nullptr) ||
            written == 0)
            return;
        done += written;
    }
}

#else

void writeText(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

#endif

} // namespace platform
