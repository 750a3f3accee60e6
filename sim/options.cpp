/*
 * Turns the command line into an Options value, checks it as a whole, and derives from it the
 * timing and per-sensor settings the simulator runs with. parseArguments walks the arguments once,
 * filling Options through number and numberList, which share one rule: the whole text must parse
 * and fall within its range, or the argument is refused. Only after the loop does it check options
 * against each other, so their order on the command line does not matter. The table of rates,
 * kBauds, is shared by the --baud check, supportedBauds and the usage text. characterTime and
 * frameSilence turn a rate into line timing, and setUpSensor copies one station's share of the
 * options onto one sensor.
 */
#include "sim/options.h"

#include "sim/sensor.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <charconv>
#include <cmath>

namespace sim {

namespace {

// The only rates --baud accepts; usage prints this same table, so the help text and the check
// cannot disagree.
constexpr std::array kBauds{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
// One start bit, eight data bits and one stop bit, as in 8N1.
constexpr int kBitsPerCharacter = 10;
// The floor on the gap that ends a frame; at fast rates 3.5 characters would be shorter than this.
constexpr std::chrono::microseconds kMinimumSilence{2000};

// Parses all of text as one T within low-high. Trailing text ("12x"), an empty string, a value out
// of range and a value too large for T (such as "300" for uint8_t) all give nothing.
template <typename T> std::optional<T> number(std::string_view text, T low, T high) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses a partly parsed value. A NaN passes both range comparisons, because
    // they are false for NaN, so callers that accept double must check for it separately.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < low ||
        value > high)
        return std::nullopt;
    return value;
}

// "1,2,3": each item within low-high; nothing when an item is not.
template <typename T>
std::optional<std::vector<T>> numberList(std::string_view text, T low, T high) {
    // Items are kept in order and duplicates are kept. "1,,2", "1," and "" give nothing, because
    // their empty items fail number.
    std::vector<T> values;
    for (;;) {
        const auto comma = text.find(',');
        // When there is no comma, substr(0, npos) is the whole remaining text, so the last item is
        // parsed here too.
        const auto item = number<T>(text.substr(0, comma), low, high);
        if (!item)
            return std::nullopt;
        values.push_back(*item);
        if (comma == std::string_view::npos)
            return values;
        text.remove_prefix(comma + 1);
    }
}

// "PORT", "HOST:PORT" or "[HOST]:PORT", HOST a numeric IPv4 or IPv6 address.
bool parseListen(std::string_view text, Options& o) {
    // With no colon, text is only the port and the host stays at the loopback address.
    std::string host = "127.0.0.1";
    std::string_view port = text;
    // A bracketed host is taken as IPv6: "[::1]:502" gives host "::1" and port "502".
    if (text.starts_with('[')) {
        const auto close = text.find("]:");
        if (close == std::string_view::npos)
            return false;
        // close is the index of ']' in the text, so the host runs from index 1 for close - 1
        // characters.
        host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
        in6_addr v6{};
        if (inet_pton(AF_INET6, host.c_str(), &v6) != 1)
            return false;
    } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
        in_addr v4{};
        if (inet_pton(AF_INET, host.c_str(), &v4) != 1)
            return false;
    }
    // Parsed as a list so that the range check is shared, then held to one item, which refuses
    // "80,81". Port 0 is allowed.
    const auto number = numberList<std::uint16_t>(port, 0, 65535);
    if (!number || number->size() != 1)
        return false;
    // Options is changed only once host and port have both passed.
    o.listenHost = host;
    o.listenPort = number->front();
    return true;
}

// A result with no options and the message to show; main prints it with the usage text and exits
// with status 2.
ParsedArguments failure(std::string error) {
    return {std::nullopt, std::move(error)};
}

} // namespace

std::span<const int> supportedBauds() {
    return kBauds;
}

// Time for one character: at 9600 baud, 10 * 1000000 / 9600 is 1041 µs after integer division.
std::chrono::microseconds characterTime(int baud) {
    return std::chrono::microseconds(kBitsPerCharacter * 1000000LL / baud);
}

