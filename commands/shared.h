#pragma once

// What several commands share: the window's folder as an option, how a failure names the
// measurement's request, the reading and the calibration parameters as JSON and in messages, and
// the addresses the window allows.

#include "cli/options.h"
#include "client/parameters.h"
#include "platform/json.h"

#include <string>

namespace commands {

// The highest address the window lets a sensor be given (what address --set and commission
// keep to unless --force).
constexpr int kWindowHighestAddress = 35;

// --dir DIR, the folder of a window installed elsewhere: ports, link and bridge take it.
extern const cli::Option kWindowFolderOption;

// "the read of register 0", as a failure names the measurement's request.
extern const std::string kReadOfRegister0;

// A reading as JSON: a number of lx, or null when there is none (-1).
platform::json::Value luxJson(long long lux);

// "scale offset da4 da20 range".
std::string parameterNames();

// A range's end as the messages write it: "0.2", "-1000".
std::string numberText(double value);

// A parameter's value as JSON: the scale as a number with its decimals, the others as whole
// numbers.
platform::json::Value valueJson(const client::Parameter& parameter, std::uint16_t value);

// "verification failed: station 1 acknowledged scale 1.2345 (register value 12345) but reads
// back 1.2346 (12346)".
std::string verificationFailureText(int station, const client::Parameter& parameter,
                                    const client::ParameterWrite& write);

} // namespace commands
