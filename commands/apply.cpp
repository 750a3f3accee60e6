// apply and diff: the calibration parameters a file gives (what get --json prints), written to
// one sensor or several with verification, or compared with what they hold.

#include "commands/commands.h"
#include "commands/settingsfile.h"
#include "commands/shared.h"

#include "cli/context.h"
#include "cli/exit.h"
#include "client/parameters.h"
#include "platform/text.h"

#include <string>
#include <vector>

namespace commands {

namespace {

// The parameters FILE gives, in register order; nothing once usage() has said what is wrong.
std::optional<std::vector<Setting>> wantedFrom(cli::Context& context, const std::string& path,
                                               const std::string& verb) {
    using Kind = SettingsFileProblem::Kind;
    // readSettingsFile fills this only when it returns nothing, and its kind picks the message
    // below.
    SettingsFileProblem problem;
    std::optional<std::vector<Setting>> wanted = readSettingsFile(path, problem);
    if (wanted)
        return wanted;
    // The common opening of every message that says the file is not a settings object.
    const std::string notSuch =
        platform::format("%1 is not what 'qf7320 get --json' prints (one JSON object with scale, "
                         "offset, da4, da20 or range)",
                         {path});
    // The parameter can be null for kinds that are not about one. Only NotNumber, OutsideRange and
    // TooWide use name.
    const char* name = problem.parameter ? problem.parameter->name : "";
    std::string said;
    switch (problem.kind) {
    case Kind::Unreadable:
        said = platform::format("cannot read %1: check its name and that you may read it; nothing "
                                "was sent",
                                {path});
        break;
    case Kind::TooLarge:
        // The limit is shown in whole KiB through integer division of kLargestSettingsFile.
        said = platform::format("%1: it is larger than %2 KiB; nothing was sent",
                                {notSuch, kLargestSettingsFile / 1024});
        break;
    case Kind::SeveralObjects:
        said = platform::format("%1: it holds %2 objects, one a line; give the settings of one "
                                "sensor, as 'qf7320 -s N get --json' prints them; nothing was sent",
                                {notSuch, problem.objects});
        break;
    case Kind::NotJson:
        said = notSuch + ": it is not JSON; nothing was sent";
        break;
    case Kind::NotObject:
        said = notSuch + ": it is JSON, but no object; nothing was sent";
        break;
    case Kind::UnknownField:
        said =
            platform::format("%1 has a field '%2', which is no parameter: the parameters are %3; "
                             "nothing was sent",
                             {path, problem.field, parameterNames()});
        break;
    case Kind::NotNumber:
        said = platform::format("%1 in %2 is %3, not a number; nothing was sent",
                                {name, path, problem.shown});
        break;
    case Kind::OutsideRange:
        // This case dereferences problem.parameter for its low and high, so it relies on
        // readSettingsFile having set it for this kind.
        said =
            platform::format("%1 %2 in %3 is outside %4 to %5, the range the window gives for it; "
                             "nothing was sent",
                             {name, problem.shown, path, numberText(problem.parameter->low),
                              numberText(problem.parameter->high)});
        break;
    case Kind::TooWide:
        said = platform::format("%1 %2 in %3 cannot be sent: encoded as the window encodes it, it "
                                "does not fit in a 16-bit register; nothing was sent",
                                {name, problem.shown, path});
        break;
    case Kind::NoParameter:
        said = platform::format("%1 gives none of the parameters (%2): nothing to %3",
                                {path, parameterNames(), verb == "apply" ? "apply" : "compare"});
        break;
    }
    // usage prints the message; its status is dropped here, and the caller returns kExitUsage.
    context.usage(said);
    return std::nullopt;
}

// "scale 1.0800 -> 1.0000", or "offset 0 unchanged".
std::string changeText(const client::Parameter& parameter, std::uint16_t old,
                       std::uint16_t wanted) {
    // Compares raw register values, and valueText renders each one as the parameter shows it.
    if (old == wanted)
        return platform::format("%1 %2 unchanged",
                                {parameter.name, client::valueText(parameter, old)});
    return platform::format("%1 %2 -> %3", {parameter.name, client::valueText(parameter, old),
                                            client::valueText(parameter, wanted)});
}

// apply (write) or diff (compare only), one result per station.
int applyOrDiff(cli::Context& context, bool write) {
    // Checks the file before opening the port, then handles each station of -s in turn. Each
    // station's five parameter registers are read once, then compared, or written through
    // writeSettings. The exit combines every station's status through cli::worseExit, and only a
    // lost port stops the loop early.
    const std::vector<std::string> arguments = context.arguments();
    const std::string verb = write ? "apply" : "diff";
    // Exactly one FILE; none or several are refused before the file is read.
    if (arguments.size() != 1)
        return context.usage(platform::format("%1 needs one FILE, what 'qf7320 get --json' prints, "
                                              "e.g. qf7320 get --json > settings.json",
                                              {verb}));
    const std::optional<std::vector<Setting>> wanted = wantedFrom(context, arguments[0], verb);
    // wantedFrom has already printed what is wrong.
    if (!wanted)
        return cli::kExitUsage;
    if (const int status = context.openPort())
        return status;

    const std::vector<int>& stations = context.common().stations;
    // With several stations, each text line is prefixed with its station.
    const bool several = stations.size() > 1;
    int exit = cli::kExitOk;
    for (const int station : stations) {
        // In JSON mode nothing is printed per line, because the station's object carries the same
        // facts.
        const auto show = [&](const std::string& line) {
            if (!context.out().json())
                context.out().data(several ? platform::format("station %1: %2", {station, line})
                                           : line);
        };
        platform::json::Value object = context.record(station);
        // One read of kParameterRows registers starting at kParameterFirstRegister. Each
        // parameter's value is then taken by its row within this reply.
        const client::Result present = context.engine().transact(
            client::parameterReadRequest(station, modbus::kParameterFirstRegister,
                                         modbus::kParameterRows),
            modbus::ReplyKind::Registers);
        if (present.status != client::Status::Ok) {
            // A station that cannot be read makes the exit worse but does not stop the stations
            // after it.
            exit = cli::worseExit(exit, context.fail(present, object, station,
                                                     "the read of the parameters (registers 3-7)"));
            // Nothing more can be asked over a port or a connection that is gone.
            if (present.status == client::Status::PortLost)
                break;
            continue;
        }

        // Each parameter in the station's object: what it held and what the file gives.
        const auto note = [&object](const client::Parameter& parameter, std::uint16_t old,
                                    std::uint16_t value) {
            platform::json::Value field = platform::json::Value::object();
            field["old"] = valueJson(parameter, old);
            field["new"] = valueJson(parameter, value);
            field["changed"] = old != value;
            object[parameter.name] = field;
        };
        std::vector<std::string> written;
        bool differs = false;
        int stationExit = cli::kExitOk;
        if (!write) {
            for (const Setting& setting : *wanted) {
                const client::Parameter& parameter = *setting.parameter;
                // at() checks bounds, so a row beyond the registers read throws instead of reading
                // past them.
                const std::uint16_t old =
                    present.registers.at(static_cast<std::size_t>(parameter.row));
                note(parameter, old, setting.value);
                // This becomes true as soon as any one parameter differs.
                differs = differs || old != setting.value;
                show(changeText(parameter, old, setting.value) +
                     (old == setting.value ? "" : " (differs)"));
            }
        } else {
            // Given the registers just read, so it has the old value of each parameter. The
            // callback adds " (verified)" only when it receives a write result.
            const SettingsWritten outcome =
                writeSettings(context.engine(), station, *wanted, present.registers,
                              [&](const Setting& setting, std::uint16_t old,
                                  const client::ParameterWrite* result) {
                                  const client::Parameter& parameter = *setting.parameter;
                                  note(parameter, old, setting.value);
                                  if (!result) {
                                      show(changeText(parameter, old, setting.value));
                                      return;
                                  }
                                  object[parameter.name]["verified"] = true;
                                  show(changeText(parameter, old, setting.value) + " (verified)");
                              });
            // The names of the parameters written and verified before any stop.
            written = outcome.written;
            if (!outcome.ok()) {
                // failed and failure are used only when ok() is false.
                const client::Parameter& parameter = *outcome.failed;
                const client::ParameterWrite& result = *outcome.failure;
                // The entry records the value that was attempted as new, not the value held.
                note(parameter, present.registers.at(static_cast<std::size_t>(parameter.row)),
                     result.value);
                // What became of the parameters after this one, and of those before it.
                const std::string stopped = platform::format(
                    "Station %1 stopped there: %2%3",
                    {station,
                     written.empty()
                         ? std::string("no other parameter written")
                         : "already written and verified: " + platform::join(written, ", "),
                     outcome.notWritten.empty()
                         ? std::string()
                         : "; not written: " + platform::join(outcome.notWritten, ", ")});
                object["written"] = written;
                // A failed exchange is reported through fail. An exchange that succeeded but read
                // back another value is a verification failure.
                if (result.result.status != client::Status::Ok) {
                    // The parameter itself was written when only its read-back failed.
                    if (result.acknowledged)
                        object["written"].push_back(parameter.name);
                    // Takes its exit status from fail, so a lost port gives kExitPort and the
                    // check below ends the loop.
                    stationExit =
                        context.fail(result.result, object, station, result.failedRequest);
                    context.out().message(platform::format(
                        "qf7320: %1%2",
                        {stopped,
                         result.acknowledged
                             ? platform::format(" (%1 written, not read back)", {parameter.name})
                             : std::string()}));
                } else {
                    // The exchange succeeded, so the status is Ok, the value held is recorded, and
                    // the exit is kExitVerify.
                    object[parameter.name]["verified"] = false;
                    object[parameter.name]["held"] = valueJson(parameter, *result.held);
                    const std::string failure = verificationFailureText(station, parameter, result);
                    context.out().message(platform::format("qf7320: %1. %2", {failure, stopped}));
                    if (context.out().json()) {
                        object["status"] = client::statusName(client::Status::Ok);
                        object["error"] = failure;
                        context.out().object(object);
                    }
                    stationExit = cli::kExitVerify;
                }
            }
        }
        // A failed station is combined into the exit and skipped; a lost port stops the stations
        // after it, as the read failure above does.
        if (stationExit != cli::kExitOk) {
            exit = cli::worseExit(exit, stationExit);
            if (stationExit == cli::kExitPort)
                break;
            continue;
        }
        // A difference is ranked through worseExit, so a station that did not answer outranks
        // kExitDiffers.
        if (!write && differs)
            exit = cli::worseExit(exit, cli::kExitDiffers);
        // Reached only by a station with no failure; a failed one has already printed its object.
        if (context.out().json()) {
            if (write)
                object["written"] = written;
            else
                object["differs"] = differs;
            object["status"] = client::statusName(client::Status::Ok);
            context.out().object(object);
        }
    }
    return exit;
}

// Runs the shared code in write mode.
int applyCommand(cli::Context& context) {
    return applyOrDiff(context, true);
}

// Runs the shared code in compare-only mode.
int diffCommand(cli::Context& context) {
    return applyOrDiff(context, false);
}

} // namespace

// stationList lets -s take a list, and applyOrDiff loops over that list.
cli::Verb applyVerb() {
    return {
        .name = "apply",
        .arguments = "FILE",
        .summary = "write the parameters a file gives, with verification",
        .description =
            "Writes the calibration parameters FILE gives: FILE is what 'qf7320 get --json' "
            "prints, with any of scale, offset, da4, da20 and range (its time, port, baud, "
            "station, latency_ms and status are ignored). Reads the five parameters, writes each "
            "one FILE gives that differs, with verification as set does, and prints one line a "
            "parameter: 'scale 1.0800 -> 1.0000 (verified)' or 'offset 0 unchanged'. With "
            "several stations (-s 1,3,5-7), one result each, each line naming its station. A "
            "value outside the range set gives, a field that is no parameter, or a file that is "
            "not such an object is refused before anything is sent (exit 1). A write that fails, "
            "or is not read back as written (exit 6), stops that station there and says which "
            "parameters were already written; the next station is done all the same, and the "
            "exit status is the worst of them.",
        .examples = {"qf7320 -p /dev/ttyUSB0 -s 1 get --json > settings.json",
                     "qf7320 -p /dev/ttyUSB0 -s 2-12 apply settings.json"},
        .run = applyCommand,
        .stationList = true};
}

// Shares applyOrDiff with apply and also takes a list of stations.
cli::Verb diffVerb() {
    return {
        .name = "diff",
        .arguments = "FILE",
        .summary = "compare the parameters with a file, writing nothing",
        .description =
            "Compares the calibration parameters with FILE, what 'qf7320 get --json' prints, as "
            "apply would, and writes nothing: one line a parameter, 'scale 1.0800 -> 1.0000 "
            "(differs)' or 'offset 0 unchanged'. Exits 0 when the sensor holds what FILE gives, "
            "8 when a parameter differs; with several stations (-s 1,3,5-7), one result each and "
            "the worst status of them (a station that does not answer ranks above a difference).",
        .examples = {"qf7320 -p /dev/ttyUSB0 -s 2-12 diff settings.json",
                     "qf7320 -p COM3 diff settings.json --json"},
        .run = diffCommand,
        .stationList = true};
}

} // namespace commands