std::chrono::microseconds frameSilence(int baud) {
    // 3.5 characters written as 35 / 10 so that it stays in integer arithmetic. At 9600, 350000000
    // / 96000 is 3645 µs. At 19200 it comes to 1822 µs, and the 2000 µs floor wins.
    const std::chrono::microseconds silence(35 * kBitsPerCharacter * 1000000LL / (10LL * baud));
    return std::max(silence, kMinimumSilence);
}

ParsedArguments parseArguments(std::span<const std::string> args) {
    Options o;
    // Records that --framing was given at all, since its value alone cannot tell a given rtu from
    // the default.
    bool framingGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::optional<std::string> inlineValue;
        // Only a "--" option splits at '=': "--baud=9600" gives the name "--baud" and the value
        // "9600". "-h=x" stays whole and is refused as unknown.
        if (const auto eq = name.find('=');
            name.starts_with("--") && eq != std::string_view::npos) {
            inlineValue = std::string(name.substr(eq + 1));
            name = name.substr(0, eq);
        }
        // A switch is acceptable only without an inline value, so "--pace=1" is an error rather
        // than being ignored.
        auto flag = [&]() { return !inlineValue; };
        // An inline value wins. Otherwise the next argument is consumed, even one that starts with
        // "--", so "--link --pace" sets link to "--pace".
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue)
                return inlineValue;
            if (i + 1 < args.size())
                return args[++i];
            return std::nullopt;
        };

        // --help and --version return at once. Later arguments are not read and the checks after
        // the loop are skipped, but an error in an earlier argument has already been returned.
        if (name == "--help" || name == "-h") {
            if (!flag())
                return failure("--help takes no value");
            o.help = true;
            return {o, {}};
        }
        if (name == "--version") {
            if (!flag())
                return failure("--version takes no value");
            o.version = true;
            return {o, {}};
        }
        if (name == "--pace") {
            if (!flag())
                return failure("--pace takes no value");
            o.pace = true;
            continue;
        }
        if (name == "--strict-baud") {
            if (!flag())
                return failure("--strict-baud takes no value");
            o.strictBaud = true;
            continue;
        }
        if (name == "--burst") {
            if (!flag())
                return failure("--burst takes no value");
            o.burst = true;
            continue;
        }
        if (name == "--offset-first") {
            if (!flag())
                return failure("--offset-first takes no value");
            o.offsetFirst = true;
            continue;
        }
        if (name == "--offset-lx") {
            if (!flag())
                return failure("--offset-lx takes no value");
            o.offsetInLux = true;
            continue;
        }
        if (name == "--absent-silent") {
            if (!flag())
                return failure("--absent-silent takes no value");
            o.absentSilent = true;
            continue;
        }
        // Every option that takes a value is listed here, so an unknown name is refused before
        // value() can consume the argument after it.
        const bool known =
            name == "--link" || name == "--port" || name == "--listen" || name == "--framing" ||
            name == "--baud" || name == "--station" || name == "--mute" || name == "--lux" ||
            name == "--delay" || name == "--fault" || name == "--fault-every" ||
            name == "--write-skew" || name == "--control" || name == "--scale" ||
            name == "--offset" || name == "--noise" || name == "--skewed" || name == "--late" ||
            name == "--max-clients" || name == "--idle-close" || name == "--reset-every";
        if (!known)
            return failure("unknown argument '" + std::string(name) + "'");
        const auto v = value();
        // "--link=" gives an empty inline value and is refused like a missing one.
        if (!v || v->empty())
            return failure(std::string(name) + " needs a value");
        // Built once for all branches below, each of which adds its own hint on the accepted form.
        const std::string bad = "bad value '" + *v + "' for " + std::string(name);
        if (name == "--link") {
            o.link = *v;
        } else if (name == "--port") {
            o.port = *v;
        } else if (name == "--listen") {
            if (!parseListen(*v, o))
                return failure(bad + " ([HOST:]PORT, HOST a numeric address, [v6]:PORT)");
        } else if (name == "--framing") {
            if (*v != "rtu" && *v != "mbap")
                return failure(bad + " (rtu or mbap)");
            o.framing = *v == "rtu" ? Framing::rtu : Framing::mbap;
            framingGiven = true;
        } else if (name == "--baud") {
            // The wide range only keeps the parse within int; the real rule is membership in
            // kBauds.
            const auto baud = number<int>(*v, 1, 10000000);
            if (!baud || std::find(kBauds.begin(), kBauds.end(), *baud) == kBauds.end())
                return failure(bad);
            o.baud = *baud;
        } else if (name == "--station") {
            const auto stations = numberList<std::uint8_t>(*v, 1, 247);
            if (!stations)
                return failure(bad + " (1-247, or a list such as 1,2,3)");
            // A repeated list option replaces the earlier list instead of adding to it.
            o.stations = *stations;
        } else if (name == "--mute") {
            const auto mute = numberList<std::uint8_t>(*v, 1, 247);
            if (!mute)
                return failure(bad + " (1-247, or a list such as 2,3)");
            o.mute = *mute;
        } else if (name == "--lux") {
            // 655350 is the largest value, in lx, that the range here allows.
            const auto lux = numberList<std::uint32_t>(*v, 0, 655350);
            if (!lux)
                return failure(bad + " (0-655350, or one a station: 100,200,300)");
            o.lux = *lux;
        } else if (name == "--delay") {
            const auto delay = number<int>(*v, 0, 60000);
            if (!delay)
                return failure(bad + " (0-60000)");
            o.delayMs = *delay;
        } else if (name == "--fault") {
            const auto fault = parseFault(*v);
            if (!fault)
                return failure(bad);
            o.fault = *fault;
        } else if (name == "--fault-every") {
            // Zero is refused, so "every N-th" never needs a division by zero.
            const auto every = number<unsigned>(*v, 1, 1000000);
            if (!every)
                return failure(bad + " (1-1000000)");
            o.faultEvery = *every;
        } else if (name == "--scale") {
            // Each a scale factor as the register holds it: 0.0000-6.5535, four decimals.
            const auto factors = numberList<double>(*v, 0, 6.5535);
            if (!factors)
                return failure(bad + " (0-6.5535, or one a station: 1.08,1,0.95)");
            o.scale.clear();
            // lround rather than a cast, because 1.08 * 10000 may come out just below 10800 in
            // floating point. 6.5535 becomes 65535, which still fits in uint16_t.
            for (const double factor : *factors)
                o.scale.push_back(static_cast<std::uint16_t>(std::lround(factor * 10000)));
        } else if (name == "--offset") {
            const auto offsets = numberList<int>(*v, -32768, 32767);
            if (!offsets)
                return failure(bad + " (-32768-32767, or one a station: 0,-12,5)");
            o.offset = *offsets;
        } else if (name == "--noise") {
            const auto noise = number<double>(*v, 0, 50);
            // The isfinite test catches NaN, which number lets through.
            if (!noise || !std::isfinite(*noise))
                return failure(bad + " (0-50)");
            o.noise = *noise;
        } else if (name == "--skewed") {
            const auto skewed = numberList<std::uint8_t>(*v, 1, 247);
            if (!skewed)
                return failure(bad + " (1-247, or a list such as 2,3)");
            o.skewed = *skewed;
        } else if (name == "--late") {
            const auto colon = v->find(':');
            // "3:500" gives station 3 and 500 ms. Without a colon both stay empty and the option
            // is refused.
            const auto station =
                colon == std::string::npos
                    ? std::nullopt
                    : number<std::uint8_t>(std::string_view(*v).substr(0, colon), 1, 247);
            const auto ms = colon == std::string::npos
                                ? std::nullopt
                                : number<int>(std::string_view(*v).substr(colon + 1), 1, 60000);
            if (!station || !ms)
                return failure(bad + " (STATION:MS, 1-247 and 1-60000)");
            o.lateStation = *station;
            o.lateMs = *ms;
        } else if (name == "--max-clients") {
            const auto most = number<unsigned>(*v, 1, 16);
            if (!most)
                return failure(bad + " (1-16)");
            o.maxClients = *most;
        } else if (name == "--idle-close") {
            const auto idle = number<int>(*v, 1, 3600000);
            if (!idle)
                return failure(bad + " (1-3600000)");
            o.idleCloseMs = *idle;
        } else if (name == "--reset-every") {
            const auto every = number<unsigned>(*v, 1, 1000000);
            if (!every)
                return failure(bad + " (1-1000000)");
            o.resetEvery = *every;
        } else if (name == "--control") {
            // Any path is accepted here; "-" stands for standard input, as the usage text says.
            o.control = *v;
        } else if (name == "--write-skew") {
            const auto skew = number<int>(*v, -65535, 65535);
            if (!skew)
                return failure(bad + " (-65535-65535)");
            o.writeSkew = *skew;
        }
    }
    // Each bool counts as 0 or 1, so the sum is the number of line kinds given. Giving none, or
    // both --link and --port, fails.
    if (!o.link.empty() + !o.port.empty() + o.listenHost.has_value() != 1)
        return failure("give exactly one of --link, --port and --listen");
    if (o.burst && !o.pace)
        return failure("--burst needs --pace");
    // A --max-clients value of 16 cannot be told apart from the value the check takes for not
    // given, so "--max-clients 16" passes without --listen.
    if ((o.maxClients != 16 || o.idleCloseMs || o.resetEvery) && !o.listenHost)
        return failure("--max-clients, --idle-close and --reset-every need --listen");
    if (framingGiven && !o.listenHost)
        return failure("--framing needs --listen");
    if (o.absentSilent && (!o.listenHost || o.framing != Framing::mbap))
        return failure("--absent-silent needs --listen with --framing mbap");
    if (!o.control.empty() && o.listenHost)
        return failure("--control needs a serial line (--link or --port)");
    if (o.strictBaud && o.listenHost)
        return failure("--strict-baud needs a serial line: TCP has no rate to check");
    if (o.fault.kind == FaultKind::echo && o.listenHost && o.framing == Framing::mbap)
        return failure("--fault echo needs a serial line or --framing rtu: a Modbus TCP gateway "
                       "hears its own line's echo and skips it, so none reaches TCP");
    // One reading applies to every sensor; otherwise there must be one reading for each station,
    // in the same order.
    if (o.lux.size() > 1 && o.lux.size() != o.stations.size())
        return failure("--lux gives " + std::to_string(o.lux.size()) + " readings for " +
                       std::to_string(o.stations.size()) + " stations");
    // The same one-or-one-per-station rule as for --lux, for scale and offset; an empty list is
    // also accepted.
    for (const auto& [option, count] :
         {std::pair{"--scale", o.scale.size()}, std::pair{"--offset", o.offset.size()}})
        if (count > 1 && count != o.stations.size())
            return failure(std::string(option) + " gives " + std::to_string(count) +
                           " values for " + std::to_string(o.stations.size()) + " stations");
    // Checked after the loop, so "--mute 2 --station 1,2" is accepted just as the reverse order
    // is.
    if (!o.skewed.empty() && o.writeSkew == 0)
        return failure("--skewed needs --write-skew");
    for (const std::uint8_t s : o.skewed)
        if (std::find(o.stations.begin(), o.stations.end(), s) == o.stations.end())
            return failure("--skewed " + std::to_string(s) + ": no sensor at that station");
    if (o.lateStation &&
        std::find(o.stations.begin(), o.stations.end(), *o.lateStation) == o.stations.end())
        return failure("--late " + std::to_string(*o.lateStation) + ": no sensor at that station");
    for (const std::uint8_t m : o.mute)
        if (std::find(o.stations.begin(), o.stations.end(), m) == o.stations.end())
            return failure("--mute " + std::to_string(m) + ": no sensor at that station");
    return {o, {}};
}

