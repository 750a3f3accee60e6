#include "client/endpoint.h"

#include "platform/text.h"

#include <algorithm>
#include <array>

namespace client {

namespace {

// Lowest first; parseBaud accepts only these rates.
constexpr std::array kBauds{1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200};

bool allOf(std::string_view text, std::string_view allowed) {
    return std::all_of(text.begin(), text.end(),
                       [&](char c) { return allowed.find(c) != std::string_view::npos; });
}

constexpr std::string_view kDigits = "0123456789";

} // namespace

std::span<const int> standardBauds() {
    return kBauds;
}

std::string baudListText() {
    std::vector<std::string> rates;
    for (const int baud : kBauds)
        rates.push_back(std::to_string(baud));
    return platform::join(rates, " ");
}

std::optional<int> parseBaud(std::string_view text) {
    // Seven digits at most keep the value inside the 0-9999999 range handed to wholeNumber.
    if (text.empty() || text.size() > 7 || !allOf(text, kDigits))
        return std::nullopt;
    const int baud = static_cast<int>(*platform::wholeNumber(text, 0, 9999999));
    // "115200" passes; "115201" is all digits but no standard rate, so nothing is returned.
    if (std::find(kBauds.begin(), kBauds.end(), baud) == kBauds.end())
        return std::nullopt;
    return baud;
}

std::string Line::name() const {
    // Windows opens COMn as \\.\COMn: the same port, by the name the user gave it.
    if (isNetwork() || device.empty() || device == port ||
        platform::equalNoCase(device, "\\\\.\\" + port))
        return port;
    return port + " (" + device + ")";
}

Endpoint Line::endpoint() const {
    Endpoint endpoint;
    endpoint.kind = kind;
    endpoint.device = device;
    endpoint.host = host;
    endpoint.port = tcpPort;
    endpoint.baud = baud;
    return endpoint;
}

// Text without either scheme returns nothing and leaves error untouched, so the caller can treat
// it as a serial device.
std::optional<Line> parseNetworkEndpoint(std::string_view text, std::string& error) {
    Line line;
    std::string_view rest;
    if (platform::startsWithNoCase(text, "tcp://")) {
        line.kind = Kind::ModbusTcp;
        rest = text.substr(6);
    } else if (platform::startsWithNoCase(text, "rtu+tcp://")) {
        line.kind = Kind::RtuOverTcp;
        rest = text.substr(10);
    } else {
        return std::nullopt;
    }
    // The whole text as typed becomes the port, so name() shows the endpoint exactly as the user
    // wrote it.
    line.port = std::string(text);
    const std::string form = platform::format("--port %1 is not an endpoint: %2://HOST or "
                                              "%2://HOST:PORT, an IPv6 address in brackets "
                                              "([::1]:1502)",
                                              {text, text.substr(0, text.find("://"))});
    // A trailing slash is what a pasted URL often ends with; a path is nothing a gateway has.
    if (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    std::string_view portText;
    // For "[::1]:1502" the host is "::1" and the port text "1502"; a bracketed host without a
    // colon is rejected.
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            error = form;
            return std::nullopt;
        }
        line.host = std::string(rest.substr(1, close - 1));
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                error = form;
                return std::nullopt;
            }
            portText = after.substr(1);
            if (portText.empty()) {
                error = form;
                return std::nullopt;
            }
        }
        if (line.host.find(':') == std::string::npos) {
            error = form;
            return std::nullopt;
        }
    } else {
        const std::size_t colon = rest.rfind(':');
        // More than one colon without brackets is taken for a bare IPv6 address.
        if (colon != std::string_view::npos && rest.find(':') != colon) {
            error = platform::format("--port %1: an IPv6 address goes in brackets, e.g. "
                                     "tcp://[::1]:502",
                                     {text});
            return std::nullopt;
        }
        line.host = std::string(colon != std::string_view::npos ? rest.substr(0, colon) : rest);
        if (colon != std::string_view::npos) {
            portText = rest.substr(colon + 1);
            if (portText.empty()) {
                error = form;
                return std::nullopt;
            }
        }
    }
    if (line.host.empty() ||
        !allOf(line.host, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._:%-")) {
        error = form;
        return std::nullopt;
    }
    if (!portText.empty()) {
        // A port up to five digits is read; "0" or "70000" reach the 1-65535 message, and no port
        // keeps the default tcpPort.
        const bool digits = portText.size() <= 5 && allOf(portText, kDigits);
        const long long port = digits ? *platform::wholeNumber(portText, 0, 99999) : 0;
        if (!digits || port < 1 || port > 65535) {
            error = platform::format("--port %1: the TCP port %2 is not 1-65535", {text, portText});
            return std::nullopt;
        }
        line.tcpPort = static_cast<std::uint16_t>(port);
    }
    return line;
}

} // namespace client
