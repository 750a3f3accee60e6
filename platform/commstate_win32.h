#pragma once

// A Windows COM port's line state, shared by qf7320.exe's serial port and the window's serial
// component (Windows only).

#include <windows.h>

namespace platform {

// Sets an open COM port to the rate and frame given, with every other field of its state set
// whatever the last program left: binary, no flow control, no character replaced, DTR and RTS
// on (the level an RS-485 converter powered from them expects), no abort on error. False, with
// GetLastError() telling why, when the port refuses.
bool setCommLine(HANDLE handle, DWORD baud, BYTE dataBits, BYTE parity, BYTE stopBits);

} // namespace platform