void setUpSensor(Sensor& sensor, const Options& options, std::size_t index) {
    // A single value goes to every sensor. A list is indexed by position, and at() throws if index
    // is beyond it, a case that parseArguments refuses for scale and offset when their list has
    // more than one value.
    const auto pick = [index](const auto& values) {
        return values.size() == 1 ? values[0] : values.at(index);
    };
    // Parameter 0 takes the scale as stored: 10800 for 1.08.
    if (!options.scale.empty())
        sensor.presetParameter(0, pick(options.scale));
    // The mask stores a negative offset as its 16-bit two's complement: -12 becomes 65524.
    if (!options.offset.empty())
        sensor.presetParameter(1, static_cast<std::uint16_t>(pick(options.offset) & 0xFFFF));
    // Nothing is added when noise is 0. The station is passed along with the percentage.
    if (options.noise > 0)
        sensor.addNoise(options.noise, sensor.station());
    if (options.offsetFirst)
        sensor.addOffsetFirst();
    if (options.offsetInLux)
        sensor.addOffsetInLux();
    // When --skewed names stations, each sensor not named gets a skew of 0. With an empty list no
    // sensor is changed here.
    if (!options.skewed.empty() && std::find(options.skewed.begin(), options.skewed.end(),
                                             sensor.station()) == options.skewed.end())
        sensor.skewWrites(0);
}

