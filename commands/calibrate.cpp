// calibrate: the scale factor against a reference meter, or the offset with the sensor covered,
// computed from steady readings, written with verification and checked by reading again.

#include "commands/commands.h"
#include "commands/shared.h"

#include "cli/context.h"
#include "cli/exit.h"
#include "client/measurement.h"
#include "client/parameters.h"
#include "modbus/opnumber.h"
#include "platform/files.h"
#include "platform/rounding.h"
#include "platform/text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace commands {

namespace {

using Clock = std::chrono::steady_clock;

// Each pass is one verified write followed by one round of samples. When the third pass still
// leaves the mean outside its tolerance, run() hands over to notConverged, which writes back the
// starting value.
constexpr int kMostPasses = 3;
// The reading counts in steps of 10 lx (register 0 times 10). Whether a unit of the offset is
// worth one of those steps or one lx depends on the firmware: calibrate learns it from its passes.
constexpr double kLuxPerStep = 10;
// The upper limit settingsFrom puts on --reference. It equals 65535 × kLuxPerStep, so a reference
// can never be above what the reading itself could show.
constexpr double kHighestLux = 655350;

// The options of calibrate, named once for the table of commands and for the code that reads them.
struct CalibrateOptions {
    // This option and zero are mutually exclusive: settingsFrom refuses a command line that has
    // both of them or neither of them.
    cli::Option reference{"reference", "what the reference meter beside the sensor reads, in lx",
                          "LUX"};
    cli::Option zero{"zero", "instead of --reference: with the sensor covered, set the offset so "
                             "that it reads 0 lx"};
    // The value is read by context.wholeOption within 1 to 1000. Each round of samples stops early
    // at the first sample that fails.
    cli::Option samples{"samples", "readings taken before, and after each write (default 10)", "N"};
    // Accepted range is 0 to 60000 ms. A period of 0 starts every read as soon as the one before
    // it has answered.
    cli::Option period{"period", "time from one reading to the next (default 500)", "MS"};
    // Accepted range is 0 to 100. refuseUnsteady never allows less than one step of the reading
    // (10 lx), whatever this is set to.
    cli::Option steady{"steady",
                       "the widest spread (max - min) of the readings, in % of their mean "
                       "(default 2)",
                       "PCT"};
    // Only the scale mode uses this. With --zero, withinTolerance uses a fixed band of 10 lx
    // around 0, and the JSON holds null here.
    cli::Option tolerance{"tolerance",
                          "the largest error left after a write, in % of the reference (default 1)",
                          "PCT"};
    // run() still reads the sensor and computes the first value, then stops before any write and
    // reports that value as "new".
    cli::Option dryRun{"dry-run", "show what would be written, and write nothing"};
    cli::Option log{"log",
                    "append the result to FILE as one JSON object a line: time, port, station, "
                    "reference, the readings before and after, old and new values, outcome",
                    "FILE"};
};
// There is a single instance, so the table in calibrateVerb and the lookups in settingsFrom
// compare the same Option objects.
const CalibrateOptions kCalibrate;

// settingsFrom fills this and calibrateCommand keeps it alive in an optional. Calibration holds
// only a reference to it, which stays valid for the whole of run().
struct Settings {
    bool zero = false;
    // With --zero this stays 0, so every "error" is the mean itself. Percentage forms are skipped
    // in that mode because they would divide by this value.
    double reference = 0; // lx; 0 with --zero
    int samples = 10;
    int periodMs = 500;
    double steadyPercent = 2;
    double tolerancePercent = 1;
    bool dryRun = false;
    std::string log;
};

// The readings of one round of samples.
struct Samples {
    // Holds one value per sample that answered, in the order read. A failure leaves only the
    // samples taken before it.
    std::vector<long long> lux;
    std::optional<client::Result> failure; // the sample that failed, which ended the round
    // Returns 0 for an empty round, so callers that divide by the mean must check it first, as
    // refuseUnsteady does before showing a percentage.
    double mean() const {
        double sum = 0;
        for (const long long value : lux)
            sum += static_cast<double>(value);
        return lux.empty() ? 0 : sum / static_cast<double>(lux.size());
    }
    // Also 0 when the round is empty. For readings 10790 to 10810, low() is 10790 and high() is
    // 10810.
    long long low() const { return lux.empty() ? 0 : *std::min_element(lux.begin(), lux.end()); }
    long long high() const { return lux.empty() ? 0 : *std::max_element(lux.begin(), lux.end()); }
    // For those readings the spread is 10810 − 10790 = 20 lx.
    long long spread() const { return high() - low(); }
};

// A percentage option such as --steady 2.5 within lo..hi; nothing once usage() has said what is
// wrong with it.
std::optional<double> percentOption(cli::Context& context, const cli::Option& option, double lo,
                                    double hi, double fallback) {
    // An option that was not given returns the fallback without any range check.
    if (!context.isSet(option))
        return fallback;
    const std::string typed = context.value(option);
    const std::optional<double> value = modbus::opnum::parse(typed);
    // isfinite rejects NaN and infinity that the parser may accept. For example, --steady 150
    // fails the range 0 to 100.
    if (!value || !std::isfinite(*value) || *value < lo || *value > hi) {
        // usage is called only for its message; its return value is dropped. The caller sees
        // nullopt and exits with kExitUsage.
        context.usage(
            platform::format("--%1 %2 is not a percentage: %3-%4",
                             {option.names.back(), typed, numberText(lo), numberText(hi)}));
        return std::nullopt;
    }
    return value;
}

// Checks the options in a fixed order, and the first bad one stops the checks. Nothing has been
// sent to the sensor at this point.
std::optional<Settings> settingsFrom(cli::Context& context) {
    Settings settings;
    settings.zero = context.isSet(kCalibrate.zero);
    // The two flags must differ: the equality is true when both are set or neither is set, and
    // each case gets its own message.
    if (settings.zero == context.isSet(kCalibrate.reference)) {
        context.usage(settings.zero
                          ? "give --reference LUX or --zero, not both: --zero sets the offset "
                            "with the sensor covered, --reference the scale factor in the light"
                          : "calibrate needs --reference LUX, what the reference meter beside "
                            "the sensor reads, or --zero with the sensor covered");
        return std::nullopt;
    }
    if (!settings.zero) {
        const std::string typed = context.value(kCalibrate.reference);
        const std::optional<double> reference = modbus::opnum::parse(typed);
        // Writing !(x > 0) instead of x <= 0 also rejects NaN, because any comparison with NaN is
        // false.
        if (!reference || !(*reference > 0) || *reference > kHighestLux) {
            context.usage(platform::format("--reference %1 is not an illuminance: more than 0, at "
                                           "most %2 lx",
                                           {typed, numberText(kHighestLux)}));
            return std::nullopt;
        }
        settings.reference = *reference;
    }
    // Arguments are the lowest, highest and default values, then a description for the usage
    // message.
    const auto samples = context.wholeOption(kCalibrate.samples, 1, 1000, 10, "a count of samples");
    if (!samples)
        return std::nullopt;
    const auto period =
        context.wholeOption(kCalibrate.period, 0, 60000, 500, "a time in milliseconds");
    if (!period)
        return std::nullopt;
    const auto steady = percentOption(context, kCalibrate.steady, 0, 100, 2);
    if (!steady)
        return std::nullopt;
    const auto tolerance = percentOption(context, kCalibrate.tolerance, 0, 100, 1);
    if (!tolerance)
        return std::nullopt;
    settings.samples = static_cast<int>(*samples);
    settings.periodMs = static_cast<int>(*period);
    settings.steadyPercent = *steady;
    settings.tolerancePercent = *tolerance;
    settings.dryRun = context.isSet(kCalibrate.dryRun);
    // The value is read before the check below, so a --log given with an empty value is refused
    // rather than taken as no log.
    settings.log = context.value(kCalibrate.log);
    if (context.isSet(kCalibrate.log) && settings.log.empty()) {
        context.usage("--log needs a file");
        return std::nullopt;
    }
    return settings;
}

// Appends one line to the file, whole in one write; false when it cannot.
bool appendLine(const std::string& path, const std::string& line) {
    // Opens in append mode ("ab"), so records from earlier runs, such as a batch in a .jsonl file,
    // are kept.
    std::FILE* file = platform::openFile(path, "ab");
    if (!file)
        return false;
    // The newline is joined to the line before writing, so a single fwrite either adds the whole
    // record or reports a short write.
    const std::string whole = line + '\n';
    const bool written = std::fwrite(whole.data(), 1, whole.size(), file) == whole.size();
    // fclose runs even after a short write so the file is always closed. Success needs both the
    // full write and a clean close.
    return std::fclose(file) == 0 && written;
}

// A figure to one decimal, as JSON holds it.
platform::json::Value figure(double value) {
    // Scales, rounds and scales back. For example, 10800.46 becomes 108004.6, rounds to 108005,
    // and ends as 10800.5.
    return platform::json::number(platform::nearest(value * 10) / 10);
}

// A figure with its sign and `decimals` decimals: "+800", "-5.40".
std::string signedText(double value, int decimals) {
    // Negative numbers already carry their minus sign. Anything else gets a '+', so 800 with 0
    // decimals shows as "+800".
    const std::string shown = platform::number(value, 'f', decimals);
    return shown.starts_with('-') ? shown : '+' + shown;
}

// A mean in whole lx: "10800".
std::string luxText(double lux) {
    return platform::number(lux, 'f', 0);
}

// How far a mean is from the reference: "+800 lx (+8.00 %)"; with --zero, from 0: "+120 lx".
std::string errorText(double mean, double reference, bool zero) {
    // Trace: mean 10800 against 10000 gives "+800 lx", and 100 × 800 / 10000 = 8 gives "+8.00".
    // With --zero there is no percentage, since the reference is 0.
    const std::string lux = signedText(mean - reference, 0) + " lx";
    if (zero)
        return lux;
    return platform::format("%1 (%2 %)",
                            {lux, signedText(100 * (mean - reference) / reference, 2)});
}

// One object carries one run. It holds the JSON record that every exit path completes, and the
// register values the sensor is known to hold after each step.
class Calibration {
public:
    // station_ is declared before object_, so it is already set when context.record(station_)
    // builds the starting record. Reordering those members would break this.
    Calibration(cli::Context& context, const Settings& settings)
        : context_(context), settings_(settings), station_(context.common().station),
          object_(context.record(station_)) {}

