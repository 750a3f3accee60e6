// The two commands that talk to no sensor: which serial devices this machine has and what the
// window's COM1-COM16 open, and making COMn open a chosen device.

#include "commands/commands.h"
#include "commands/shared.h"

#include "cli/context.h"
#include "cli/exit.h"
#include "cli/output.h"
#include "platform/json.h"
#include "platform/text.h"
#include "serial/comlink.h"
#include "serial/devicelist.h"
#include "serial/filepath.h"
#include "serial/porttext.h"
#include "serial/settingsfolder.h"

#include <filesystem>

namespace commands {

namespace {

// The options of link, named once for the table of commands and for the code that reads them.
struct LinkOptions {
    cli::Option force{"force", "replace an existing COMn"};
    cli::Option remove{"remove", "remove the COMn link"};
};
// One const instance whose members are used both in linkVerb's option list and in linkCommand's
// isSet calls, so the table of commands and the code that reads the options refer to the same
// Option objects.
const LinkOptions kLink;

// The window's directory: --dir, or the one that holds qf7320. Empty once usage() has said why.
std::string windowDir(cli::Context& context) {
    if (!context.isSet(kWindowFolderOption))
        return context.common().programDir;
    const std::string dir = context.value(kWindowFolderOption);
    std::error_code error;
    // An empty --dir is refused before the filesystem is asked, and the error_code overload keeps
    // is_directory from throwing, so a path that cannot be examined counts as not a directory.
    if (dir.empty() || !std::filesystem::is_directory(serial::filepath::toNative(dir), error)) {
        context.usage(platform::format("--dir %1 is not a directory", {dir}));
        return {};
    }
    // The caller gets an absolute path, so describeComPort, settingsFolder and the link calls all
    // receive the same form of the directory.
    return serial::filepath::absolute(dir);
}

// Lists the system's serial devices, then COM1 to kWindowComPorts. In JSON each device and each
// port is its own object, told apart by "kind". In text, headings separate the two lists.
int portsCommand(cli::Context& context) {
    // Any word after ports is a usage error, and its status is returned before the directory is
    // checked.
    if (const int status = context.noArguments())
        return status;
    const std::string dir = windowDir(context);
    if (dir.empty())
        return cli::kExitUsage;

    cli::Output& out = context.out();
    // The device list is taken once and used twice: it is printed, and it is handed to
    // describeComPort so that each COMn can be matched against the devices present.
    const std::vector<serial::SerialDevice> devices =
        serial::listSerialDevices(serial::systemPortInfo());
    if (!out.json())
        out.data(devices.empty() ? "Serial devices: none" : "Serial devices:");
    for (const serial::SerialDevice& device : devices) {
        if (out.json()) {
            platform::json::Value object = serial::deviceJson(device);
            object["kind"] = "device";
            out.object(object);
        } else {
            out.data(serial::deviceLine(device));
        }
    }

    // The folders COMn is looked for in: the program's alone, as in a portable folder, or the
    // user's (where link makes it) and then the program's, when that cannot be written.
    const serial::SettingsFolder folder = serial::settingsFolder(dir);
    // The searched folders are joined in order: for folders A and B the heading reads "in A, then
    // B", and with one folder it shows just that folder.
    std::string searched;
    for (const std::string& each : folder.searched())
        searched += (searched.empty() ? "" : ", then ") + serial::filepath::nativeSeparators(each);
    if (!out.json())
        out.data(platform::format("\nThe window's ports (in %1):", {searched}));
    for (int port = 1; port <= serial::kWindowComPorts; ++port) {
        const serial::ComPortTarget target = serial::describeComPort(dir, port, devices);
        if (out.json()) {
            platform::json::Value object = serial::comPortJson(target);
            object["kind"] = "com";
            // Every port object also names writeFolder(), the folder a link would be written to,
            // which can differ from the first folder searched.
            object["folder"] = folder.writeFolder();
            out.object(object);
        } else {
            out.data(serial::comPortLine(target));
        }
    }
    return cli::kExitOk;
}

// Checks the words, the port name and the option mix before resolving the directory, so a
// malformed command reports its usage error without touching the filesystem.
int linkCommand(cli::Context& context) {
#ifdef _WIN32
    // COMn on Windows is always the system's own port: nothing can stand in its place.
    return context.usage("link is not part of the Windows build: a COM port there is always the "
                         "system's own (the Device Manager gives an adapter another COM number)");
#endif
    const std::vector<std::string> words = context.arguments();
    const bool remove = context.isSet(kLink.remove);
    // --remove takes only the port ("link COM3 --remove"), while making a link also takes the
    // device ("link COM3 /dev/ttyUSB0").
    const std::size_t wanted = remove ? 1 : 2;
    if (words.size() != wanted)
        return context.usage(remove ? "link --remove takes COMn alone"
                                    : "link takes COMn and a DEVICE, e.g. "
                                      "'link COM3 /dev/ttyUSB0'");
    const std::optional<int> port = serial::parseComPortName(words.at(0));
    if (!port)
        return context.usage(platform::format(
            "'%1' is not a port: COM1-COM255 (the window lists COM1-COM16)", {words.at(0)}));
    // --force only matters when a link is made, so combining it with --remove is a usage error
    // rather than being silently ignored.
    if (remove && context.isSet(kLink.force))
        return context.usage("--force goes with making a link, not --remove");
    const std::string dir = windowDir(context);
    if (dir.empty())
        return cli::kExitUsage;

    // Only the linking path takes a fresh device list, so linkComPort can judge DEVICE against the
    // serial devices present; removing needs none.
    const serial::LinkResult result =
        remove ? serial::removeComPortLink(dir, *port)
               : serial::linkComPort(dir, *port, words.at(1), context.isSet(kLink.force),
                                     serial::listSerialDevices(serial::systemPortInfo()));
    cli::Output& out = context.out();
    const bool done = result.outcome == serial::LinkResult::Outcome::Done;
    // The JSON object is written for both outcomes, so a refusal still yields a record with status
    // "refused" and the error, as well as the message below.
    if (out.json()) {
        platform::json::Value object = platform::json::Value::object();
        object["port"] = "COM" + std::to_string(*port);
        object["entry"] = result.entry;
        object["status"] = done ? "ok" : "refused";
        // The target goes under "removed" or "target" depending on the mode, and it is left out
        // when it is empty.
        if (!result.target.empty())
            object[remove ? "removed" : "target"] = result.target;
        if (!done)
            object["error"] = result.message;
        out.object(object);
    }
    if (!done) {
        out.message("qf7320 link: " + result.message);
        // A refused link gives the same exit status as a malformed command.
        return cli::kExitUsage;
    }
    // The permission warning below goes out through message() in both modes, while this
    // confirmation line is printed only as text.
    if (!out.json())
        out.data(remove
                     ? platform::format("COM%1 removed (it linked to %2)", {*port, result.target})
                     : platform::format("COM%1 -> %2", {*port, result.target}));
    // A link the operator may not open yet is made, and the way to the group is told.
    if (!remove && result.device.access.state == serial::DeviceAccess::State::NoPermission)
        out.message(platform::format(
            "qf7320 link: you may not open %1 yet: %2",
            {result.device.port.path, serial::permissionAdvice(result.device.access.group)}));
    return cli::kExitOk;
}

} // namespace

// usesLine is false, which matches portsCommand: it never opens a port.
cli::Verb portsVerb() {
    return {.name = "ports",
            .summary = "the serial devices, and what COM1-COM16 open for the window",
            .description =
                "Lists every serial device of this machine (path, its /dev/serial/by-id name, "
                "description, manufacturer, USB ids, serial number, and whether you may open it), "
                "then COM1-COM16 with what each opens for the window beside qf7320 (or in --dir): "
                "a COMn link there, else the platform's own port. When that folder cannot be "
                "written, the user's folder ($XDG_CONFIG_HOME/qf7320, else ~/.config/qf7320) is "
                "looked in first, and the list names both. Talks to no sensor.",
            .examples = {"qf7320 ports", "qf7320 ports --dir /opt/qf7320/bin --json"},
            .options = {kWindowFolderOption},
            .run = portsCommand,
            .usesLine = false};
}

// As with ports, usesLine is false; the only devices linkCommand looks at are those it lists.
cli::Verb linkVerb() {
    return {
        .name = "link",
        .arguments = "COMn [DEVICE]",
        .summary = "make COMn beside the window open a given device",
        .description =
            "Makes COMn beside the window (beside qf7320, or in --dir; in the user's folder "
            "$XDG_CONFIG_HOME/qf7320, else ~/.config/qf7320, when that one cannot be written) a "
            "link to DEVICE, by its /dev/serial/by-id name when it has one, so that COMn stays "
            "the same adapter whichever USB socket it is plugged into. An existing COMn is "
            "replaced "
            "only with "
            "--force; a DEVICE that is not a serial device is refused. With --remove, takes "
            "the COMn link away. Talks to no sensor. Not in the Windows build, where COMn is "
            "always the system's own port.",
        .examples = {"qf7320 link COM3 /dev/ttyUSB0", "qf7320 link COM3 --remove"},
        .options = {kWindowFolderOption, kLink.force, kLink.remove},
        .run = linkCommand,
        .usesLine = false};
}

} // namespace commands