std::string framingName(Framing framing) {
    return framing == Framing::mbap ? "mbap" : "rtu";
}

std::string versionText() {
    // Adjacent literals are joined at compile time, so QF7320_VERSION must be a string literal
    // macro.
    return "qf7320-sim " QF7320_VERSION;
}

std::string usage(std::string_view program) {
    // The text is built in two parts so that the rate list can be taken from kBauds between them.
    std::string text =
        "usage: " + std::string(program) +
        " (--link PATH | --port DEVICE | --listen [HOST:]PORT) [options]\n"
        "Plays QF7320 illuminance sensors (Modbus RTU slaves) on a serial line, or\n"
        "behind a serial device server or Modbus TCP gateway.\n"
        "  --link PATH        create a pseudo-terminal, symbolic link PATH -> it\n"
        "  --port DEVICE      serve a real serial port instead\n"
        "  --listen [HOST:]PORT\n"
        "                     serve TCP clients instead, at a numeric address\n"
        "                     (default 127.0.0.1; [::1]:PORT for IPv6); PORT 0 picks a\n"
        "                     free port, named in the first line printed. Clients\n"
        "                     are served one transaction at a time, in turn\n"
        "  --framing MODE     with --listen: rtu (default), RTU frames with their CRC\n"
        "                     in the stream, as a transparent serial device server\n"
        "                     passes them; a request ends at its length, or, for a\n"
        "                     function of unknown length or a request cut short,\n"
        "                     at 3.5 quiet characters; the echo goes back at once,\n"
        "                     a paced answer whole once it has crossed the line;\n"
        "                     or mbap, Modbus TCP as a gateway speaks it: MBAP header,\n"
        "                     unit id = station, no CRC, the reply carrying the\n"
        "                     request's transaction id. Faults strike the sensor\n"
        "                     behind the gateway: an exception passes through, a\n"
        "                     slow answer comes late, and a unit that gives no valid\n"
        "                     answer (absent, muted, silent, a bad CRC, cut short,\n"
        "                     garbled, several answering at once) gets exception\n"
        "                     0x0B (gateway target device failed to respond)\n"
        "  --absent-silent    with --framing mbap: no reply at all in place of 0x0B\n"
        "  --max-clients N    with --listen: at most N clients at once (1-16, default 16);\n"
        "                     further connections wait unaccepted, as at a gateway that\n"
        "                     holds one connection at a time\n"
        "  --idle-close MS    with --listen: close a client that sent nothing for MS ms,\n"
        "                     as gateways close idle connections\n"
        "  --reset-every N    with --listen: cut every N-th answer off half-way with a\n"
        "                     reset of its connection (1-1000000)\n"
        "  --baud N           line speed, 8N1 (default 9600; ";
    // Space-separated, with no separator before the first rate.
    for (std::size_t i = 0; i < kBauds.size(); ++i) {
        if (i)
            text += ' ';
        text += std::to_string(kBauds[i]);
    }
    text += ")\n"
            "  --station N[,N...] station address 1-247 (default 1); a list puts one sensor at\n"
            "                     each on the same line, each with its own reading, parameters\n"
            "                     and address. The address query (function 0x25 to station\n"
            "                     250) makes all of them answer at once: the answers collide,\n"
            "                     and the master gets a garble that fails its CRC\n"
            "  --mute N[,N...]    the sensors at these stations never answer\n"
            "  --lux N[,N...]     fixed illuminance in lx, for every sensor or one a station\n"
            "                     (default: a slowly drifting reading)\n"
            "  --pace             send the answer at wire speed, one character time per byte\n"
            "  --delay MS         with --pace: gap before the answer (default 5)\n"
            "  --burst            with --pace: hand the answer over in one piece once its last\n"
            "                     character has crossed the line, as a USB adapter does\n"
            "  --fault MODE       none | silent | bad-crc | short | garbage | exception | slow:MS\n"
            "                     | echo (every request comes back before its answer, as from a\n"
            "                     converter with local echo; not with --framing mbap,\n"
            "                     since a gateway skips its own line's echo)\n"
            "  --late N:MS        the sensor at station N answers every request MS ms late\n"
            "                     (1-60000): on a bus of several, after the master has given\n"
            "                     up on it and asks the next station. On a serial line the\n"
            "                     answers go out in the order asked, so the next station's\n"
            "                     answer follows the late one\n"
            "  --fault-every N    apply the fault to every N-th request only (default 1):\n"
            "                     of those answered, or with echo of those heard\n"
            "  --strict-baud      ignore requests while the other end's line is set to another\n"
            "                     rate, as a sensor hears only noise then (pseudo-terminals\n"
            "                     pass bytes at any rate; this makes the rate matter)\n"
            "  --write-skew N     store every parameter written as its value plus N (mod 65536),\n"
            "                     echoing the write as sent: a sensor that does not keep what\n"
            "                     it acknowledges\n"
            "  --skewed N[,N...]  with --write-skew: only the sensors at these stations skew\n"
            "  --scale X[,X...]   the sensor's present scale factor, 0-6.5535, for every\n"
            "                     sensor or one a station (default 1.0000): with --lux L it\n"
            "                     reads (L / 10 x X + offset) x 10 lx, a sensor that needs\n"
            "                     calibrating against a meter that reads L\n"
            "  --offset N[,N...]  its present offset in register units (10 lx), -32768-32767\n"
            "                     (default 0)\n"
            "  --noise PCT        each reading's light off by a random amount within +-PCT %\n"
            "                     (0-50; the same sequence at every run): unsteady light\n"
            "  --offset-first     firmware that adds the offset before it scales: it reads\n"
            "                     (L / 10 + offset) x X x 10 lx\n"
            "  --offset-lx        firmware whose offset counts in lx, not in register units:\n"
            "                     it reads L x X + offset lx, or (L + offset) x X with\n"
            "                     --offset-first\n"
            "  --control PATH     read commands while serving, one a line, from a FIFO at PATH\n"
            "                     (made when missing) or from standard input with -:\n"
            "                     'connect [N]' puts a new sensor on the line at station N\n"
            "                     (default 1) with the factory's parameters; 'remove [N]'\n"
            "                     takes the sensors at station N off it (without N, all)\n"
            "  --help             show this text\n"
            "  --version          show the name and version\n";
    return text;
}

} // namespace sim
