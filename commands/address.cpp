// address and scan: the sensor's station address, and finding a sensor nobody remembers.

#include "commands/commands.h"
#include "commands/shared.h"

#include "cli/context.h"
#include "cli/exit.h"
#include "cli/numbers.h"
#include "cli/output.h"
#include "client/measurement.h"
#include "platform/text.h"

#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace commands {

namespace {

// The rates scan tries, in this order, on a serial line when neither --bauds nor --baud is given.
// The first of them, 4800, is also the rate the port is opened at.
constexpr int kDefaultScanBauds[] = {4800, 9600, 14400, 19200};
// Appended to the failure of the address query only when its reply looks like a collision; in
// every other case an empty string is passed instead.
const std::string kCollisionAdvice =
    "Several sensors may be answering: with several sensors on one line, every one answers this "
    "query and their replies collide. Connect one sensor at a time, or find each with 'qf7320 "
    "scan --stations 1-247'";

// The options of address, named once for the table of commands and for the code that reads them.
struct AddressOptions {
    // Read by changeAddress and parsed as a whole number from 1 to kWindowHighestAddress, or up to
    // cli::kHighestStation when --force is set.
    cli::Option set{"set", "the new address, 1-35 as the window allows", "NEW"};
    // A flag only. addressCommand refuses it when --set is absent, before any port is opened.
    cli::Option force{"force", "with --set: allow 1-247"};
};
// One shared instance, so the verb table and the command code name the same options.
const AddressOptions kAddress;

// The options of scan, named once for the table of commands and for the code that reads them.
struct ScanOptions {
    // A comma-separated list, each item trimmed and checked by client::parseBaud. Over a network
    // line it is refused.
    cli::Option bauds{"bauds", "the rates to try (default 4800,9600,14400,19200)", "LIST"};
    // Parsed by stationRange; at each rate, every station in the range that the address query did
    // not already find is read.
    cli::Option stations{"stations", "also read register 0 at every station FROM-TO (1-247)",
                         "FROM-TO"};
};
// One shared instance, like kAddress.
const ScanOptions kScan;

// Sends the address change to the station given by -s, then reads the measurement at the new
// address, and the outcome of that read decides the result. A bad --set ends as usage, an
// exception or lost port on the change as fail, a failed read after an acknowledged change as
// kExitVerify, and a successful read as kExitOk, even when the change itself got no proper reply.
int changeAddress(cli::Context& context) {
    const bool force = context.isSet(kAddress.force);
    // For example, without --force, --set 40 falls outside 1 to kWindowHighestAddress, while with
    // --force the bound becomes cli::kHighestStation.
    const int highest = force ? cli::kHighestStation : kWindowHighestAddress;
    const std::string typed = context.value(kAddress.set);
    // wholeNumber gives nothing for text that is not a number or lies outside the bounds, and the
    // usage text then depends on --force.
    const auto wanted = cli::wholeNumber(typed, 1, highest);
    if (!wanted)
        return context.usage(
            force ? platform::format("--set %1 is not a station address: 1-247", {typed})
                  : platform::format("--set %1 is outside 1-35, the addresses the window allows; "
                                     "nothing was sent. --force allows 1-247",
                                     {typed}));
    // The port is opened only after --set has passed its check, so a rejected value sends nothing.
    if (const int status = context.openPort())
        return status;

    const int station = context.common().station;
    const int target = static_cast<int>(*wanted);
    // The record is made for the old station, and "address" holds the target whatever the outcome.
    platform::json::Value object = context.record(station);
    object["address"] = target;

    // Addressed to the old station, and the expected reply is an echo of the write.
    const client::Result change = context.engine().transact(
        modbus::sealed(modbus::addressChangeRequest(static_cast<std::uint8_t>(station),
                                                    static_cast<std::uint8_t>(target))),
        modbus::ReplyKind::WriteEcho);
    // Reused both by the failure at the change and by the warning when its acknowledgement went
    // wrong.
    const std::string changeRequest = platform::format("the change of its address to %1", {target});
    // Only an exception or a lost port ends the command here. A timeout or a bad reply falls
    // through to the confirming read.
    if (change.status == client::Status::Exception || change.status == client::Status::PortLost)
        return context.fail(change, object, station, changeRequest);

    // Whether the change was acknowledged or not, the sensor answering at its new address is
    // what counts: a sensor may already answer from there.
    const client::Result confirm =
        context.engine().transact(client::measurementRequest(target), modbus::ReplyKind::Registers);
    // A lost port is reported against the target station, because that read is the one that
    // failed.
    if (confirm.status == client::Status::PortLost)
        return context.fail(confirm, object, target, "the read at its new address");
    if (confirm.status != client::Status::Ok) {
        // Neither the change nor the read succeeded, so the failure is the change's own, with
        // advice naming the target.
        if (change.status != client::Status::Ok)
            return context.fail(change, object, station, changeRequest,
                                platform::format("Nor does a sensor answer at %1. Check the cable, "
                                                 "the station (-s) and the rate (-b); 'qf7320 "
                                                 "address' asks the sensor its address",
                                                 {target}));
        // The change was acknowledged, yet nothing reads back at the target; this is a
        // verification failure, not a failure to reach the sensor.
        const std::string failure = platform::format(
            "verification failed: station %1 acknowledged the change to %2, but %3",
            {station, target, context.failureText(confirm, target, "a read at its new address")});
        context.out().message(platform::format(
            "qf7320: %1. 'qf7320 address' asks the sensor its address", {failure}));
        // In JSON mode the failure also goes out as an object with verified false, so a script
        // sees it on stdout.
        if (context.out().json()) {
            object["verified"] = false;
            object["status"] = client::statusName(confirm.status);
            object["error"] = failure;
            context.out().object(object);
        }
        return cli::kExitVerify;
    }
    // The read succeeded although the change got no clean acknowledgement: a warning only, and the
    // result still counts as verified.
    if (change.status != client::Status::Ok)
        context.out().message(
            platform::format("qf7320: %1; it answers at %2 all the same",
                             {context.failureText(change, station, changeRequest), target}));
    if (context.out().json()) {
        object["verified"] = true;
        // The latency is that of the confirming read, not of the change.
        object["latency_ms"] = platform::json::number(client::roundedMillis(confirm.latencyMs));
        object["status"] = client::statusName(confirm.status);
        context.out().object(object);
    } else {
        context.out().data(platform::format("address %1 (verified)", {target}));
    }
    return cli::kExitOk;
}

// One to three decimal digits as a number; nothing for anything else.
std::optional<int> shortNumber(std::string_view digits) {
    // Up to three digits, so the largest value is 999; "1000" is refused by its length before any
    // digit is read.
    if (digits.empty() || digits.size() > 3)
        return std::nullopt;
    int value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Accumulates in decimal: "042" gives 0, then 4, then 42.
        value = value * 10 + (c - '0');
    }
    return value;
}

