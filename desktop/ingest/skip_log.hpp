// Why photos were passed over without analysis: a bounded process-wide log with per-reason
// counters for the developer metrics, and durable `analysis_skips` rows for the source reports.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace server {

class ServerState;

/// One skipped photo as the in-memory log keeps it (label cut to 120 characters).
struct SkipEntry {
    std::string lr_id;
    std::string label;
    std::string reason;
    std::string source;
};

/// The in-memory log: at most `capacity` entries, oldest first, and counts per reason since
/// start or the last clear. The mutex is never held across a database call.
struct SkipLog {
    static constexpr std::size_t capacity = 500;
    std::mutex mutex;
    std::deque<SkipEntry> entries;
    std::map<std::string, std::uint64_t, std::less<>> counts;
};

/// The process's skip log.
extern SkipLog SKIP_LOG;

/// Records one skip: counts it, appends it to the in-memory log, then inserts an
/// `analysis_skips` row (label cut to 200 characters, detail to 300, NULL when absent) under
/// the writer. A failed insert, or a state without a database, is ignored: never fails.
void record_skip_detail(const ServerState& state, std::string_view catalog, std::string_view lr_id,
                        std::string_view reason, std::string_view source, std::string_view label,
                        std::optional<std::string_view> detail);

/// `record_skip_detail` without a detail.
void record_skip(const ServerState& state, std::string_view catalog, std::string_view lr_id,
                 std::string_view reason, std::string_view source, std::string_view label);

/// The process's skip log (the same object as `SKIP_LOG`).
SkipLog& skip_log();

/// Empties the in-memory log and its counters; the table keeps its rows.
void clear_skip_log();

/// Deletes the catalog's `analysis_skips` rows; errors are ignored. The in-memory log stays.
void clear_source_skips(const ServerState& state, std::string_view catalog);

/// The metrics view of the in-memory log: {"total", "counts": [{"reason","count"}] largest
/// first, "recent": the 200 newest entries, newest first, as {"lrId","reason","source","label"}}.
nlohmann::json skip_log_json();

} // namespace server
