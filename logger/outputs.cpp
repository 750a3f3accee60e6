/*
 * Turns each sample into the form of one of four outputs. CsvFileOutput hands the sample's CSV row
 * to a CsvLog. StandardOutput writes it through a PollOutput as a text line, a JSON object or a
 * CSV row. PublisherOutput passes its fields to an MQTT publisher, and WebOutput feeds an
 * http::State that an http::Server reads on its own thread. Outputs whose setup can fail are built
 * by static factories that give nothing, or a launch other than Started, with the reason in
 * `error`.
 */
#include "logger/outputs.h"

#include "platform/text.h"

#include <utility>

namespace logger {

// The constructor is private, so every CsvFileOutput comes from here already opened. On failure
// the new output is destroyed, and `error` holds whatever CsvLog::open put in it.
std::unique_ptr<CsvFileOutput> CsvFileOutput::open(const std::string& path, CsvLog::Say say,
                                                   std::string& error) {
    std::unique_ptr<CsvFileOutput> output(new CsvFileOutput(path, std::move(say)));
    if (!output->log_.open(error))
        return nullptr;
    return output;
}

CsvFileOutput::CsvFileOutput(const std::string& path, CsvLog::Say say)
    : log_(path, kCsvHeader, std::move(say)) {}

std::vector<std::string> CsvFileOutput::summary() const {
    // With no failed rows there is no summary line; otherwise there is one line with the count and
    // the path.
    if (!log_.failedRows())
        return {};
    return {
        platform::format("%1 rows could not be written to %2", {log_.failedRows(), log_.path()})};
}

StandardOutput::StandardOutput(PollOutput& out, Form form, std::string port, bool manyStations)
    : out_(out), form_(form), port_(std::move(port)), manyStations_(manyStations) {
    // The header goes out once, at construction, so it comes before the first row.
    if (form_ == Form::Csv)
        out_.data(kCsvHeader);
}

void StandardOutput::take(const Sample& sample) {
    const auto lux = sample.lux();
    const auto latency = sample.latencyMs();
    switch (form_) {
    case Form::Csv:
        out_.data(sample.csvRow());
        return;
    case Form::Json: {
        platform::json::Value object = out_.record(sample.station, sample.time);
        object["status"] = sample.statusName();
        // An answered sample carries its reading (null when it has none), its registers and its
        // latency. A failed one carries the failure in words, plus the exception code when the
        // status is Exception.
        if (sample.answered()) {
            object["lux"] = lux ? platform::json::Value(*lux) : platform::json::Value(nullptr);
            object["registers"] = platform::json::array(sample.result->registers);
            object["latency_ms"] = platform::json::number(*latency);
        } else if (sample.result) {
            object["error"] = out_.failureText(*sample.result, sample.station);
            if (sample.status == client::Status::Exception)
                object["exception"] = sample.result->exceptionCode;
        } else if (!sample.wasSkipped()) {
            object["error"] = platform::format("the port %1 is gone", {port_});
        }
        out_.object(object);
        return;
    }
    case Form::Text:
        // With many stations a line reads: the time, two spaces, station 3, then 512 lx, 12.5 ms
        // and ok, each after two spaces. A missing reading or latency shows as -.
        out_.data(platform::format(
            "%1%2  %3  %4  %5",
            {sample.time,
             manyStations_ ? platform::format("  station %1", {sample.station}) : std::string(),
             lux ? std::to_string(*lux) + " lx" : "-",
             latency ? platform::number(*latency, 'f', 1) + " ms" : "-", sample.statusName()}));
        return;
    }
}

publish::Launch PublisherOutput::launch(publish::Settings settings, const std::string& programDir,
                                        std::unique_ptr<PublisherOutput>& output,
                                        std::string& error) {
    std::unique_ptr<publish::Publisher> publisher;
    const publish::Launch launched =
        publish::launchPublisher(std::move(settings), programDir, publisher, error);
    // `output` is set only on Started. For any other result it is left as it was, and the launch
    // is returned for the caller to act on.
    if (launched == publish::Launch::Started)
        output.reset(new PublisherOutput(std::move(publisher)));
    return launched;
}

void PublisherOutput::take(const Sample& sample) {
    // A missing reading or latency goes out as -1.
    publisher_->publish({sample.time, sample.station, sample.lux().value_or(-1),
                         sample.statusName(), sample.latencyMs().value_or(-1.0)});
}

void PublisherOutput::finish() {
    // Gives the publisher at most two seconds to deliver what waits, so the end of a poll is
    // bounded.
    publisher_->finish(std::chrono::seconds(2));
}

std::unique_ptr<WebOutput> WebOutput::start(const http::ServerSettings& settings,
                                            http::PollFacts facts,
                                            const std::function<void(const std::string&)>& say,
                                            std::string& error) {
    // Overwrites any version in facts with the build's own.
    facts.version = QF7320_VERSION;
    std::unique_ptr<WebOutput> output(new WebOutput);
    // The state must exist before the server, which is built on a reference to it.
    output->state_ = std::make_unique<http::State>(std::move(facts));
    output->server_ = std::make_unique<http::Server>(*output->state_);
    // On failure output is destroyed here, and its destructor stops the server first.
    if (!output->server_->start(settings, error))
        return nullptr;
    const std::string& address = settings.address;
    // Only an address starting with 127. or exactly ::1 counts as local. Any other address gets
    // the note about other machines, worded by whether a token is set.
    const bool local = address.starts_with("127.") || address == "::1";
    say(platform::format("qf7320: serving this poll at %1 (the page; /metrics, /api/v1/stations)%2",
                         {output->server_->where(),
                          local            ? ""
                          : settings.token ? "; other machines can reach it, with the token"
                                           : "; other machines can reach it, and read it without a "
                                             "token"}));
    return output;
}

WebOutput::~WebOutput() {
    // Stops the server, which reads the state from its own thread, before the state is destroyed.
    server_.reset();
}

void WebOutput::watchBacklog(std::function<long long()> mqttWaiting,
                             std::function<long long()> csvWaiting) {
    mqttWaiting_ = std::move(mqttWaiting);
    csvWaiting_ = std::move(csvWaiting);
}

void WebOutput::take(const Sample& sample) {
    const bool ok = sample.answered();
    // The reading is passed only for an answered sample, else -1, the convention State::sample
    // uses for none.
    state_->sample(sample.station, sample.time, sample.statusName(),
                   ok ? sample.lux().value_or(-1) : -1, sample.latencyMs().value_or(-1.0));
    // What waits for the broker and the disk: at most once a second.
    const auto now = std::chrono::steady_clock::now();
    // The backlog callbacks run at most once a second, measured on the steady clock; the samples
    // in between skip them.
    if (now - backlogReported_ < std::chrono::seconds(1))
        return;
    backlogReported_ = now;
    // A callback that was never set counts as -1, so State leaves that backlog out.
    state_->backlog(mqttWaiting_ ? mqttWaiting_() : -1, csvWaiting_ ? csvWaiting_() : -1);
}

std::vector<std::string> WebOutput::summary() const {
    // The request counts are atomics, read at the moment the summary is made.
    return {platform::format(
        "http %1: %2 requests, %3 refused or dropped",
        {server_->where(), server_->counts().requests.load(), server_->counts().refused.load()})};
}

} // namespace logger
