/*
 * Reads a settings file in the JSON form that get --json prints, checks it, and turns each
 * calibration parameter it gives into a register value; it then writes those values to one
 * station. readSettingsFile either returns the settings or fills the caller's SettingsFileProblem
 * with the reason and the offending field, parameter or value. writeSettings takes those settings
 * with the registers already read from the station, indexed by each parameter's row. It skips
 * values the station already holds and stops at the first write that fails or does not read back.
 */
#include "commands/settingsfile.h"

#include "platform/files.h"
#include "platform/json.h"
#include "platform/text.h"

namespace commands {

namespace {

// The fields of get --json's object that are no parameter, passed over; a failed read's too.
bool isRecordField(const std::string& name) {
    for (const char* field :
         {"time", "port", "baud", "station", "latency_ms", "status", "error", "exception"})
        if (name == field)
            return true;
    return false;
}

std::uint16_t heldValue(const std::vector<std::uint16_t>& held,
                        const client::Parameter& parameter) {
    // The held registers are indexed by the parameter's row, and at() throws std::out_of_range
    // when `held` is shorter than that row.
    return held.at(static_cast<std::size_t>(parameter.row));
}

} // namespace

std::optional<std::vector<Setting>> readSettingsFile(const std::string& path,
                                                     SettingsFileProblem& problem) {
    using Kind = SettingsFileProblem::Kind;
    const auto refuse = [&problem](Kind kind) {
        problem.kind = kind;
        return std::nullopt;
    };
    // Asking for one byte beyond the limit lets an oversized file show up as such in the size test
    // below.
    const std::optional<std::string> contents = platform::readFile(path, kLargestSettingsFile + 1);
    if (!contents)
        return refuse(Kind::Unreadable);
    if (contents->size() > kLargestSettingsFile)
        return refuse(Kind::TooLarge);
    const platform::json::Value object = platform::json::Value::parse(*contents, nullptr, false);
    if (object.is_discarded()) {
        // get --json with several stations: an object a line.
        std::size_t objects = 0;
        for (const std::string& line : platform::split(*contents, '\n', true))
            if (platform::json::Value::parse(line, nullptr, false).is_object())
                ++objects;
        if (objects > 1) {
            problem.objects = objects;
            return refuse(Kind::SeveralObjects);
        }
        return refuse(Kind::NotJson);
    }
    if (!object.is_object())
        return refuse(Kind::NotObject);

    // Every key is checked before any value, so an unknown field is reported even when a
    // parameter's value is also bad.
    for (const auto& [key, value] : object.items()) {
        if (!client::findParameter(key) && !isRecordField(key)) {
            problem.field = platform::validUtf8(key);
            return refuse(Kind::UnknownField);
        }
    }

    std::vector<Setting> settings;
    // Settings come out in the order of calibrationParameters, whatever the file's order, and
    // parameters the file omits are skipped.
    for (const client::Parameter& parameter : client::calibrationParameters()) {
        const auto found = object.find(parameter.name);
        if (found == object.end())
            continue;
        // These are set before the checks so that NotNumber, OutsideRange and TooWide each carry
        // the parameter and its value as JSON.
        problem.parameter = &parameter;
        problem.shown = platform::json::dump(*found);
        if (!found->is_number())
            return refuse(Kind::NotNumber);
        const double number = found->get<double>();
        // Both ends are inclusive: a value equal to low or high passes.
        if (number < parameter.low || number > parameter.high)
            return refuse(Kind::OutsideRange);
        const std::optional<std::uint16_t> encoded = client::encodeParameter(parameter, number);
        if (!encoded)
            return refuse(Kind::TooWide);
        settings.push_back({&parameter, *encoded});
    }
    // A file holding only the fields get --json adds ends here.
    if (settings.empty()) {
        problem.parameter = nullptr;
        problem.shown.clear();
        return refuse(Kind::NoParameter);
    }
    return settings;
}

SettingsWritten writeSettings(client::Engine& engine, int station,
                              std::span<const Setting> settings,
                              const std::vector<std::uint16_t>& held, const SettingStep& step) {
    SettingsWritten outcome;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const client::Parameter& parameter = *settings[i].parameter;
        const std::uint16_t old = heldValue(held, parameter);
        // A value the station already holds is not written, and `step` gets a null write for it.
        if (old == settings[i].value) {
            if (step)
                step(settings[i], old, nullptr);
            continue;
        }
        client::ParameterWrite write =
            client::writeParameter(engine, station, parameter, settings[i].value);
        if (write.result.status != client::Status::Ok || !write.verified()) {
            // Of the settings after the failed one, only those that still differ from what the
            // station holds are listed as not written.
            for (std::size_t j = i + 1; j < settings.size(); ++j)
                if (heldValue(held, *settings[j].parameter) != settings[j].value)
                    outcome.notWritten.push_back(settings[j].parameter->name);
            outcome.failure = std::move(write);
            outcome.failed = &parameter;
            return outcome;
        }
        if (step)
            step(settings[i], old, &write);
        outcome.written.push_back(parameter.name);
    }
    return outcome;
}

} // namespace commands
