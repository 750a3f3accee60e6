#pragma once

// The first line of a poll's CSV, in the file and on standard output; the plot reads it back.
// Its own header, so that a reader of the file needs nothing more of the logger.

namespace logger {

inline constexpr char kCsvHeader[] = "time,station,lux,latency_ms,status";

} // namespace logger
