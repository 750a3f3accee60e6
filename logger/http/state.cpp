/*
 * Keeps the latest view of a poll for the web server and renders it two ways. The poll's thread
 * calls sample, lineLost, lineBack and backlog; each changes the stations or the line under the
 * mutex, then bumps the version. The server's thread calls metrics for Prometheus text or json for
 * the page, and both read under the same mutex. Each station also keeps a chart of time columns
 * aligned to a width. When the count would pass kColumns, the width doubles and neighbouring
 * columns merge.
 */
#include "logger/http/state.h"

#include "platform/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace logger::http {

namespace {

// A number as Prometheus reads it: the shortest text that gives the same double back.
std::string number(double value) {
    // NaN and infinities get Prometheus's own spellings, where to_chars would write nan and inf.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    // The shortest form of any double fits in 32 chars. 0.005 comes out as 0.005 and 1.0 as 1,
    // which is how the bucket bounds appear in the le labels.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// A label's value between its quotes: backslash, quote and line feed escaped.
std::string labelValue(const std::string& value) {
    std::string escaped;
    for (const char c : value) {
        // A backslash or a quote is kept but gets a backslash before it. A line feed is replaced
        // whole by a backslash and n, which is why it skips the plain append below.
        if (c == '\\' || c == '"')
            escaped += '\\';
        if (c == '\n') {
            escaped += "\\n";
            continue;
        }
        escaped += c;
    }
    return escaped;
}

// Writes the two comment lines that open a metric family, # HELP with the text and # TYPE with the
// type. metrics calls it once before each family's sample lines, whether or not any follow.
void family(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// One sample line: the name, the labels in braces when there are any, a space and the value. An
// empty labels string writes no braces, as for the backlog gauges.
void line(std::string& out, const std::string& name, const std::string& labels,
          const std::string& value) {
    out += name;
    if (!labels.empty())
        out += '{' + labels + '}';
    out += ' ';
    out += value;
    out += '\n';
}

// Address 3 gives station="3". The value needs no escaping, since it is only digits and perhaps a
// minus sign.
std::string stationLabel(int address) {
    return "station=\"" + std::to_string(address) + '"';
}

} // namespace

// Milliseconds of the system clock since its epoch, truncated by duration_cast.
long long unixMillis(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// One Station per configured address, in the configured order, which is also the order metrics and
// json list them. sample drops any other address.
State::State(PollFacts facts) : facts_(std::move(facts)) {
    for (const int address : facts_.stations) {
        Station station;
        station.address = address;
        stations_.push_back(std::move(station));
    }
    // The line counts as up from construction, so since_ms reports the poll's start until the
    // first loss.
    lineSinceMs_ = unixMillis();
}

// Linear search over the configured stations; nullptr for an address not given at start.
State::Station* State::find(int address) {
    for (Station& station : stations_)
        if (station.address == address)
            return &station;
    return nullptr;
}

// Columns are aligned to multiples of widthMs. With widthMs 1000, nowMs 12345 belongs to the
// column starting at 12000. A column is appended only when that start is later than the last
// column's; otherwise the sample goes to the last column.
void State::Station::chart(long long nowMs, bool ok, double value) {
    const long long start = nowMs - nowMs % widthMs;
    if (columns.empty() || columns.back().startMs < start) {
        // min and max start as the value but mean nothing while ok is 0. The code below overwrites
        // them on the first answered sample.
        columns.push_back({start, value, value, 0, 0});
        // Passing kColumns doubles the width once. Merging neighbours roughly halves the count:
        // about 2049 contiguous columns become about 1025.
        if (columns.size() > kColumns) {
            // Twice as wide: each column merged into the one its start now falls in.
            widthMs *= 2;
            std::vector<Column> merged;
            merged.reserve(columns.size() / 2 + 1);
            for (Column column : columns) {
                // Rounds each start down to the new width. With widthMs now 2000, columns at 12000
                // and 13000 both become 12000 and merge.
                column.startMs -= column.startMs % widthMs;
                if (merged.empty() || merged.back().startMs != column.startMs) {
                    merged.push_back(column);
                    continue;
                }
                Column& into = merged.back();
                // A column with ok 0 holds only placeholder min and max, so answered columns alone
                // decide them. If neither has answered, the first one's placeholders stay, still
                // with ok 0.
                if (column.ok && into.ok) {
                    into.min = std::min(into.min, column.min);
                    into.max = std::max(into.max, column.max);
                } else if (column.ok) {
                    into.min = column.min;
                    into.max = column.max;
                }
                into.ok += column.ok;
                into.failed += column.failed;
            }
            columns = std::move(merged);
        }
    }
    // After a merge the last column still covers nowMs, because its start was rounded down to the
    // new width.
    Column& column = columns.back();
    // A failure only adds to the count; min and max stay as they were.
    if (!ok) {
        ++column.failed;
        return;
    }
    if (column.ok == 0) {
        column.min = value;
        column.max = value;
    } else {
        column.min = std::min(column.min, value);
        column.max = std::max(column.max, value);
    }
    ++column.ok;
}

void State::sample(int address, const std::string& time, const std::string& status, long long lux,
                   double latencyMs) {
    // The clock is read before the lock is taken, so the locked section holds only the updates.
    const long long nowMs = unixMillis();
    std::lock_guard lock(mutex_);
    Station* station = find(address);
    if (!station)
        return;
    // Any status but "ok" is a failure here. lux and latency are reset to -1 so that metrics and
    // json hide them.
    const bool ok = status == "ok";
    station->lastStatus = status;
    station->lastTime = time;
    station->lastMs = nowMs;
    station->lux = ok ? lux : -1;
    station->latencyMs = ok ? latencyMs : -1;
    // A status not in kStatuses is counted nowhere, yet it is still charted below as a failure.
    for (std::size_t i = 0; i < kStatuses.size(); ++i)
        if (status == kStatuses[i])
            ++station->counts[i];
    if (ok) {
        station->lastOkMs = nowMs;
        // A latency goes into the first bucket whose bound is at least it: 30 ms is 0.03 s and
        // lands in the 0.05 bucket. Above 10 s no bucket is hit, but latencyCount and latencySum
        // still grow, so the +Inf line in metrics includes it.
        if (latencyMs >= 0) {
            const double seconds = latencyMs / 1000.0;
            ++station->latencyCount;
            station->latencySum += seconds;
            for (std::size_t i = 0; i < kBuckets.size(); ++i)
                if (seconds <= kBuckets[i]) {
                    ++station->buckets[i];
                    break;
                }
        }
    }
    // A skipped sample is no reading and no failure of its own: the chart leaves it out.
    if (status != kStatuses.back())
        station->chart(nowMs, ok && lux >= 0, double(lux));
    // Reached for every known station's sample, skipped ones included. A sample for an unknown
    // address returned earlier and leaves the version as it was.
    touched();
}

void State::lineLost(const std::string& reason) {
    std::lock_guard lock(mutex_);
    lineUp_ = false;
    // Counts every call, even one made while the line is already down; lineBack leaves the count
    // alone.
    ++losses_;
    lineReason_ = reason;
    lineSinceMs_ = unixMillis();
    touched();
}

void State::lineBack() {
    std::lock_guard lock(mutex_);
    lineUp_ = true;
    lineReason_.clear();
    lineSinceMs_ = unixMillis();
    touched();
}

void State::backlog(long long mqttWaiting, long long csvWaiting) {
    std::lock_guard lock(mutex_);
    // An unchanged backlog leaves the version alone, so the server sees no update from it.
    if (mqttWaiting == mqttWaiting_ && csvWaiting == csvWaiting_)
        return;
    mqttWaiting_ = mqttWaiting;
    csvWaiting_ = csvWaiting;
    touched();
}

std::string State::metrics() const {
    std::string out;
    // Reserved before the lock, so this allocation is never made while the poll's thread may be
    // waiting on the mutex.
    out.reserve(4096 + stations_.size() * 2048);
    std::lock_guard lock(mutex_);

    family(out, "qf7320_illuminance_lux", "gauge",
           "The station's last reading; absent while its last sample failed.");
    // A station whose last sample gave no reading gets no line at all, though the family's HELP
    // and TYPE lines are still written.
    for (const Station& station : stations_)
        if (station.lux >= 0)
            line(out, "qf7320_illuminance_lux", stationLabel(station.address),
                 std::to_string(station.lux));

    family(out, "qf7320_samples_total", "counter", "Samples taken, by status.");
    // Every station gets a line for every status, zeros included, so each counter exists from the
    // start.
    for (const Station& station : stations_)
        for (std::size_t i = 0; i < kStatuses.size(); ++i)
            line(out, "qf7320_samples_total",
                 stationLabel(station.address) + ",status=\"" + kStatuses[i] + '"',
                 std::to_string(station.counts[i]));

    family(out, "qf7320_latency_seconds", "histogram",
           "Time from the request to the end of its answer, of answered samples.");
    for (const Station& station : stations_) {
        const std::string label = stationLabel(station.address);
        // Buckets are stored per range and summed here, as Prometheus wants. Counts 1, 2, 0 give
        // le 0.005 → 1, le 0.01 → 3 and le 0.02 → 3.
        std::uint64_t cumulative = 0;
        for (std::size_t i = 0; i < kBuckets.size(); ++i) {
            cumulative += station.buckets[i];
            line(out, "qf7320_latency_seconds_bucket", label + ",le=\"" + number(kBuckets[i]) + '"',
                 std::to_string(cumulative));
        }
        // +Inf uses latencyCount, which also holds the latencies above the last bound.
        line(out, "qf7320_latency_seconds_bucket", label + ",le=\"+Inf\"",
             std::to_string(station.latencyCount));
        line(out, "qf7320_latency_seconds_sum", label, number(station.latencySum));
        line(out, "qf7320_latency_seconds_count", label, std::to_string(station.latencyCount));
    }

    family(out, "qf7320_last_ok_timestamp_seconds", "gauge",
           "When the station last answered, in seconds since 1970.");
    // Absent until the station has answered once. Milliseconds become seconds with a fraction, so
    // 1234 ms is written as 1.234.
    for (const Station& station : stations_)
        if (station.lastOkMs)
            line(out, "qf7320_last_ok_timestamp_seconds", stationLabel(station.address),
                 number(double(*station.lastOkMs) / 1000.0));

    const std::string portLabel = "port=\"" + labelValue(facts_.port) + '"';
    family(out, "qf7320_line_up", "gauge",
           "Whether the port or the connection the poll talks on is open (1) or lost (0).");
    line(out, "qf7320_line_up", portLabel, lineUp_ ? "1" : "0");
    family(out, "qf7320_line_losses_total", "counter",
           "Times the port or the connection was lost.");
    line(out, "qf7320_line_losses_total", portLabel, std::to_string(losses_));

    // Each backlog family appears only while in use; -1 means not in use.
    if (mqttWaiting_ >= 0) {
        family(out, "qf7320_mqtt_samples_waiting", "gauge",
               "Samples in the store waiting for the MQTT broker.");
        line(out, "qf7320_mqtt_samples_waiting", "", std::to_string(mqttWaiting_));
    }
    if (csvWaiting_ >= 0) {
        family(out, "qf7320_csv_rows_waiting", "gauge",
               "CSV rows held in memory waiting for the disk.");
        line(out, "qf7320_csv_rows_waiting", "", std::to_string(csvWaiting_));
    }

    family(out, "qf7320_build_info", "gauge", "The program's version; always 1.");
    line(out, "qf7320_build_info", "version=\"" + labelValue(facts_.version) + '"', "1");
    return out;
}

std::string State::json(bool history) const {
    platform::json::Value object = platform::json::Value::object();
    std::lock_guard lock(mutex_);
    object["now_ms"] = unixMillis();
    object["port"] = facts_.port;
    object["period_ms"] = facts_.periodMs;
    object["version"] = facts_.version;
    object["line"] = {
        {"up", lineUp_}, {"losses", losses_}, {"since_ms", lineSinceMs_}, {"reason", lineReason_}};
    object["backlog"] = {{"mqtt", mqttWaiting_ >= 0 ? platform::json::Value(mqttWaiting_)
                                                    : platform::json::Value(nullptr)},
                         {"csv", csvWaiting_ >= 0 ? platform::json::Value(csvWaiting_)
                                                  : platform::json::Value(nullptr)}};
    platform::json::Value stations = platform::json::Value::array();
    for (const Station& station : stations_) {
        platform::json::Value item = platform::json::Value::object();
        item["station"] = station.address;
        item["lux"] =
            station.lux >= 0 ? platform::json::Value(station.lux) : platform::json::Value(nullptr);
        item["status"] = station.lastStatus.empty() ? platform::json::Value(nullptr)
                                                    : platform::json::Value(station.lastStatus);
        item["time"] = station.lastTime.empty() ? platform::json::Value(nullptr)
                                                : platform::json::Value(station.lastTime);
        item["time_ms"] =
            station.lastMs ? platform::json::Value(station.lastMs) : platform::json::Value(nullptr);
        item["last_ok_ms"] = station.lastOkMs ? platform::json::Value(*station.lastOkMs)
                                              : platform::json::Value(nullptr);
        item["latency_ms"] = station.latencyMs >= 0 ? platform::json::number(station.latencyMs)
                                                    : platform::json::Value(nullptr);
        platform::json::Value counts = platform::json::Value::object();
        // failed sums the middle statuses, timeout through port-error. ok at index 0 is reported
        // as answered, and skipped, the last, is neither.
        std::uint64_t failed = 0;
        for (std::size_t i = 0; i < kStatuses.size(); ++i) {
            counts[kStatuses[i]] = station.counts[i];
            if (i != 0 && i + 1 != kStatuses.size())
                failed += station.counts[i];
        }
        item["samples"] = counts;
        item["answered"] = station.counts[0];
        item["failed"] = failed;
        // Columns as [start_ms, min, max, answered, failed]; min and max null with no reading.
        platform::json::Value columns = platform::json::Value::array();
        // Without history only the last two columns are sent. With 5 columns, from is 3; with 1 it
        // is 0; with none the loop does nothing.
        const std::size_t from =
            history ? 0 : station.columns.size() - std::min<std::size_t>(2, station.columns.size());
        for (std::size_t i = from; i < station.columns.size(); ++i) {
            const Column& column = station.columns[i];
            const bool any = column.ok > 0;
            columns.push_back({column.startMs,
                               any ? platform::json::number(column.min) : platform::json::Value(),
                               any ? platform::json::number(column.max) : platform::json::Value(),
                               column.ok, column.failed});
        }
        // width_ms goes with every reply, so a reader holding older columns can see when the width
        // doubled and the columns were merged.
        item["chart"] = {{"width_ms", station.widthMs}, {"columns", std::move(columns)}};
        stations.push_back(std::move(item));
    }
    object["stations"] = std::move(stations);
    return platform::json::dump(object);
}

} // namespace logger::http