// "FROM-TO" or a single station, within 1-247.
std::optional<std::pair<int, int>> stationRange(std::string_view typed) {
    // With no dash, find gives npos, and substr(0, npos) takes the whole text.
    const std::size_t dash = typed.find('-');
    const std::optional<int> from = shortNumber(typed.substr(0, dash));
    // Without a dash, to equals from, so "7" gives the range 7-7. "1-247" gives 1 and 247, while
    // "-5" has an empty FROM and is refused.
    const std::optional<int> to =
        dash == std::string_view::npos ? from : shortNumber(typed.substr(dash + 1));
    // These three comparisons bound both ends together: "0-5" fails from < 1, "10-3" fails from >
    // to, and "1-300" fails the upper bound.
    if (!from || !to || *from < 1 || *to > cli::kHighestStation || *from > *to)
        return std::nullopt;
    return std::pair{*from, *to};
}

// Without --set, it asks the address query at kAddressQueryStation and prints the decoded address;
// with --set, it hands over to changeAddress.
int addressCommand(cli::Context& context) {
    if (const int status = context.noArguments("to change the address: address --set NEW"))
        return status;
    if (context.isSet(kAddress.set))
        return changeAddress(context);
    // --force alone is refused before the port is opened.
    if (context.isSet(kAddress.force))
        return context.usage("--force goes with --set NEW");
    if (const int status = context.openPort())
        return status;

    const client::Result result = context.engine().transact(
        modbus::sealed(modbus::addressQueryRequest()), modbus::ReplyKind::Address);
    // The record names the query station, because the station the sensor has is not known yet.
    platform::json::Value object = context.record(modbus::kAddressQueryStation);
    // Replies that collide arrive damaged, or stop short of a whole one.
    const bool collided = result.status == client::Status::BadReply ||
                          (result.status == client::Status::Timeout && !result.reply.empty());
    // A timeout with nothing received gets no collision advice; a partial or damaged reply does.
    if (result.status != client::Status::Ok)
        return context.fail(result, object, modbus::kAddressQueryStation, "the address query",
                            collided ? kCollisionAdvice : std::string());
    // The status can be Ok and decodeAddress still give nothing. JSON then prints null for the
    // address.
    const std::optional<std::uint8_t> address =
        modbus::decodeAddress(result.reply.data(), result.reply.size());
    if (context.out().json()) {
        object["address"] =
            address ? platform::json::Value(*address) : platform::json::Value(nullptr);
        object["latency_ms"] = platform::json::number(client::roundedMillis(result.latencyMs));
        object["status"] = client::statusName(result.status);
        context.out().object(object);
    } else {
        // In plain text an address that cannot be decoded prints as "address 0".
        context.out().data(platform::format("address %1", {address.value_or(0)}));
    }
    return cli::kExitOk;
}

