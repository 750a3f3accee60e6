/*
 * Turns a failure on the line into sentences for the user. openFailureText and connectFailureText
 * explain a serial port or a network connection that did not open. transactionFailureText says
 * what a failed transaction got, using checkText to describe the check that a bad reply failed.
 * failureAdvice picks what to try next from the status and the kind of line. Every function builds
 * a fresh string from its arguments and keeps no state.
 */
#include "cli/failure.h"

#include "modbus/hextext.h"
#include "platform/text.h"
#include "serial/deviceaccess.h"

namespace cli {

namespace {

// Reads a reply byte only when the reply is long enough to hold it; a shorter reply, or a check
// name not listed, falls through to the generic "its … is wrong". For example, check "station"
// with reply 05 03 … gives "it comes from station 5".
std::string checkText(const std::string& check, const std::vector<std::uint8_t>& reply) {
    if (check == "CRC")
        return "its CRC does not match";
    if (check == "station" && !reply.empty())
        return platform::format("it comes from station %1", {reply[0]});
    if (check == "function" && reply.size() > 1)
        return "it carries function " + modbus::byteText(reply[1]);
    if (check == "byte count" && reply.size() > 2)
        return platform::format("its byte count is %1", {reply[2]});
    if (check == "echo")
        return "its echo differs from the request";
    // The protocol id is read big-endian from bytes 2 and 3: bytes 00 01 give 1.
    if (check == "protocol id" && reply.size() >= 4)
        return platform::format("its MBAP protocol id is %1, not 0 (the stream is read no "
                                "further: the connection is made again)",
                                {reply[2] << 8 | reply[3]});
    // The MBAP length is read big-endian from bytes 4 and 5; the text names the 2-254 range that
    // it fell outside.
    if (check == "MBAP length" && reply.size() >= 6)
        return platform::format("its MBAP length is %1, outside 2-254 (the stream is read no "
                                "further: the connection is made again)",
                                {reply[4] << 8 | reply[5]});
    return "its " + check + " is wrong";
}

// A gateway's own exceptions: it answers for a sensor it could not reach.
bool isGatewayException(std::uint8_t code) {
    // These are the standard Modbus exception codes for gateway path unavailable (0x0A) and
    // gateway target device failed to respond (0x0B).
    return code == 0x0A || code == 0x0B;
}

} // namespace

// Gives an empty string for Ok. The Modbus TCP test comes before the isNetwork test, so a Modbus
// TCP line gets its own advice whatever isNetwork says for it.
std::string failureAdvice(const client::Result& result, const client::Line& line, int baud) {
    const bool network = line.isNetwork();
    const bool modbusTcp = line.kind == client::Kind::ModbusTcp;
    switch (result.status) {
    case client::Status::Ok:
        break;
    case client::Status::Timeout:
        if (modbusTcp)
            return "Check the station (-s), the gateway's serial settings and its wiring to the "
                   "sensor, and the sensor's power; 'qf7320 scan --stations 1-247' finds a sensor "
                   "whose address is not known";
        if (network)
            return platform::format("Check the server's serial settings (rate %1, 8N1) and its "
                                    "wiring to the sensor, the sensor's power and the station "
                                    "(-s); 'qf7320 scan --stations 1-247' finds a sensor whose "
                                    "address is not known",
                                    {baud});
        return platform::format("Check the cable and the sensor's power, the station (-s) and the "
                                "rate (-b %1); 'qf7320 scan' finds a sensor whose address or rate "
                                "is not known",
                                {baud});
    case client::Status::BadReply:
        // The MBAP framing checks are tested before the kind of line, because they show that the
        // far end is not speaking Modbus TCP at all.
        if (result.failedCheck == "protocol id" || result.failedCheck == "MBAP length")
            return "The far end does not speak Modbus TCP: check the port number, and for a "
                   "transparent serial server use rtu+tcp:// instead";
        if (modbusTcp)
            return "Two sensors answering at once, or noise on the gateway's serial line: check "
                   "its wiring, termination and rate";
        return platform::format("Noise on the line, a wrong rate or two sensors answering at once: "
                                "check the wiring, its termination and the rate (-b %1)",
                                {baud});
    case client::Status::Exception:
        // Only the two gateway codes get the gateway advice; any other exception code is taken as
        // the sensor's own refusal.
        if (isGatewayException(result.exceptionCode))
            return "The gateway answered for the sensor, which it could not reach: check the "
                   "station (-s), the gateway's serial settings (rate, 8N1) and its wiring to the "
                   "sensor";
        return "The sensor does not accept this request: check the value and the station "
               "(qf7320 help)";
    case client::Status::PortLost:
        if (network)
            return "Check the gateway, its power and the network, then try again";
        return "Check that the adapter is still plugged in, then try again";
    }
    // Reached only for a status outside the listed ones.
    return {};
}

// Where a technician looks for the names of the serial ports.
#ifdef _WIN32
constexpr const char* kListPortsHint = "qf7320 ports lists them, or the Device Manager";
#else
// Outside Windows, the hint is a shell command that lists the usual device names.
constexpr const char* kListPortsHint = "ls /dev/ttyUSB* /dev/serial/by-id";
#endif

std::string openFailureText(const std::string& device, const std::string& port,
                            platform::SerialPort::OpenError error, const std::string& portText) {
    // Names both the device and the port only when they differ: device "/dev/ttyUSB0" with port
    // "usb0" gives "/dev/ttyUSB0 (port usb0)".
    const std::string name =
        port == device ? device : platform::format("%1 (port %2)", {device, port});
    // The device's access check is made before the open error is read. "Not found" follows if
    // either source says so. A permission problem found by the access check gets the group advice.
    // A Permission error from the open, when the access check found none, is reported as busy.
    const serial::DeviceAccess access = serial::checkDeviceAccess(device);
    if (access.state == serial::DeviceAccess::State::NotFound ||
        error == platform::SerialPort::OpenError::NotFound)
        return platform::format("cannot open %1: not found. Check that the adapter is plugged in "
                                "and the name is right (%2)",
                                {name, kListPortsHint});
    if (access.state == serial::DeviceAccess::State::NoPermission)
        return platform::format("cannot open %1: permission denied. To use it, %2",
                                {name, serial::permissionAdvice(access.group)});
    if (error == platform::SerialPort::OpenError::Permission ||
        error == platform::SerialPort::OpenError::Busy)
        return platform::format("cannot open %1: busy, another program has it open (the window "
                                "qf7320-tool, another qf7320, a terminal or a modem manager). "
                                "Close it and try again",
                                {name});
    // Any other open error is told in the port's own words, taken from portText.
    return platform::format("cannot open %1: %2. Check the adapter and try again",
                            {name, portText});
}

std::string connectFailureText(const client::Line& line, const client::OpenFailure& failure,
                               int connectTimeoutMs) {
    using Reason = client::OpenFailure::Reason;
    const std::string& where = line.port;
    switch (failure.reason) {
    case Reason::Resolve:
        return platform::format("cannot connect to %1: %2. Check the name, or give the "
                                "gateway's IP address",
                                {where, failure.text});
    // The message names the TCP port from the line, so the user can compare it with the gateway's
    // setting.
    case Reason::Refused:
        return platform::format("cannot connect to %1: refused, nothing listens on port %2 there. "
                                "Check the port (502 unless the gateway was set otherwise) and "
                                "that its Modbus server is on",
                                {where, line.tcpPort});
    case Reason::Timeout:
        // The connect timeout given is quoted back, together with the option that lengthens it.
        return platform::format("cannot connect to %1: no answer within %2 ms (%3). Check the "
                                "address, that the gateway is on and on this network, and any "
                                "firewall; --connect-timeout waits longer",
                                {where, connectTimeoutMs, failure.text});
    // These reasons, and any other, fall through to the generic message after the switch, with the
    // failure's own text.
    case Reason::None:
    case Reason::Serial:
    case Reason::Network:
        break;
    }
    return platform::format("cannot connect to %1: %2. Check the address and the network",
                            {where, failure.text});
}

std::string transactionFailureText(const client::Result& result, int station,
                                   const std::string& request, const client::Line& line,
                                   int timeoutMs) {
    // The hex of the reply is made once, before the switch; the Timeout case uses it for a partial
    // reply and the BadReply case for the whole reply.
    const std::string reply = modbus::frameText(result.reply.data(), result.reply.size());
    switch (result.status) {
    case client::Status::Ok:
        return {};
    case client::Status::Timeout: {
        // The attempt count is worded by number: with 2 attempts and a timeout of 500 ms the text
        // ends "after 2 attempts of 500 ms".
        std::string text = platform::format(
            "no reply from station %1 to %2 after %3 of %4 ms",
            {station, request,
             result.attempts == 1 ? std::string("1 attempt")
                                  : platform::format("%1 attempts", {result.attempts}),
             timeoutMs});
        // A partial reply is shown with its length against the length expected: 3 bytes received
        // of 7 gives "stopped after 3 of 7 bytes".
        if (!result.reply.empty())
            text += platform::format(" (the last reply stopped after %1 of %2 bytes: %3)",
                                     {result.reply.size(), result.expectedLength, reply});
        return text;
    }
    case client::Status::BadReply:
        return platform::format(
            "bad reply from station %1 to %2: %3 (%4)",
            {station, request, checkText(result.failedCheck, result.reply), reply});
    case client::Status::Exception:
        if (isGatewayException(result.exceptionCode))
            return platform::format(
                "the gateway could not reach station %1 for %2: exception %3 (%4)",
                {station, request, modbus::byteText(result.exceptionCode),
                 modbus::exceptionName(result.exceptionCode)});
        return platform::format("station %1 refused %2: exception %3 (%4)",
                                {station, request, modbus::byteText(result.exceptionCode),
                                 modbus::exceptionName(result.exceptionCode)});
    case client::Status::PortLost:
        // A network line is named by its port field, a serial line by line.name().
        if (line.isNetwork())
            return platform::format("lost the connection to %1 (%2)",
                                    {line.port, result.portError});
        return platform::format("lost the port %1 (%2)", {line.name(), result.portError});
    }
    // Reached only for a status outside the listed ones.
    return {};
}

} // namespace cli