    // Returns the process exit code. Every path goes through finish, refuse or failed, so the
    // record is always logged.
    int run();

private:
    // The register being calibrated: offset with --zero, scale factor otherwise.
    const client::Parameter& parameter() const {
        return settings_.zero ? client::offsetParameter() : client::scaleParameter();
    }
    // A reference into scale_ or offset_. Assigning through it keeps the tracked value of the
    // calibrated register current, and record() reports both registers.
    std::uint16_t& current() { return settings_.zero ? offset_ : scale_; }

    // The measurement read settings_.samples times, one a period; after a write the first
    // comes one period later, so that the sensor has measured with its new value.
    Samples sample(bool afterWrite);
    // The round as the text line and JSON show it.
    std::string samplesText(const Samples& samples) const;
    // The key is "lux", "mean", "min", "max", "error_lx" or "error_pct", one object per round.
    platform::json::Value samplesJson(const Samples& samples) const;
    // Scale mode compares the percentage error with --tolerance. Zero mode checks whether the mean
    // is within one step of 0.
    bool withinTolerance(double mean) const;
    // A round that failed or is not steady: said, and the refusal; nothing more is written.
    std::optional<int> refuseUnsteady(const Samples& samples, const std::string& round);
    // How many lx the reading moves for one unit of the register, as the last two rounds
    // showed it; nothing before the first pass, or when they showed nothing usable.
    std::optional<double> learnedSlope() const;
    // The value the next pass writes, from a round's mean; nothing once it has refused.
    std::optional<std::uint16_t> nextValue(double mean);
    // A calibration that did not come within its tolerance: the value read before the first
    // write is written back and verified, and `why` is said with what became of it. Exit 6.
    int notConverged(const std::string& why);