// Picks the rates and the optional station range, then opens the port at the first rate. At each
// rate it asks the address query and then reads every station of the range, reporting each sensor
// that answers. It exits kExitOk when any sensor was reported, ends at once on a lost port, and
// otherwise exits kExitNoReply with advice.
int scanCommand(cli::Context& context) {
    if (const int status = context.noArguments())
        return status;
    // Over a network the far line's rate is set on the server or the gateway: one rate.
    const client::Line& line = context.common().line;
    // The rates come from the first case that applies: the line's own rate over a network, then
    // --bauds, then --baud, then the defaults.
    std::vector<int> bauds;
    if (line.isNetwork()) {
        if (context.isSet(kScan.bauds))
            return context.usage(platform::format("--bauds does not apply to %1: the rate of the "
                                                  "serial line beyond it is set on the server or "
                                                  "the gateway, and scan tries the stations at "
                                                  "that one rate",
                                                  {line.port}));
        bauds.push_back(line.baud);
    } else if (context.isSet(kScan.bauds)) {
        // Any bad item refuses the whole command before the port opens. A list like "9600, 19200"
        // is accepted because each item is trimmed.
        for (const std::string& item : platform::split(context.value(kScan.bauds), ',')) {
            const auto baud = client::parseBaud(platform::trimmed(item));
            if (!baud)
                return context.usage(platform::format("--bauds: '%1' is not a standard rate: %2",
                                                      {item, client::baudListText()}));
            bauds.push_back(*baud);
        }
    } else if (context.isSet(cli::kBaudOption)) {
        // --baud alone scans just that one rate.
        bauds.push_back(context.common().line.baud);
    } else {
        bauds.assign(std::begin(kDefaultScanBauds), std::end(kDefaultScanBauds));
    }
    std::optional<std::pair<int, int>> range;
    if (context.isSet(kScan.stations)) {
        range = stationRange(context.value(kScan.stations));
        if (!range)
            return context.usage(
                platform::format("--stations %1 is not a range FROM-TO within 1-247",
                                 {context.value(kScan.stations)}));
    }
    // The port opens at the first rate, so the first pass of the loop below needs no change of
    // rate.
    if (const int status = context.openPort(bauds.front()))
        return status;

    client::Engine& engine = context.engine();
    // Counted across all rates by report, and it alone decides the exit status.
    int found = 0;
    // Tells one sensor found: its rate, station and reading.
    const auto report = [&](int station, const client::Result& reading) {
        ++found;
        const long long lux = client::luxOf(reading);
        if (context.out().json()) {
            platform::json::Value object = context.record(station);
            object["lux"] = luxJson(lux);
            object["status"] = client::statusName(reading.status);
            if (reading.status == client::Status::Ok)
                object["latency_ms"] =
                    platform::json::number(client::roundedMillis(reading.latencyMs));
            context.out().object(object);
        } else {
            const std::string what =
                lux >= 0
                    ? platform::format("%1 lx", {lux})
                    : platform::format("(no reading: %1)", {client::statusName(reading.status)});
            // Over a network the rate is left out, since there is only one.
            context.out().data(
                line.isNetwork()
                    ? platform::format("station %1  %2", {station, what})
                    : platform::format("%1 baud  station %2  %3", {engine.baud(), station, what}));
        }
    };

    for (const int baud : bauds) {
        // The rate changes only when it differs from the current one. A rate the port refuses is
        // skipped with a message, not ended as an error.
        if (baud != engine.baud() && !engine.setBaud(baud)) {
            context.out().message(
                platform::format("qf7320: the port refuses %1 baud; that rate is skipped", {baud}));
            continue;
        }
        // A new set for each rate, so the station the query found at this rate is not read again
        // in the range below. The same station can still be reported again at another rate.
        std::set<int> seen;
        const client::Result query = engine.transact(modbus::sealed(modbus::addressQueryRequest()),
                                                     modbus::ReplyKind::Address);
        // A lost port ends the whole scan at once, because no further rate or station can be
        // asked.
        if (query.status == client::Status::PortLost)
            return context.fail(query, context.record(modbus::kAddressQueryStation),
                                modbus::kAddressQueryStation, "the address query");
        if (query.status == client::Status::Ok) {
            // An address outside 1 to cli::kHighestStation is treated as no sensor and is not
            // read.
            if (const auto station = modbus::decodeAddress(query.reply.data(), query.reply.size());
                station && *station >= 1 && *station <= cli::kHighestStation) {
                seen.insert(*station);
                report(*station, engine.transact(client::measurementRequest(*station),
                                                 modbus::ReplyKind::Registers));
            }
        } else if (query.status == client::Status::BadReply) {
            context.out().message(
                platform::format("qf7320: at %1 baud the address query got a bad reply (%2): "
                                 "several sensors may be answering at once; --stations reads each "
                                 "station in turn",
                                 {baud, query.failedCheck}));
        }
        // Without --stations, only the address query runs at each rate.
        if (!range)
            continue;
        // The range is inclusive: --stations 1-3 reads stations 1, 2 and 3 at every rate.
        for (int station = range->first; station <= range->second; ++station) {
            if (seen.count(station))
                continue;
            const client::Result reading =
                engine.transact(client::measurementRequest(station), modbus::ReplyKind::Registers);
            if (reading.status == client::Status::PortLost)
                return context.fail(reading, context.record(station), station,
                                    "the read of register 0");
            // An exception is an answer too: a sensor is there, it only refused the read. Not
            // so a gateway's own exceptions, which say that nothing answered it.
            const bool gatewaySaysNone =
                reading.status == client::Status::Exception &&
                (reading.exceptionCode == 0x0A || reading.exceptionCode == 0x0B);
            // A timeout or a bad reply at a station means nothing is there; only a reading or a
            // sensor's own exception counts.
            if (reading.status == client::Status::Ok ||
                (reading.status == client::Status::Exception && !gatewaySaysNone))
                report(station, reading);
        }
    }

    if (found > 0)
        return cli::kExitOk;
    // This lists every rate asked, including any the port refused.
    std::vector<std::string> rates;
    for (const int baud : bauds)
        rates.push_back(std::to_string(baud));
    const std::string stationsText =
        range ? platform::format(" or a read at stations %1-%2", {range->first, range->second})
              : std::string();
    // For example, rates 4800 and 9600 with no range give "no sensor found at 4800,9600 baud with
    // the address query".
    const std::string failure =
        line.isNetwork() ? platform::format("no sensor found through %1 with the address query%2",
                                            {line.port, stationsText})
                         : platform::format("no sensor found at %1 baud with the address query%2",
                                            {platform::join(rates, ","), stationsText});
    context.out().message(
        line.isNetwork()
            ? platform::format("qf7320: %1. Check the wiring and rate of the serial line beyond "
                               "it and the sensor's power; try every station (--stations 1-247) "
                               "or a longer --timeout",
                               {failure})
            : platform::format("qf7320: %1. Check the cable and the sensor's power; try other "
                               "rates (--bauds), every station (--stations 1-247) or a longer "
                               "--timeout",
                               {failure}));
    // A new object, since no station applies. Its status is reported as Timeout.
    if (context.out().json()) {
        platform::json::Value object = platform::json::Value::object();
        object["time"] = cli::isoTimeNow();
        object["port"] = context.common().line.port;
        object["status"] = client::statusName(client::Status::Timeout);
        object["error"] = failure;
        context.out().object(object);
    }
    // kExitNoReply, which the verb's description gives as exit 3.
    return cli::kExitNoReply;
}

} // namespace

