// read: one measurement of each station given.

#include "commands/commands.h"
#include "commands/shared.h"

#include "cli/context.h"
#include "cli/exit.h"
#include "client/measurement.h"
#include "platform/text.h"

#include <string>
#include <vector>

namespace commands {

namespace {

// The upper bound for --registers, passed to wholeOption below and given in the option's help as
// 1-8.
constexpr int kMostRegisters = 8;

// The options of read, named once for the table of commands and for the code that reads them.
struct ReadOptions {
    cli::Option registers{"registers", "also print the raw registers 0..N-1 (1-8)", "N"};
};
const ReadOptions kRead;

// Asks each station in the given order for `count` registers and prints its lux value. In JSON it
// adds the registers and latency; in text it adds them only when --registers is given. The exit
// status is the worst result across the stations.
int readCommand(cli::Context& context) {
    if (const int status = context.noArguments())
        return status;
    // The option is validated before the port is opened, so a bad count never touches the line.
    const auto registers =
        context.wholeOption(kRead.registers, 1, kMostRegisters, 1, "a count of registers");
    if (!registers)
        return cli::kExitUsage;
    // count sets how many registers each request asks for. Whether they are printed depends on
    // isSet below, not on count.
    const int count = static_cast<int>(*registers);
    if (const int status = context.openPort())
        return status;

    // One result per station, each line naming its station when there are several.
    const std::vector<int>& stations = context.common().stations;
    // More than one station switches the text output to the "station N: ..." form, so results can
    // be told apart.
    const bool several = stations.size() > 1;
    // Accumulated through worseExit: for stations that go ok, failed, ok, the failure's status is
    // the one returned.
    int exit = cli::kExitOk;
    for (const int station : stations) {
        const client::Result result = context.engine().transact(
            client::measurementRequest(station, count), modbus::ReplyKind::Registers);
        // The record (its time read from the clock and the time zone) only goes out as JSON.
        platform::json::Value object =
            context.out().json() ? context.record(station) : platform::json::Value();
        if (result.status != client::Status::Ok) {
            // A failure message names the request: "register 0" for one register, or "registers
            // 0-2" when count is 3.
            exit = cli::worseExit(
                exit, context.fail(result, object, station,
                                   count == 1 ? kReadOfRegister0
                                              : platform::format("the read of registers 0-%1",
                                                                 {count - 1})));
            // Nothing more can be asked over a port or a connection that is gone.
            if (result.status == client::Status::PortLost)
                break;
            continue;
        }

        // luxOf derives lux from the result; the verb's description gives it as register 0 times
        // 10, so a register of 100 prints "1000 lx".
        const long long lux = client::luxOf(result);
        if (context.out().json()) {
            object["lux"] = luxJson(lux);
            // JSON always carries every register read, whether or not --registers was given.
            object["registers"] = platform::json::array(result.registers);
            object["latency_ms"] = platform::json::number(client::roundedMillis(result.latencyMs));
            object["status"] = client::statusName(result.status);
            context.out().object(object);
            continue;
        }
        const bool showRegisters = context.isSet(kRead.registers);
        if (several) {
            // With --registers 3 on several stations, a line reads "station 3: 1000 lx  registers
            // 100 0 5".
            std::string line = platform::format("station %1: %2 lx", {station, lux});
            if (showRegisters) {
                std::vector<std::string> values;
                for (const std::uint16_t value : result.registers)
                    values.push_back(std::to_string(value));
                line += platform::format("  registers %1", {platform::join(values, " ")});
            }
            context.out().data(line);
            continue;
        }
        // A single station prints just the value, then one "register i: v" line per register read
        // when --registers is set.
        context.out().data(platform::format("%1 lx", {lux}));
        if (showRegisters)
            for (std::size_t i = 0; i < result.registers.size(); ++i)
                context.out().data(platform::format("register %1: %2", {i, result.registers[i]}));
    }
    return exit;
}

} // namespace

// stationList lets -s take a list such as 1,3,5-7, which readCommand receives as
// common().stations.
cli::Verb readVerb() {
    return {.name = "read",
            .summary = "one measurement, in lx",
            .description = "One measurement: register 0 of the sensor, shown as the window shows "
                           "it, in lx (the register times 10). The line reads '1000 lx'. With "
                           "several stations (-s 1,3,5-7), one result per station in the order "
                           "given, each line naming its station ('station 3: 1000 lx'), and the "
                           "worst status of them as the exit status.",
            .examples = {"qf7320 --port /dev/ttyUSB0 read",
                         "qf7320 -p COM3 -s 7 read --registers 3 --json",
                         "qf7320 -p tcp://192.168.1.50:502 -s 1-4 read"},
            .options = {kRead.registers},
            .run = readCommand,
            .stationList = true};
}

} // namespace commands
