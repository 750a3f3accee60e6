#pragma once

// Terminals as a serial line's ends (POSIX only): a pseudo-terminal standing in for a serial port,
// whose master side this program keeps while another opens the slave device as it would a serial
// port; and a terminal made raw.

#include <string>

namespace platform {

struct PseudoTerminal {
    int master = -1; // non-blocking, closed on exec
    // This program's own hold on the slave side: without it the master reports a hang-up, over
    // and over, whenever no other program has the port open.
    int slaveHold = -1;
    std::string device; // the slave device, "/dev/pts/N"
};

// Makes a terminal raw (8N1, no echo, no line editing, no translation: bytes pass as they are;
// echo in particular would hand a peer its own frames back) at the baud rate, or at its own rate
// when baud is 0. The reason on failure ("tcsetattr /dev/ttyUSB0: …"), else an empty text.
std::string makeRawTerminal(int fd, int baud, const std::string& name);

// The rate a terminal is set to: 0 when it is none of 1200-230400 baud.
int terminalBaud(int fd);

// Opens a pseudo-terminal with both sides raw at the baud rate (as makeRawTerminal). The caller
// closes both descriptors. On failure nothing stays open and the reason is returned ("tcsetattr
// /dev/pts/3: …"); an empty text means success.
std::string openPseudoTerminal(int baud, PseudoTerminal& into);

} // namespace platform