    // Records the run as "failed" in the log, then lets context.fail report the error and print
    // the object.
    int failed(const client::Result& result, const std::string& request);
    // Says why on standard error, stores it as "error", and finishes with the given exit code and
    // outcome.
    int refuse(int exit, const std::string& outcome, const std::string& why);
    // Completes the object with the outcome and the values the sensor holds now, and appends
    // it to the log.
    void record(const std::string& outcome);
    // record(), and the object on standard output with --json.
    int finish(int exit, const std::string& outcome);
    // Reports what the sensor holds against what it held at the start, for adding to messages. It
    // stays "Nothing was written" until a pass has been verified.
    std::string writtenSoFar() const;

    cli::Context& context_;
    const Settings& settings_;
    int station_;
    platform::json::Value object_;
    // The raw register values as last known to be held. They change after a verified write, a
    // read-back, a restore or a dry run.
    std::uint16_t scale_ = 0;
    std::uint16_t offset_ = 0;
    // The values read at the start. notConverged writes these back, and the messages compare
    // against them.
    std::uint16_t scaleBefore_ = 0;
    std::uint16_t offsetBefore_ = 0;
    // Incremented only after a write is verified. notConverged and writtenSoFar use it to tell
    // whether anything has changed on the sensor.
    int passes_ = 0; // values written and verified
    // Each round's register value and mean, the one before any write first: what the secant
    // step of the next pass learns from.
    struct Round {
        // For the offset this is the register taken as a signed 16-bit value, so 0xFFFB counts as
        // −5. For the scale factor it is the raw register.
        double value;
        double mean;
    };
    // Grows by one entry before the first pass and one after each pass. learnedSlope compares only
    // its last two entries.
    std::vector<Round> rounds_;
    // One entry per verified write, holding the value written and its "after" round. record()
    // copies it into "passes" on every exit path.
    platform::json::Value passesJson_ = platform::json::Value::array();
};

// Sample i is due at start + i × period, so time spent waiting for replies does not push later
// samples back. After a write, the first sample comes one period late.
Samples Calibration::sample(bool afterWrite) {
    Samples samples;
    const auto period = std::chrono::milliseconds(settings_.periodMs);
    const Clock::time_point start = Clock::now() + (afterWrite ? period : Clock::duration{});
    for (int i = 0; i < settings_.samples; ++i) {
        // sleep_until returns at once for a time already past, so a slow reply shortens the next
        // wait instead of shifting the whole schedule.
        std::this_thread::sleep_until(start + i * period);
        const client::Result result = context_.engine().transact(
            client::measurementRequest(station_, 1), modbus::ReplyKind::Registers);
        // The first failure ends the round. The samples before it stay in lux, and refuseUnsteady
        // turns the failure into a refusal.
        if (result.status != client::Status::Ok) {
            samples.failure = result;
            break;
        }
        samples.lux.push_back(client::luxOf(result));
    }
    return samples;
}

// The count shown is the number of samples that answered. A failed round never reaches this,
// because run() prints only rounds without a failure.
std::string Calibration::samplesText(const Samples& samples) const {
    std::string text =
        platform::format("%1 lx (%2 samples %3-%4)", {luxText(samples.mean()), samples.lux.size(),
                                                      samples.low(), samples.high()});
    // With --zero and a mean of exactly 0, the error part is left out. Scale mode always shows it.
    if (!settings_.zero || samples.mean() != 0)
        text += ", error " + errorText(samples.mean(), settings_.reference, settings_.zero);
    return text;
}

platform::json::Value Calibration::samplesJson(const Samples& samples) const {
    platform::json::Value round = platform::json::Value::object();
    round["lux"] = samples.lux;
    round["mean"] = figure(samples.mean());
    round["min"] = samples.low();
    round["max"] = samples.high();
    // With --zero the reference is 0, so this is the mean itself to one decimal.
    round["error_lx"] = figure(samples.mean() - settings_.reference);
    // Rounded to two decimals. For example, 10000 × 800 / 10000 = 800, and 800 / 100 = 8.00. In
    // zero mode it is null, because the reference is 0.
    round["error_pct"] =
        settings_.zero ? platform::json::Value(nullptr)
                       : platform::json::number(
                             platform::nearest(10000 * (samples.mean() - settings_.reference) /
                                               settings_.reference) /
                             100);
    return round;
}

// Zero mode accepts |mean| ≤ 10 lx. Scale mode with reference 10000 and tolerance 1 accepts a mean
// of 10080 (0.8 %) but not 10150 (1.5 %).
bool Calibration::withinTolerance(double mean) const {
    if (settings_.zero)
        return std::abs(mean) <= kLuxPerStep;
    return std::abs(100 * (mean - settings_.reference) / settings_.reference) <=
           settings_.tolerancePercent;
}

// After notConverged has put the value back, this reads as keeping the old value with "it was" the
// same value, which is still true.
std::string Calibration::writtenSoFar() const {
    if (passes_ == 0)
        return "Nothing was written";
    const client::Parameter& written = parameter();
    const std::uint16_t before = settings_.zero ? offsetBefore_ : scaleBefore_;
    const std::uint16_t now = settings_.zero ? offset_ : scale_;
    return platform::format("Station %1 keeps %2 %3 (it was %4)",
                            {station_, written.name, client::valueText(written, now),
                             client::valueText(written, before)});
}

// Returns an exit code when the round must end the run, and nullopt when run() can use it. round
// is the JSON key, "before" or "after".
std::optional<int> Calibration::refuseUnsteady(const Samples& samples, const std::string& round) {
    if (samples.failure) {
        const client::Result& result = *samples.failure;
        // The failed sample is number lux.size() + 1, because the failure stopped the round before
        // that sample was added.
        const std::string text = context_.failureText(
            result, station_,
            platform::format("sample %1 of %2 (%3)",
                             {samples.lux.size() + 1, settings_.samples, kReadOfRegister0}));
        object_[round] = samplesJson(samples);
        object_["status"] = client::statusName(result.status);
        // A port that is gone is no light that is not steady.
        if (result.status == client::Status::PortLost)
            return refuse(cli::kExitPort, "failed",
                          platform::format("%1. %2. Check the adapter and try again",
                                           {text, writtenSoFar()}));
        return refuse(cli::kExitRefused, "unsteady",
                      platform::format("a sample failed, so the light cannot be taken as steady: "
                                       "%1. %2. Check the wiring and try again",
                                       {text, writtenSoFar()}));
    }
    // allowed is the larger of the --steady share of the mean and one step of 10 lx.
    const double mean = samples.mean();
    // For example, a mean of 10000 at 2 % allows a spread of 200 lx, while a dark mean of 300
    // would allow only 6, so the 10 lx floor applies.
    const double allowed = std::max(settings_.steadyPercent / 100 * mean, kLuxPerStep);
    if (static_cast<double>(samples.spread()) <= allowed)
        return std::nullopt;
    object_[round] = samplesJson(samples);
    // The percentage is shown only for a positive mean, which avoids dividing by zero in the dark.
    const std::string percent =
        mean > 0
            ? platform::format(
                  ", %1 % of their mean %2 lx",
                  {platform::number(100 * static_cast<double>(samples.spread()) / mean, 'f', 1),
                   luxText(mean)})
            : std::string();
    return refuse(
        cli::kExitRefused, "unsteady",
        platform::format("the light is not steady: %1 samples of station %2 from %3 to %4 lx, a "
                         "spread of %5 lx%6 (at most %7 %). %8. Keep the light, the sensor and the "
                         "meter still and try again; --steady allows a wider spread",
                         {samples.lux.size(), station_, samples.low(), samples.high(),
                          samples.spread(), percent, numberText(settings_.steadyPercent),
                          writtenSoFar()}));
}

// Needs a round before and a round after some write. It returns lx per raw register unit, or
// nullopt, which makes nextValue fall back to its first-pass assumption.
std::optional<double> Calibration::learnedSlope() const {
    if (rounds_.size() < 2)
        return std::nullopt;
    // was and now are the two most recent rounds, so each pass learns from the change it just
    // made.
    const Round& was = rounds_[rounds_.size() - 2];
    const Round& now = rounds_.back();
    const double change = now.value - was.value;
    const double moved = now.mean - was.mean;
    // A reading that moved against the parameter is no slope to follow: noise, or light that
    // changed between the rounds.
    if (change == 0 || moved / change < 0)
        return std::nullopt;
    // Zero-mode example: offset 0 to −5 moves the mean 52 to 2, so moved is −50, the slack is 5,
    // and the slope is (50 + 5) / 5 = 11 lx per unit.
    if (settings_.zero) {
        // Each mean is known to half a step of the reading, and a reading that did not move may
        // have moved up to a step. The slope is taken at the steep end of what the two rounds
        // allow, so that a step falls short of 0 lx rather than past it: below 0 the reading
        // stays at 0, and an offset gone too far could not be seen.
        const double slack = moved == 0 ? kLuxPerStep : kLuxPerStep / 2;
        // Adding the slack makes the slope steeper, so the next step, mean / slope, is smaller.
        // This keeps the step short of overshooting below 0 lx.
        return (std::abs(moved) + slack) / std::abs(change);
    }
    // A scale change that moved nothing gives no usable slope. Returning it would make nextValue
    // divide by zero.
    if (moved == 0)
        return std::nullopt;
    // For example, scale 10000 to 10800 moving the mean 9259 to 10000 gives 741 / 800 ≈ 0.926 lx
    // per unit.
    return moved / change;
}

// Refusals happen inside this function. run() sees only nullopt and returns kExitRefused without
// calling refuse again.
std::optional<std::uint16_t> Calibration::nextValue(double mean) {
    const client::Parameter& target = parameter();
    const std::optional<double> slope = learnedSlope();
    if (settings_.zero) {
        // Before a pass has shown it, a unit of the offset is taken to be worth a step of the
        // reading, the most it is worth in either kind of firmware: the first pass does not go
        // past 0 lx.
        const long long offset = static_cast<std::int16_t>(offset_);
        // First pass with offset 0, a dark mean of 120 and the default slope of 10: 0 −
        // nearest(12) gives −12.
        const long long wanted =
            offset - static_cast<long long>(platform::nearest(mean / slope.value_or(kLuxPerStep)));
        // A wanted offset outside the parameter's own range is refused before anything is written.
        if (wanted < target.low || wanted > target.high) {
            refuse(cli::kExitRefused, "out-of-range",
                   platform::format("the offset would be %1, outside %2 to %3: the dark reading is "
                                    "%4 lx. %5. Cover the sensor fully and try again",
                                    {wanted, numberText(target.low), numberText(target.high),
                                     luxText(mean), writtenSoFar()}));
            return std::nullopt;
        }
        return client::encodeParameter(target, static_cast<double>(wanted));
    }
    // Before a pass has shown how the reading follows the scale factor, it is taken to be in
    // proportion to it, whatever the offset adds and wherever the firmware adds it.
    if (!slope && (mean <= 0 || scale_ == 0)) {
        refuse(
            cli::kExitRefused, "out-of-range",
            platform::format("no scale factor can be computed: the sensor reads %1 lx with scale "
                             "%2. %3. Check that the sensor is in the light, and its offset",
                             {luxText(mean), client::valueText(target, scale_), writtenSoFar()}));
        return std::nullopt;
    }
    // With scale_ 10000 and mean 9259, this is 0.9259 lx per raw unit.
    const double perUnit = slope.value_or(mean / scale_);
    // Trace: 10000 + (10000 − 9259) / 0.9259 ≈ 10800.3, which rounds to 10800, divided by 10000
    // gives 1.08. That is the form that target.low, target.high and encodeParameter take here.
    const double wanted =
        platform::nearest(scale_ + (settings_.reference - mean) / perUnit) / 10000;
    // Compared in the same units as the division above, and shown to four decimals in the refusal.
    if (wanted < target.low || wanted > target.high) {
        refuse(cli::kExitRefused, "out-of-range",
               platform::format(
                   "the scale factor would be %1, outside %2 to %3: the sensor reads %4 "
                   "lx against %5 lx. %6. Check the reference: the meter beside the "
                   "sensor, in the same light",
                   {platform::number(wanted, 'f', 4), platform::number(target.low, 'f', 4),
                    platform::number(target.high, 'f', 4), luxText(mean),
                    numberText(settings_.reference), writtenSoFar()}));
        return std::nullopt;
    }
    return client::encodeParameter(target, wanted);
}

// Always returns kExitVerify. What varies is whether a value had to be put back and what the
// sensor is known to hold afterwards.
int Calibration::notConverged(const std::string& why) {
    // With no verified pass the register still holds its starting value, so nothing is written
    // back.
    if (passes_ == 0)
        return refuse(cli::kExitVerify, "not-converged", why + ". " + writtenSoFar());
    const client::Parameter& target = parameter();
    const std::uint16_t before = settings_.zero ? offsetBefore_ : scaleBefore_;
    const std::uint16_t now = current();
    // The start value is written back with the same verified write that the passes use.
    const client::ParameterWrite back =
        client::writeParameter(context_.engine(), station_, target, before);
    platform::json::Value restored = platform::json::Value::object();
    restored[target.name] = valueJson(target, before);
    restored["verified"] = back.verified();
    // Once the value is verified, current() matches the start value. record() then reports "new"
    // equal to "old".
    if (back.verified()) {
        current() = before;
        object_["restored"] = restored;
        // The put-back line goes to plain output only. With --json the "restored" object carries
        // the same facts.
        if (!context_.out().json())
            context_.out().data(platform::format(
                "put back: %1 %2 -> %3 (verified)",
                {target.name, client::valueText(target, now), client::valueText(target, before)}));
        return refuse(cli::kExitVerify, "not-converged",
                      platform::format("%1. Put back as it was: %2 %3 (verified). Try again in "
                                       "steady light, or set %2 by hand (qf7320 set)",
                                       {why, target.name, client::valueText(target, before)}));
    }
    // What the sensor holds now: what it read back, or, when nothing could be read, the value
    // of the last pass (or the one put back, if its write was acknowledged).
    if (back.held)
        current() = *back.held;
    else if (back.acknowledged)
        current() = before;
    // Distinguishes two failures: the write or read-back not answering, or the read-back answering
    // with a value other than the one sent.
    const std::string failure =
        back.result.status != client::Status::Ok
            ? context_.failureText(back.result, station_, back.failedRequest)
            : verificationFailureText(station_, target, back);
    restored["error"] = failure;
    object_["restored"] = restored;
    // Here the value held is known from the read-back, so the message names it exactly.
    if (back.held)
        return refuse(cli::kExitVerify, "not-converged",
                      platform::format("%1. Putting %2 %3 back failed too: %4. Station %5 holds %2 "
                                       "%6 where it held %3 before calibrate: set it back with "
                                       "qf7320 set %2 %3",
                                       {why, target.name, client::valueText(target, before),
                                        failure, station_, client::valueText(target, current())}));
    // Nothing could be read back, so the message gives both candidates: the last pass's value and
    // the start value.
    return refuse(
        cli::kExitVerify, "not-converged",
        platform::format("%1. Putting %2 %3 back failed too: %4. Station %5 holds %2 %6 "
                         "from the last pass, or %3 as before calibrate: check with qf7320 "
                         "get %2, and set it back with qf7320 set %2 %3",
                         {why, target.name, client::valueText(target, before), failure, station_,
                          client::valueText(target, now)}));
}

// The record is written with outcome "failed" first, so the log keeps the run even though fail()
// does the reporting.
int Calibration::failed(const client::Result& result, const std::string& request) {
    object_["error"] = context_.failureText(result, station_, request);
    object_["status"] = client::statusName(result.status);
    record("failed");
    // fail() says what failed and what to try, and prints the object with its status and
    // error again.
    return context_.fail(result, object_, station_, request);
}

// Every refusal goes through finish, so the log and --json output carry the same error text that
// was printed.
int Calibration::refuse(int exit, const std::string& outcome, const std::string& why) {
    context_.out().message("qf7320: " + why);
    object_["error"] = why;
    return finish(exit, outcome);
}

// Can run twice for one run (refuse inside nextValue, for example). Each call overwrites the same
// keys and appends a fresh log line.
void Calibration::record(const std::string& outcome) {
    object_["outcome"] = outcome;
    // Only failed paths set "status" beforehand. Any other outcome records Ok.
    if (!object_.contains("status"))
        object_["status"] = client::statusName(client::Status::Ok);
    // The values the sensor holds now, once they were read.
    if (object_["old"].is_object()) {
        platform::json::Value values = platform::json::Value::object();
        values["scale"] = valueJson(client::scaleParameter(), scale_);
        values["offset"] = valueJson(client::offsetParameter(), offset_);
        object_["new"] = values;
    }
    // Copied on every call, so the record holds all verified passes up to the exit.
    object_["passes"] = passesJson_;
    // A log that cannot be written is reported on standard error but does not change the exit
    // code.
    if (!settings_.log.empty() && !appendLine(settings_.log, platform::json::dump(object_)))
        context_.out().message(
            platform::format("qf7320: cannot append to --log %1: the record of this calibration is "
                             "not in it",
                             {settings_.log}));
}

// record always runs. The object is printed only with --json, because plain mode has already shown
// its lines.
int Calibration::finish(int exit, const std::string& outcome) {
    record(outcome);
    if (context_.out().json())
        context_.out().object(object_);
    return exit;
}

// Reads both registers, takes a steady round, then runs up to kMostPasses write-and-sample passes.
// Each exit path completes the same JSON object.
int Calibration::run() {
    // Every key is present from the start, so an object that ends early still has the same shape,
    // with null for what was never reached.
    object_["mode"] = settings_.zero ? "zero" : "scale";
    object_["reference"] = platform::json::number(settings_.reference);
    object_["samples"] = settings_.samples;
    object_["period_ms"] = settings_.periodMs;
    object_["steady_pct"] = platform::json::number(settings_.steadyPercent);
    object_["tolerance_pct"] = settings_.zero ? platform::json::Value(nullptr)
                                              : platform::json::number(settings_.tolerancePercent);
    object_["dry_run"] = settings_.dryRun;
    object_["old"] = nullptr;
    object_["new"] = nullptr;
    object_["before"] = nullptr;
    object_["after"] = nullptr;

    // The present scale factor and offset: registers 3 and 4.
    const client::Result present = context_.engine().transact(
        client::parameterReadRequest(station_, client::readRegister(client::scaleParameter()), 2),
        modbus::ReplyKind::Registers);
    // The first request. If it fails, nothing has been written and "old" stays null.
    if (present.status != client::Status::Ok)
        return failed(present, "the read of scale and offset (registers 3-4)");
    // The two registers come back in request order: scale first, offset second.
    scale_ = scaleBefore_ = present.registers.at(0);
    offset_ = offsetBefore_ = present.registers.at(1);
    platform::json::Value old = platform::json::Value::object();
    old["scale"] = valueJson(client::scaleParameter(), scale_);
    old["offset"] = valueJson(client::offsetParameter(), offset_);
    object_["old"] = old;

    const bool plain = !context_.out().json();
    const std::string against = settings_.zero
                                    ? std::string("covered, 0 lx wanted")
                                    : "reference " + numberText(settings_.reference) + " lx";
    if (plain)
        context_.out().data(
            platform::format("station %1: scale %2, offset %3; %4",
                             {station_, client::valueText(client::scaleParameter(), scale_),
                              client::valueText(client::offsetParameter(), offset_), against}));

    // The first round starts at once, with no write before it to wait for.
    const Samples before = sample(false);
    // A complete round is printed before its steadiness is judged, so an unsteady one still shows
    // its figures.
    if (!before.failure && plain)
        context_.out().data("before: " + samplesText(before));
    if (const auto refused = refuseUnsteady(before, "before"))
        return *refused;
    object_["before"] = samplesJson(before);

    // The first Round holds the value read at the start. The first pass can then learn its slope
    // from the next round.
    double mean = before.mean();
    rounds_.push_back({double(settings_.zero ? static_cast<std::int16_t>(offset_) : scale_), mean});
    // Each turn is one pass: compute, write and verify, then sample again. It ends within
    // tolerance, on a refusal, or after kMostPasses.
    for (;;) {
        const std::optional<std::uint16_t> value = nextValue(mean);
        if (!value)
            return cli::kExitRefused;
        const client::Parameter& target = parameter();
        // Only the first computed value is shown. Setting current() makes the record's "new" show
        // what would have been written.
        if (settings_.dryRun) {
            if (plain)
                context_.out().data(
                    platform::format("dry run: would write %1 %2 (now %3); nothing was written",
                                     {target.name, client::valueText(target, *value),
                                      client::valueText(target, current())}));
            current() = *value;
            return finish(cli::kExitOk, "dry-run");
        }
        // Equal values mean rounding leaves no closer value. This can happen before any write, so
        // passes_ may still be 0 when the loop breaks here.
        if (*value == current()) {
            // Nothing the register can hold brings it closer.
            if (withinTolerance(mean))
                break;
            return notConverged(platform::format(
                "station %1 reads %2 lx, %3 against %4 lx, and %5 %6 is already the nearest "
                "value the register holds",
                {station_, luxText(mean), errorText(mean, settings_.reference, settings_.zero),
                 numberText(settings_.reference), target.name, client::valueText(target, *value)}));
        }

        // A single call covers the write and its read-back. The fields used below tell which of
        // the two failed.
        const client::ParameterWrite write =
            client::writeParameter(context_.engine(), station_, target, *value);
        if (write.result.status != client::Status::Ok) {
            // Captured before current() may change below, so the message describes the state
            // before this write.
            const std::string kept = writtenSoFar();
            // An acknowledged write whose read-back failed is most likely in place.
            if (write.acknowledged)
                current() = *value;
            // failed() records first. The line after it adds the one fact it cannot know: whether
            // the write may already be in place.
            const int exit = failed(write.result, write.failedRequest);
            context_.out().message(
                write.acknowledged
                    ? platform::format(
                          "qf7320: station %1 acknowledged %2 %3, which could not be read "
                          "back: check it with qf7320 get %2",
                          {station_, target.name, client::valueText(target, *value)})
                    : "qf7320: " + kept + '.');
            return exit;
        }
        // The sensor answered but holds something else. current() takes what it holds, and no
        // further pass is tried.
        if (!write.verified()) {
            if (write.held)
                current() = *write.held;
            object_["verified"] = false;
            return refuse(
                cli::kExitVerify, "verification-failed",
                platform::format("%1. Write it again; if it still differs, the sensor does "
                                 "not keep this value",
                                 {verificationFailureText(station_, target, write)}));
        }
        // was keeps the previous value for the "pass" line, before current() takes the verified
        // one.
        const std::uint16_t was = current();
        current() = *write.held;
        ++passes_;

        // Passes true to wait one period first, so the sensor measures with the new value.
        const Samples after = sample(true);
        platform::json::Value pass = platform::json::Value::object();
        pass[target.name] = valueJson(target, current());
        pass["verified"] = true;
        // A failed round leaves "after" out of this pass. refuseUnsteady then sets the record's
        // "after" to that partial round.
        if (!after.failure)
            pass["after"] = samplesJson(after);
        passesJson_.push_back(pass);
        if (!after.failure && plain)
            context_.out().data(
                platform::format("pass %1: %2 %3 -> %4 (verified); %5",
                                 {passes_, target.name, client::valueText(target, was),
                                  client::valueText(target, current()), samplesText(after)}));
        if (const auto refused = refuseUnsteady(after, "after"))
            return *refused;
        // Overwritten on each pass, so the record's "after" is the last round.
        object_["after"] = samplesJson(after);
        mean = after.mean();
        // The value is taken after current() has been updated, so the Round pairs the newly held
        // value with the mean it produced.
        rounds_.push_back(
            {double(settings_.zero ? static_cast<std::int16_t>(offset_) : scale_), mean});
        if (withinTolerance(mean))
            break;
        // Checked after the tolerance test, so a third pass that lands within tolerance still
        // succeeds.
        if (passes_ == kMostPasses) {
            const std::string wanted =
                settings_.zero
                    ? std::string("10 lx of 0 lx")
                    : platform::format("%1 % of %2 lx", {numberText(settings_.tolerancePercent),
                                                         numberText(settings_.reference)});
            return notConverged(platform::format(
                "station %1 did not come within %2 in %3 passes: it reads %4 lx, "
                "%5, with %6 %7 (before: %8 lx with %6 %9)",
                {station_, wanted, kMostPasses, luxText(mean),
                 errorText(mean, settings_.reference, settings_.zero), target.name,
                 client::valueText(target, current()), luxText(before.mean()),
                 client::valueText(target, settings_.zero ? offsetBefore_ : scaleBefore_)}));
        }
    }

    // The summary is for plain output only. With --json the object holds before, after and the old
    // and new values.
    if (plain) {
        const client::Parameter& target = parameter();
        const std::uint16_t was = settings_.zero ? offsetBefore_ : scaleBefore_;
        // Zero passes means the first value computed was already held and the mean was within
        // tolerance.
        if (passes_ == 0)
            context_.out().data(
                platform::format("%1: unchanged, %2 %3 already gives %4",
                                 {settings_.zero ? "zeroed" : "calibrated", target.name,
                                  client::valueText(target, current()), samplesText(before)}));
        else if (settings_.zero)
            context_.out().data(platform::format(
                "zeroed: dark reading %1 lx -> %2 lx, offset %3 -> %4",
                {luxText(before.mean()), luxText(mean), client::valueText(target, was),
                 client::valueText(target, current())}));
        else
            context_.out().data(platform::format(
                "calibrated: error %1 % -> %2 % (at most %3 %), scale %4 -> %5",
                {signedText(100 * (before.mean() - settings_.reference) / settings_.reference, 2),
                 signedText(100 * (mean - settings_.reference) / settings_.reference, 2),
                 numberText(settings_.tolerancePercent), client::valueText(target, was),
                 client::valueText(target, current())}));
    }
    // The outcome names the mode that succeeded. It is logged like every other outcome.
    return finish(cli::kExitOk, settings_.zero ? "zeroed" : "calibrated");
}

// Order matters: arguments, options and the log file are all checked before the port is opened, so
// a usage error sends nothing.
int calibrateCommand(cli::Context& context) {
    if (const int status = context.noArguments())
        return status;
    const std::optional<Settings> settings = settingsFrom(context);
    if (!settings)
        return cli::kExitUsage;
    // A record that cannot be kept is said before anything is asked of the sensor.
    if (!settings->log.empty()) {
        // Opening and closing the file tests that it can be appended to before any request is
        // sent. The file may be created empty here.
        std::FILE* file = platform::openFile(settings->log, "ab");
        if (!file)
            return context.usage(platform::format("cannot append to --log %1: %2; nothing was sent",
                                                  {settings->log, platform::fileErrorText()}));
        std::fclose(file);
    }
    // A nonzero status from openPort is returned as it is, before Calibration is built.
    if (const int status = context.openPort())
        return status;
    return Calibration(context, *settings).run();
}

} // namespace

