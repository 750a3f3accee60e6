/*
 * Small helpers shared by several commands, covering how calibration parameters, readings and
 * numbers appear in JSON and in messages. They build on the client's parameter table and the
 * platform's JSON and text functions.
 */
#include "commands/shared.h"

#include "platform/text.h"

#include <vector>

namespace commands {

const cli::Option kWindowFolderOption("dir",
                                      "the directory of a window installed elsewhere (default: "
                                      "the one that holds qf7320)",
                                      "DIR");

const std::string kReadOfRegister0 = "the read of register 0";

platform::json::Value luxJson(long long lux) {
    // Any negative reading becomes null, so -1 gives null while 0 stays 0.
    return lux >= 0 ? platform::json::Value(lux) : platform::json::Value(nullptr);
}

std::string parameterNames() {
    std::vector<std::string> names;
    for (const client::Parameter& parameter : client::calibrationParameters())
        names.emplace_back(parameter.name);
    return platform::join(names, " ");
}

std::string numberText(double value) {
    // Uses general format with 10 significant digits.
    return platform::number(value, 'g', 10);
}

platform::json::Value valueJson(const client::Parameter& parameter, std::uint16_t value) {
    const double number = client::parameterValue(parameter, value);
    // Only row 0 keeps its fraction. For the other rows, the cast drops any fraction, truncating
    // toward zero.
    return parameter.row == 0 ? platform::json::number(number)
                              : platform::json::Value(static_cast<long long>(number));
}

std::string verificationFailureText(int station, const client::Parameter& parameter,
                                    const client::ParameterWrite& write) {
    // When nothing was read back, the message shows 0 as the held value.
    const std::uint16_t held = write.held.value_or(0);
    return platform::format("verification failed: station %1 acknowledged %2 %3 "
                            "(register value %4) but reads back %5 (%6)",
                            {station, parameter.name, client::valueText(parameter, write.value),
                             write.value, client::valueText(parameter, held), held});
}

} // namespace commands
