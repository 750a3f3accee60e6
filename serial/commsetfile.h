#pragma once

// comm.set as a file, where the window reads and saves it and the command line reads it: beside
// the program, or in the user's folder when the program's cannot be written
// (serial/settingsfolder.h). Plain C++, for a window of any toolkit.

#include "serial/commset.h"

#include <cstdint>
#include <optional>
#include <string>

namespace serial::commset {

// The file read at start-up: the user's when the program's folder cannot be written and the
// user's holds one, else the one beside the program.
std::string readPath(const std::string& programDir);
// The file "保存设置" writes: beside the program when that folder can be written, else the
// user's.
std::string savePath(const std::string& programDir);

// The port and rate stored; nothing when the file is missing, cannot be read or holds no
// settings line (serial::commset::parse).
std::optional<Stored> load(const std::string& programDir);

// Writes the line for port and rate to savePath(), making the user's folder at its first save.
// The new content replaces the old file only once it is complete on disk, so a crash, a full
// disk or a killed process leaves the previous settings in place. False when it could not be
// written; `path` is then the file that was tried.
bool save(const std::string& programDir, std::int16_t port, std::int16_t rate, std::string& path);

} // namespace serial::commset