// The entry for calibrate in the command table. Its options list must name the same kCalibrate
// members that settingsFrom reads.
cli::Verb calibrateVerb() {
    return {
        .name = "calibrate",
        .summary = "set the scale factor against a reference meter, or the offset in the dark",
        .description =
            "Calibrates the sensor at --station against a reference lux meter beside it, in the "
            "same light. It reads the present scale factor and offset, then the measurement "
            "--samples times, one every --period, and refuses when the light is not steady: a "
            "sample that fails, or readings that spread (max - min) more than --steady % of their "
            "mean and more than one step of the reading (10 lx); it says what it saw, writes "
            "nothing and exits 7. Taking the reading to be in proportion to the scale factor, it "
            "computes the scale factor that brings the mean to --reference, and refuses one "
            "outside 0.2000-6.0000 (exit 7) with the figure it would have been. It writes it with "
            "verification, as set does, reads --samples again and shows before and after: the "
            "mean, the error against the reference in lx and %, the old and new scale factor. "
            "While the error is above --tolerance, it corrects again, three passes in all, each "
            "learning from the passes before how far the reading moves for a change of the "
            "parameter (a secant step), so that a sensor whose firmware adds or counts its offset "
            "otherwise still converges. When it does not, it writes back the value it read at the "
            "start, verified, says so with the figures and exits 6. With --zero instead, the "
            "sensor covered: the offset (-1000 to 1000) that brings the dark reading to 0 lx, "
            "within 10 lx, with the same checks; the first pass takes a unit of the offset to be "
            "worth a step of the reading, and the passes after it learn what it is worth in this "
            "firmware (a step or 1 lx). --dry-run shows what it would write and writes nothing. "
            "--json gives one object with every figure, and --log FILE appends that object as a "
            "line, whatever the outcome: a record of every sensor of a batch.",
        .examples =
            {"qf7320 -p /dev/ttyUSB0 calibrate --reference 10000",
             "qf7320 -p COM3 -s 7 calibrate --reference 523.5 --samples 20 --period 250 --dry-run",
             "qf7320 -p /dev/ttyUSB0 calibrate --zero --log bench.jsonl"},
        .options = {kCalibrate.reference, kCalibrate.zero, kCalibrate.samples, kCalibrate.period,
                    kCalibrate.steady, kCalibrate.tolerance, kCalibrate.dryRun, kCalibrate.log},
        .run = calibrateCommand};
}

} // namespace commands
