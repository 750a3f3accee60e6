#pragma once

// Files and folders as the programs need them, with paths as UTF-8 text on every platform (the
// wide names Windows wants are made here and nowhere else): every file is opened through these,
// and std::filesystem is handed nativePath()'s paths only.

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The folder that holds the running program: where comm.set, the COMn links and the MQTT plugin
// live beside it. Empty when the system will not say.
std::string programDirectory();

// `name` inside `dir`, with the platform's separator ('/' on Linux).
std::string joinPath(const std::string& dir, const std::string& name);

// A UTF-8 path as std::filesystem takes it (UTF-16 on Windows, the bytes as they are elsewhere),
// and back.
std::filesystem::path nativePath(const std::string& path);
std::string utf8Path(const std::filesystem::path& path);

// std::fopen of a UTF-8 path; nullptr when it cannot be opened, and fileErrorText() says why.
std::FILE* openFile(const std::string& path, const char* mode);

// A descriptor open for reading and for writing at the end whoever else writes the file, made
// (rw-r--r--) when missing and not inherited by the programs this one starts: a log's. -1 when
// it cannot be opened, and fileErrorText() says why.
int openForAppending(const std::string& path);

// Whether a file can be created in dir now: one is created there and removed again. Tried, not
// guessed from permission bits: root may write into a folder of mode 0555, nobody into one on a
// read-only mount, and on Windows only the folder's access list knows.
bool canCreateFileIn(const std::string& dir);

// At most `limit` bytes from the start of the file; nothing when it cannot be opened.
std::optional<std::string> readFile(const std::string& path, std::size_t limit);

// Makes the file hold `content` and nothing else, in one step: the content is written to a new
// file beside it and on the disk before it takes the old one's place, so a full disk, a crash or
// a killed process leaves the previous file as it was. False, with the new file gone, when any
// step fails.
bool replaceFile(const std::string& path, const std::string& content);

// Why the file call that has just failed failed, in the system's words: errno's on POSIX; on
// Windows the system's own message (in its language) for the code the C runtime kept, else
// errno's.
std::string fileErrorText();

// A variable of the environment, as UTF-8 (read as UTF-16 on Windows); nothing when it is unset.
std::optional<std::string> environmentVariable(const char* name);

#ifdef _WIN32
std::wstring wide(const std::string& text);
std::string narrow(const std::wstring& text);

// The system's message for an error code (GetLastError's, WSAGetLastError's) in the system's
// language, on one line and without its full stop; empty when the system has none.
std::string systemErrorText(unsigned long code);
#endif

} // namespace platform
