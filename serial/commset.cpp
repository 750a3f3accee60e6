/*
 * Parses and writes the one-line comm.set format. parse calls readField twice over a shared
 * position, so the second field starts where the first one and its delimiter ended. format
 * produces the line that parse reads back.
 */
#include "serial/commset.h"

#include "modbus/opnumber.h"

namespace serial::commset {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool endsField(char c) {
    return c == ',' || isBlank(c) || c == '\r' || c == '\n';
}

// Reads one field at `pos`, moving past it and past the delimiter that ends it.
std::optional<std::int16_t> readField(std::string_view content, std::size_t& pos) {
    while (pos < content.size() && isBlank(content[pos]))
        ++pos;
    // A field ends at the first comma, blank or line end. Text such as "3;9600" reaches
    // opnum::parse whole and fails there.
    const std::size_t begin = pos;
    while (pos < content.size() && !endsField(content[pos]))
        ++pos;
    const auto value = modbus::opnum::parse(content.substr(begin, pos - begin));
    if (!value)
        return std::nullopt;
    // The parsed value must come out as a whole number in -32768..32767, the range the cast at the
    // end relies on; otherwise the field yields nothing.
    const auto whole = modbus::opnum::wholeIn(modbus::opnum::nearestValue(*value), -32768, 32767);
    if (!whole)
        return std::nullopt;
    // Past the delimiter: blanks, then at most one comma or one line end.
    while (pos < content.size() && isBlank(content[pos]))
        ++pos;
    // A comma ends the field in one step. Otherwise an optional CR and then an optional LF are
    // consumed, so for "3,9600\r\n" the second call stops at the end of the content.
    if (pos < content.size() && content[pos] == ',') {
        ++pos;
    } else {
        if (pos < content.size() && content[pos] == '\r')
            ++pos;
        if (pos < content.size() && content[pos] == '\n')
            ++pos;
    }
    return static_cast<std::int16_t>(*whole);
}

} // namespace

// Nothing after the second field is read, so "3,9600,7" gives port 3 and rate 9600.
std::optional<Stored> parse(std::string_view content) {
    std::size_t pos = 0;
    const auto port = readField(content, pos);
    if (!port)
        return std::nullopt;
    const auto rate = readField(content, pos);
    if (!rate)
        return std::nullopt;
    return Stored{*port, *rate};
}

std::string format(std::int16_t port, std::int16_t rate) {
    return std::to_string(port) + "," + std::to_string(rate) + "\r\n";
}

} // namespace serial::commset
