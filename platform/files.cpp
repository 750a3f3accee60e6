/*
 * Carries the UTF-8 paths and texts that files.h promises to the system. On Windows each path or
 * name becomes UTF-16 through wide() before _wfopen, _wsopen_s, CreateFileW or
 * GetEnvironmentVariableW, and system text comes back through narrow(); on POSIX the bytes pass as
 * they are. The Windows openers clear _doserrno first, so that fileErrorText() can tell a failure
 * the system reported from one of the C runtime's own. readFile and replaceFile are written once
 * over openFile, and replaceFile goes through a temporary file that is committed to disk and then
 * renamed over the target.
 */
#include "platform/files.h"

#include "platform/text.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#ifdef _WIN32
#include <windows.h>

#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace platform {

// Taking the bytes as char8_t makes std::filesystem read them as UTF-8, and not through the
// Windows code page.
std::filesystem::path nativePath(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string utf8Path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

#ifdef _WIN32

// Two calls: the first, with no buffer, returns the number of UTF-16 units needed, and the second
// fills a string of exactly that size. Empty text returns at once, since the conversion call fails
// on a length of zero.
std::wstring wide(const std::string& text) {
    if (text.empty())
        return {};
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        length);
    return result;
}

// The same two-call pattern as wide(), counting UTF-8 bytes instead.
std::string narrow(const std::wstring& text) {
    if (text.empty())
        return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        length, nullptr, nullptr);
    return result;
}

std::string systemErrorText(unsigned long code) {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through &buffer, hence the cast and the LocalFree. Language 0 lets the system choose its
    // own.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message = length > 0 ? std::wstring(buffer, length) : std::wstring();
    if (buffer)
        LocalFree(buffer);
    // A message of several lines goes on one; the full stop at its end ("." or "。") goes, since
    // the program's own words follow it.
    for (wchar_t& c : message)
        if (c == L'\r' || c == L'\n')
            c = L' ';
    // For example, "Access is denied.\r\n" has its CR and LF turned into spaces, and then the
    // trailing spaces and the full stop are popped, leaving "Access is denied".
    while (!message.empty() &&
           (message.back() == L' ' || message.back() == L'.' || message.back() == L'\x3002'))
        message.pop_back();
    return narrow(message);
}

std::string programDirectory() {
    std::wstring buffer(MAX_PATH, L'\0');
    // When the path does not fit, GetModuleFileNameW truncates it and returns the buffer's size. A
    // length equal to the size therefore doubles the buffer (260, then 520, and so on) and tries
    // again.
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return utf8Path(std::filesystem::path(buffer).parent_path());
}

std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty())
        return name;
    const char last = dir.back();
    // A trailing '\' or '/' is kept as it is: "C:\dir" with "x" gives "C:\dir\x", and "C:\dir\"
    // with "x" gives "C:\dir\x".
    return last == '\\' || last == '/' ? dir + name : dir + "\\" + name;
}

std::FILE* openFile(const std::string& path, const char* mode) {
    // The code the C runtime keeps of the system's error is set only by a failure the system
    // reported: cleared first, it names this call's failure or none.
    _doserrno = 0;
    return _wfopen(wide(path).c_str(), wide(mode).c_str());
}

int openForAppending(const std::string& path) {
    _doserrno = 0;
    int fd = -1;
    // _SH_DENYNO leaves the file open to other processes, and _O_NOINHERIT keeps it out of child
    // processes.
    _wsopen_s(&fd, wide(path).c_str(), _O_RDWR | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
              _SH_DENYNO, _S_IREAD | _S_IWRITE);
    return fd;
}