// The verb table's entry for address. It lists the two options from kAddress and runs
// addressCommand.
cli::Verb addressVerb() {
    return {
        .name = "address",
        .summary = "the sensor's station address, or change it",
        .description =
            "Without --set: asks the sensor its station address (function 0x25 to station "
            "250, which a sensor answers whatever its address; with several sensors on one line "
            "their replies collide, which shows as a bad reply: 'scan --stations' finds each "
            "of them). With --set NEW: changes the address of the sensor at "
            "--station to NEW (function 6 to 0x0B00), then checks that it answers a read at "
            "NEW.",
        .examples = {"qf7320 -p /dev/ttyUSB0 address",
                     "qf7320 -p /dev/ttyUSB0 -s 1 address --set 7"},
        .options = {kAddress.set, kAddress.force},
        .run = addressCommand};
}

// The entry for scan. timeoutMs 50 and retries 0 keep each silent station short: reading 1-247 at
// the four default rates is 988 reads, or about 49 seconds of waiting at 50 ms each.
cli::Verb scanVerb() {
    return {.name = "scan",
            .summary = "find sensors whose rate or address is not known",
            .description =
                "Finds sensors: at each rate it asks the address query (function 0x25), and with "
                "--stations it also reads register 0 at every station of the range. Prints every "
                "sensor found as rate and station, with its reading. Exits 3 when it finds none. "
                "--baud alone scans that one rate. Through rtu+tcp:// or tcp:// the rate of the "
                "serial line beyond is set on the server or the gateway, so scan asks at that one "
                "rate (--bauds is refused) and prints station and reading; a gateway's exceptions "
                "0A and 0B (no path, no answer) are not sensors.",
            .examples = {"qf7320 -p /dev/ttyUSB0 scan",
                         "qf7320 -p /dev/ttyUSB0 scan --bauds 9600,19200 --stations 1-35",
                         "qf7320 -p tcp://192.168.1.50 scan --stations 1-247"},
            .options = {kScan.bauds, kScan.stations},
            .run = scanCommand,
            .timeoutMs = 50,
            .retries = 0};
}

} // namespace commands
