#pragma once

// The outputs of a poll: the CSV file, standard output, an MQTT broker and the web page.

#include "logger/csvlog.h"
#include "logger/http/server.h"
#include "logger/http/state.h"
#include "logger/output.h"
#include "logger/publish/loader.h"
#include "logger/publish/publisher.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace logger {

// The rows in a CSV file, which waits out a full or failing disk (see CsvLog).
class CsvFileOutput final : public SampleOutput {
public:
    // The file opened for appending, or nothing with the reason in `error` when it cannot be
    // used; what goes wrong later is said through `say`.
    static std::unique_ptr<CsvFileOutput> open(const std::string& path, CsvLog::Say say,
                                               std::string& error);

    void take(const Sample& sample) override { log_.write(sample.csvRow()); }
    void reopen() override { log_.reopen(); }
    void finish() override { log_.flush(); }
    std::vector<std::string> summary() const override;

    long long heldRows() const { return log_.heldRows(); }

private:
    CsvFileOutput(const std::string& path, CsvLog::Say say);
    CsvLog log_;
};

// Standard output: a line of text a sample, one JSON object a sample, or the CSV rows.
class StandardOutput final : public SampleOutput {
public:
    enum class Form { Text, Json, Csv };
    // `port`: the line as given, for the JSON of a sample due while it was gone; `manyStations`:
    // the text lines name the station. The CSV form says its header at once.
    StandardOutput(PollOutput& out, Form form, std::string port, bool manyStations);

    void take(const Sample& sample) override;

private:
    PollOutput& out_;
    Form form_;
    std::string port_;
    bool manyStations_;
};

// Every sample published to an MQTT broker, through the plugin.
class PublisherOutput final : public SampleOutput {
public:
    // The plugin loaded from `programDir` (the folder that holds qf7320) and its publisher
    // started; Launch::Started, or why not in `error`.
    static publish::Launch launch(publish::Settings settings, const std::string& programDir,
                                  std::unique_ptr<PublisherOutput>& output, std::string& error);

    void take(const Sample& sample) override;
    void finish() override;
    std::vector<std::string> summary() const override { return publisher_->summary(); }

    long long waiting() const { return publisher_->waiting(); }

private:
    explicit PublisherOutput(std::unique_ptr<publish::Publisher> publisher)
        : publisher_(std::move(publisher)) {}
    std::unique_ptr<publish::Publisher> publisher_;
};

// The page, /metrics and the JSON served from the samples, on a thread of their own.
class WebOutput final : public SampleOutput {
public:
    // Listening at the address, for the poll of `facts` (the program's version is filled in
    // here); nothing with the reason in `error` when it cannot be listened at. Said once through
    // `say`, with where.
    static std::unique_ptr<WebOutput> start(const http::ServerSettings& settings,
                                            http::PollFacts facts,
                                            const std::function<void(const std::string&)>& say,
                                            std::string& error);
    ~WebOutput() override;

    // What waits for the broker and for the disk, shown on the page: -1 when not in use.
    void watchBacklog(std::function<long long()> mqttWaiting,
                      std::function<long long()> csvWaiting);

    void take(const Sample& sample) override;
    void lineLost(const std::string& reason) override { state_->lineLost(reason); }
    void lineBack() override { state_->lineBack(); }
    std::vector<std::string> summary() const override;

private:
    WebOutput() = default;
    // The server, which reads the state, is destroyed first.
    std::unique_ptr<http::State> state_;
    std::unique_ptr<http::Server> server_;
    std::function<long long()> mqttWaiting_;
    std::function<long long()> csvWaiting_;
    std::chrono::steady_clock::time_point backlogReported_;
};

} // namespace logger
