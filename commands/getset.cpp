// get and set: the calibration parameters, read and written as the window reads and writes them.

#include "commands/commands.h"
#include "commands/shared.h"

#include "cli/context.h"
#include "cli/exit.h"
#include "client/measurement.h"
#include "client/parameters.h"
#include "modbus/opnumber.h"
#include "platform/text.h"

#include <string>
#include <vector>

namespace commands {

namespace {

// The options of set, named once for the table of commands and for the code that reads them.
struct SetOptions {
    // Skips only the hint's range test; a value whose encoding does not fit in 16 bits is still
    // refused before anything is sent.
    cli::Option force{"force", "send a value outside the hint's range (never one that does not "
                               "fit in 16 bits)"};
    // With this set, setCommand reports the encoded value it sent, marks it as not read back, and
    // exits with success once the write itself succeeds.
    cli::Option noVerify{"no-verify", "do not read the value back"};
};
// A single instance, so the options listed in setVerb and the ones setCommand asks isSet about are
// the same objects.
const SetOptions kSet;

// Reads one parameter, or all of them, from each station of the -s list and reports one result per
// station. The exit status is the worst one that cli::worseExit finds among the stations.
int getCommand(cli::Context& context) {
    const std::vector<std::string> arguments = context.arguments();
    if (arguments.size() > 1)
        return context.usage(
            platform::format("get takes one name at most: %1 or all", {parameterNames()}));
    const std::string name = arguments.empty() ? std::string("all") : arguments[0];
    const client::Parameter* one = client::findParameter(name);
    // Refused only when the name is neither a known parameter nor 'all'. This happens before the
    // port is opened, so a mistyped name never reaches the bus.
    if (!one && name != "all")
        return context.usage(
            platform::format("no parameter '%1': %2 or all", {name, parameterNames()}));
    // A nonzero status from openPort is the command's exit status; zero goes on.
    if (const int status = context.openPort())
        return status;

    // One name reads the single register that readRegister gives for it; all reads kParameterRows
    // registers from kParameterFirstRegister in one request.
    const std::uint8_t first = one ? client::readRegister(*one) : modbus::kParameterFirstRegister;
    const std::uint8_t count = one ? 1 : modbus::kParameterRows;
    // One result per station: with several, a line each that names its station.
    const std::vector<int>& stations = context.common().stations;
    // With one station, text lines are printed as each value is read. With several, they are
    // gathered into one line that names the station, e.g. 'station 3: scale 1.0000, offset 0,
    // ...'.
    const bool several = stations.size() > 1;
    int exit = cli::kExitOk;
    for (const int station : stations) {
        const client::Result result = context.engine().transact(
            client::parameterReadRequest(station, first, count), modbus::ReplyKind::Registers);
        platform::json::Value object = context.record(station);
        if (result.status != client::Status::Ok) {
            // The failure is reported with this station's record, and its exit status is merged
            // with those of the earlier stations instead of replacing them.
            exit = cli::worseExit(
                exit, context.fail(
                          result, object, station,
                          one ? platform::format("the read of %1 (register %2)", {name, int(first)})
                              : std::string("the read of the parameters (registers 3-7)")));
            // Nothing more can be asked over a port or a connection that is gone.
            if (result.status == client::Status::PortLost)
                break;
            // A failed station adds nothing to values, so with several stations it gets no
            // 'station N:' line here.
            continue;
        }

        std::vector<std::string> values;
        for (std::size_t i = 0; i < result.registers.size(); ++i) {
            // In the all case, register i is taken as the i-th entry of calibrationParameters(),
            // so that table's order must match the registers read from kParameterFirstRegister on.
            const client::Parameter& parameter = one ? *one : client::calibrationParameters()[i];
            const std::string shown = platform::format(
                "%1 %2", {parameter.name, client::valueText(parameter, result.registers[i])});
            if (context.out().json())
                object[parameter.name] = valueJson(parameter, result.registers[i]);
            else if (several)
                values.push_back(shown);
            else
                context.out().data(shown);
        }
        // Latency and status are added after the values, so each station's JSON object is written
        // once, complete.
        if (context.out().json()) {
            object["latency_ms"] = platform::json::number(client::roundedMillis(result.latencyMs));
            object["status"] = client::statusName(result.status);
            context.out().object(object);
        } else if (several) {
            context.out().data(
                platform::format("station %1: %2", {station, platform::join(values, ", ")}));
        }
    }
    return exit;
}

// Checks the name, the number, the hint's range and the 16-bit encoding before the port is opened,
// so refused input sends nothing. It then writes to the one station given and, unless --no-verify
// is set, reports what was read back.
int setCommand(cli::Context& context) {
    const std::vector<std::string> arguments = context.arguments();
    if (arguments.size() != 2)
        return context.usage(
            platform::format("set needs a name and a value, e.g. set scale 1.2345; "
                             "the names are %1",
                             {parameterNames()}));
    const client::Parameter* parameter = client::findParameter(arguments[0]);
    if (!parameter)
        return context.usage(
            platform::format("no parameter '%1': %2", {arguments[0], parameterNames()}));
    const std::string name = parameter->name;
    const std::string& typed = arguments[1];
    const std::optional<double> number = modbus::opnum::parse(typed);
    if (!number)
        return context.usage(platform::format("%1 '%2' is not a number", {name, typed}));

    // The window's hint is the sensor's documented range: outside it only on purpose.
    const bool force = context.isSet(kSet.force);
    // Both bounds are inclusive. With offset's range of -1000 to 1000, set offset 1000 passes, and
    // set offset -1001 is refused unless --force is given.
    if (!force && (*number < parameter->low || *number > parameter->high))
        return context.usage(platform::format(
            "%1 %2 is outside %3 to %4, the range the window "
            "gives for it; nothing was sent. --force sends it "
            "all the same",
            {name, typed, numberText(parameter->low), numberText(parameter->high)}));
    // The value is encoded from the typed text and the parameter's row, not from number. For
    // example, set scale 1.2345 becomes 12345 (times 10000). A result that does not fit in 16 bits
    // gives nothing, even with --force.
    const std::optional<std::uint16_t> encoded =
        modbus::parameterRegisterValue(typed, parameter->row);
    if (!encoded)
        return context.usage(platform::format("%1 %2 cannot be sent: encoded as the window encodes "
                                              "it, it does not fit in a 16-bit register; nothing "
                                              "was sent",
                                              {name, typed}));
    if (const int status = context.openPort())
        return status;

    // set writes to a single station, common().station, since setVerb does not set stationList the
    // way getVerb does.
    const int station = context.common().station;
    platform::json::Value object = context.record(station);

    const bool verify = !context.isSet(kSet.noVerify);
    const client::ParameterWrite write =
        client::writeParameter(context.engine(), station, *parameter, *encoded, verify);
    // failedRequest is the text that fail uses to name the request that went wrong.
    if (write.result.status != client::Status::Ok)
        return context.fail(write.result, object, station, write.failedRequest);

    if (!verify) {
        if (context.out().json()) {
            // Without a read-back, the value shown is the encoded one that was sent, and JSON
            // marks it verified false.
            object[name] = valueJson(*parameter, *encoded);
            object["verified"] = false;
            object["latency_ms"] =
                platform::json::number(client::roundedMillis(write.result.latencyMs));
            object["status"] = client::statusName(write.result.status);
            context.out().object(object);
        } else {
            context.out().data(platform::format("%1 %2 (written, not read back)",
                                                {name, client::valueText(*parameter, *encoded)}));
        }
        return cli::kExitOk;
    }

    // held is the value read back. It, not the encoded value, is what is shown, so the output
    // gives what the register holds.
    const std::uint16_t held = *write.held;
    const bool verified = write.verified();
    if (context.out().json()) {
        object[name] = valueJson(*parameter, held);
        object["verified"] = verified;
        object["latency_ms"] =
            platform::json::number(client::roundedMillis(write.result.latencyMs));
        object["status"] = client::statusName(write.result.status);
    }
    // A mismatch is reported through message even in JSON mode, and the JSON object also carries
    // the text as error. kExitVerify lets a script tell this case apart from a failed transaction.
    if (!verified) {
        const std::string failure = verificationFailureText(station, *parameter, write);
        context.out().message(platform::format("qf7320: %1. Write it again; if it still differs, "
                                               "the sensor does not keep this value",
                                               {failure}));
        if (context.out().json()) {
            object["error"] = failure;
            context.out().object(object);
        }
        return cli::kExitVerify;
    }
    if (context.out().json())
        context.out().object(object);
    else
        context.out().data(
            platform::format("%1 %2 (verified)", {name, client::valueText(*parameter, held)}));
    return cli::kExitOk;
}

} // namespace

// stationList lets -s take a list such as 1,3,5-7 for get; setVerb leaves it unset.
cli::Verb getVerb() {
    return {.name = "get",
            .arguments = "[scale|offset|da4|da20|range|all]",
            .summary = "the calibration parameters",
            .description = "Reads the calibration parameters (registers 3-7, function 3) and shows "
                           "them as the window does: scale with four decimals, offset signed, da4, "
                           "da20 and range unsigned. Without a name, all five. With several "
                           "stations (-s 1,3,5-7), one line per station naming it ('station 3: "
                           "scale 1.0000, offset 0, ...') or one JSON object each, and the worst "
                           "status of them as the exit status.",
            .examples = {"qf7320 -p /dev/ttyUSB0 get", "qf7320 -p COM1 -s 7 get scale --json",
                         "qf7320 -p rtu+tcp://10.0.0.20:4001 -s 1,2 get"},
            .run = getCommand,
            .stationList = true};
}

cli::Verb setVerb() {
    return {
        .name = "set",
        .arguments = "NAME VALUE",
        .summary = "write a calibration parameter and read it back",
        .description =
            "Writes a calibration parameter with function 6 to 0x0A03-0x0A07, encoded as the "
            "window encodes it (scale times 10000; a negative offset in two's complement), then "
            "reads it back and compares. NAME is scale, offset, da4, da20 or range. A value "
            "outside the range the window's hint gives (scale 0.2-6, offset -1000-1000, da4 "
            "650-800, da20 3000-4095, range 500-65535) is refused before anything is sent.",
        .examples = {"qf7320 -p /dev/ttyUSB0 set scale 1.2345",
                     "qf7320 -p COM1 set offset -25 --json"},
        .options = {kSet.force, kSet.noVerify},
        .run = setCommand};
}

} // namespace commands
