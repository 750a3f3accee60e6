#pragma once

// A poll: the measurement of every station again and again, with its time, latency and status:
// a logger that keeps its period through dead stations, a lost port and a failing disk. Every
// sample goes to the outputs it is given.

#include "client/endpoint.h"
#include "client/engine.h"
#include "logger/output.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace logger {

struct PollSettings {
    client::Line line; // the port; opened again, the same way, when it is lost
    std::vector<int> stations;
    long long periodMs = 1000;
    long long samples = 0; // cycles; 0: no limit
    std::optional<std::chrono::steady_clock::duration> duration;
    bool reconnect = true; // a lost port is opened again, and the poll goes on
};

class Poll {
public:
    // Messages and the time through `output`; every sample to each of `outputs`, in turn.
    Poll(client::Engine& engine, PollSettings settings, PollOutput& output,
         std::vector<std::unique_ptr<SampleOutput>> outputs);
    ~Poll();
    Poll(const Poll&) = delete;
    Poll& operator=(const Poll&) = delete;

    // Polls on the open port until the samples are taken, the duration is over, SIGINT or
    // SIGTERM asks it to stop, or the port is lost with no reconnecting; then says its summary.
    // Nothing when it ended well (a station answered, or nothing failed); otherwise the status
    // the program ends with: Status::PortLost for a port lost for good, else the last failure.
    std::optional<client::Status> run();

private:
    class Loop;
    std::unique_ptr<Loop> loop_;
};

} // namespace logger
