// plot: hands the poll CSV to qf7320-plot beside qf7320, which draws it. The painting and SVG
// libraries are that program's, so no other command loads them.

#include "commands/commands.h"

#include "cli/context.h"
#include "platform/files.h"
#include "platform/text.h"

#include <cstdio>

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <unistd.h>
#endif

namespace commands {

namespace {

// The options of plot, named once for the table of commands and for the code that reads them.
struct PlotOptions {
    // Forwarded to the plot program under a word built from its last name, output, not the short
    // -o.
    cli::Option output{{"o", "output"},
                       "the picture: OUT.svg or OUT.png (default: FILE with "
                       ".svg)",
                       "OUT"};
    cli::Option from{"from",
                     "only samples at or after TIME: ISO 8601 such as 2026-12-10T14:00 "
                     "(local time), with +01:00 or Z, or a date alone",
                     "TIME"};
    cli::Option to{"to", "only samples at or before TIME", "TIME"};
    cli::Option title{"title", "the title (default: the file's name)", "TEXT"};
    cli::Option size{"size", "the picture's size in pixels (default 1200x600)", "WxH"};
};
// A single instance, so plotVerb's option list and plotCommand's isSet and value calls name the
// same Option objects.
const PlotOptions kPlot;

#ifdef _WIN32

// In the Windows build, plot only returns the usage status with a hint and runs nothing.
int plotCommand(cli::Context& context) {
    return context.usage("plot is not part of the Windows build: the CSV that poll --csv wrote "
                         "opens in a spreadsheet, or qf7320 plot draws it on Linux");
}

#else

// Builds an argument list for qf7320-plot and replaces this process with it; the function returns
// only when execv fails.
int plotCommand(cli::Context& context) {
    const std::vector<std::string> files = context.arguments();
    if (files.size() != 1)
        return context.usage(files.empty()
                                 ? std::string("plot needs the CSV file that poll --csv wrote")
                                 : platform::format("plot draws one CSV file at a time, not '%1'",
                                                    {platform::join(files, " ")}));

    // The options as checked here, in the plot program's own words.
    std::vector<std::string> arguments{"qf7320 plot", files.front()};
    // Each option that was given is forwarded as a word made from its last name, followed by its
    // value. -s goes the same way through kStationOption, and options not given are not passed at
    // all.
    for (const cli::Names& option : {kPlot.output.names, cli::kStationOption, kPlot.from.names,
                                     kPlot.to.names, kPlot.title.names, kPlot.size.names}) {
        if (context.isSet(option)) {
            arguments.push_back(cli::optionWord(option.back()));
            arguments.push_back(context.value(option));
        }
    }
    const std::string program = platform::joinPath(context.common().programDir, "qf7320-plot");
    // argv points into the strings held by arguments, so arguments must stay alive until execv.
    // The trailing null pointer ends the list, as execv requires.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The plot program takes this process's place, with its standard output and error.
    std::fflush(stdout);
    // Both streams are flushed first, because execv replaces the process image and anything still
    // buffered in stdio would be lost.
    std::fflush(stderr);
    ::execv(program.c_str(), argv.data());
    // Reached only when execv fails. errno is read at once, in the argument list, so the message
    // gives execv's own reason.
    return context.usage(platform::format("cannot run %1: %2", {program, std::strerror(errno)}));
}

#endif

} // namespace

// usesLine is false because plot talks to no sensor; stationList still lets -s pick stations to
// draw.
cli::Verb plotVerb() {
    return {
        .name = "plot",
        .arguments = "FILE",
        .summary = "a picture of what poll --csv logged",
        .description =
            "Draws the illuminance in a poll --csv file against local time, one line per "
            "station, into an SVG or PNG picture; the title gives the span and the counts of "
            "samples and failures. A failed sample, and a stretch without rows longer than three "
            "of the station's usual intervals, break the line; failed samples are marked on the "
            "time axis. A row that does not parse is named by its line number and left out; a "
            "file that is still being written is drawn up to its last whole row. -s picks "
            "stations (all by default). Talks to no sensor; exits 1 when there is nothing to "
            "draw. Not in the Windows build.",
        .examples = {"qf7320 plot day.csv",
                     "qf7320 plot day.csv -o noon.png --from 2026-12-10T11:00 --to "
                     "2026-12-10T13:00 --size 1600x800"},
        .options = {kPlot.output, kPlot.from, kPlot.to, kPlot.title, kPlot.size},
        .run = plotCommand,
        .usesLine = false,
        .stationList = true};
}

} // namespace commands
