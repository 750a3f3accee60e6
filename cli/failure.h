#pragma once

// The words for what went wrong on the line, and what to try: a port that did not open, a
// connection that was not made, a transaction that did not succeed.

#include "client/endpoint.h"
#include "client/engine.h"
#include "platform/serialport.h"

#include <string>

namespace cli {

// Why a port did not open, in words, with what to do: not found, busy, permission denied (with
// the device's group and the command that adds the user to it), or the port's own reason.
std::string openFailureText(const std::string& device, const std::string& port,
                            platform::SerialPort::OpenError error, const std::string& portText);

// Why a connection to a network endpoint was not made, with what to do: the name cannot be
// resolved, refused, no answer in time, or the network's own reason.
std::string connectFailureText(const client::Line& line, const client::OpenFailure& failure,
                               int connectTimeoutMs);

// What failed, for a transaction on `line` that did not succeed: "no reply from station 1 to the
// read of register 0 after 2 attempts of 500 ms". `request` names what was asked; empty for a
// transaction that succeeded.
std::string transactionFailureText(const client::Result& result, int station,
                                   const std::string& request, const client::Line& line,
                                   int timeoutMs);

// What to try after a transaction on `line`, at `baud`, failed this way.
std::string failureAdvice(const client::Result& result, const client::Line& line, int baud);

} // namespace cli