bool canCreateFileIn(const std::string& dir) {
    // A name of this process's own, tried afresh should another process hold it; the file goes
    // when its handle closes.
    static std::atomic<unsigned> counter{0};
    const std::string base = dir.empty() ? std::string(".") : dir;
    // Only ERROR_FILE_EXISTS leads to another name. Any other failure, such as a denied access or
    // a read-only volume, answers false at once. CREATE_NEW never opens a file that already
    // exists.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name =
            ".qf7320-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
        const HANDLE probe = CreateFileW(
            wide(joinPath(base, name)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (probe != INVALID_HANDLE_VALUE) {
            CloseHandle(probe);
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    return false;
}

std::string fileErrorText() {
    // Both codes are read before systemErrorText() makes calls of its own that could change them.
    // A code of 0 means the system reported nothing, so strerror's text is used; it is also used
    // when the system has no message for the code.
    const int number = errno;
    const unsigned long code = _doserrno;
    std::string said = code != 0 ? systemErrorText(code) : std::string();
    return said.empty() ? platform::validUtf8(std::strerror(number)) : said;
}

std::optional<std::string> environmentVariable(const char* name) {
    const std::wstring wideName = wide(name);
    std::wstring value(256, L'\0');
    for (;;) {
        // A variable that is set but empty also returns 0, so the last error is cleared first.
        // After that, only ERROR_ENVVAR_NOT_FOUND means the variable is unset.
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(),
                                                     static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return std::nullopt;
            return std::string();
        }
        // When the buffer is too small, the call returns the size needed. For a 300-character
        // value, the first call returns 301, the buffer becomes 301, and the second call returns
        // 300, which is less than 301.
        if (length < value.size()) {
            value.resize(length);
            return narrow(value);
        }
        value.resize(length); // the size it needs, its terminating null included
    }
}

#else

std::string programDirectory() {
    std::error_code error;
    // /proc/self/exe is Linux's link to the running executable. Any error reading it gives an
    // empty result.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return self.parent_path().string();
}

std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty())
        return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::FILE* openFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

int openForAppending(const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

bool canCreateFileIn(const std::string& dir) {
    std::string name = joinPath(dir.empty() ? std::string(".") : dir, ".qf7320-XXXXXX");
    // mkstemp replaces XXXXXX with a unique name and creates the file exclusively, so no retry
    // loop is needed.
    const int probe = ::mkstemp(name.data());
    if (probe < 0)
        return false;
    ::close(probe);
    ::unlink(name.c_str());
    return true;
}

std::string fileErrorText() {
    return platform::validUtf8(std::strerror(errno));
}

std::optional<std::string> environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

#endif

std::optional<std::string> readFile(const std::string& path, std::size_t limit) {
    std::FILE* file = openFile(path, "rb");
    if (!file)
        return std::nullopt;
    std::string content(limit, '\0');
    // The string starts at limit bytes and is cut to what fread returned. A short file therefore
    // yields its whole content, and a read error simply ends it early.
    content.resize(std::fread(content.data(), 1, limit, file));
    std::fclose(file);
    return content;
}

bool replaceFile(const std::string& path, const std::string& content) {
    // A name of this process's own beside the file, so that two programs saving at once do not
    // write into each other's.
    static std::atomic<unsigned> counter{0};
#ifdef _WIN32
    const unsigned long process = GetCurrentProcessId();
#else
    const long process = static_cast<long>(::getpid());
#endif
    // For example, "comm.set.new-4242-0". The counter keeps the threads of one process apart.
    const std::string temporary =
        path + ".new-" + std::to_string(process) + "-" + std::to_string(counter++);
    std::FILE* file = openFile(temporary, "wb");
    if (!file)
        return false;
    // Unbuffered, so that a failing write is seen at the write and not at a later flush.
    std::setvbuf(file, nullptr, _IONBF, 0);
    bool ok = std::fwrite(content.data(), 1, content.size(), file) == content.size();
#ifdef _WIN32
    // The data is pushed to the disk before the rename, so the new name never points at content
    // that has not been written.
    ok = ok && _commit(_fileno(file)) == 0;
#else
    ok = ok && ::fsync(fileno(file)) == 0;
#endif
    // fclose is called before ok is tested, so the file is closed even after a failed write.
    ok = std::fclose(file) == 0 && ok;
    std::error_code error;
    if (ok)
        std::filesystem::rename(nativePath(temporary), nativePath(path), error);
    if (!ok || error) {
        // error is reused here and its result ignored. The temporary file goes, whether the write
        // or the rename failed.
        std::filesystem::remove(nativePath(temporary), error);
        return false;
    }
    return true;
}

} // namespace platform
