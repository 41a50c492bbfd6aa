// The skip log: memory first (always), then the durable row (best effort).
#include "desktop/ingest/skip_log.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <vector>

namespace server {

// Counts skipped photos by reason and keeps the latest ones in one process-wide object guarded by
// its mutex, while a row for each skip is also attempted in the `analysis_skips` table. Recording
// updates memory under the mutex, releases it, then takes the database writer, so the two locks
// are not held together here. The JSON summary is built from memory alone, and the two clearing
// functions each empty just one of the two stores.
SkipLog SKIP_LOG;

SkipLog& skip_log() { return SKIP_LOG; }

namespace {

/// The first `max_chars` Unicode scalar values of UTF-8 `text` (never splits a character).
std::string_view skip_log_cut_chars(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A byte of the form 10xxxxxx belongs to the character before it, so only lead bytes are
        // counted and the cut falls on one. With "éa" (C3 A9 61) and a limit of 1, C3 counts, A9
        // is passed over and 61 stops the loop at i = 2, giving the whole "é".
        if ((std::uint8_t(text[i]) & 0xC0) == 0x80) continue; // continuation byte
        if (chars == max_chars) return text.substr(0, i);
        ++chars;
    }
    return text;
}

std::int64_t skip_log_now_secs() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A system clock set before 1970 gives 0 rather than a negative time.
    return secs < 0 ? 0 : std::int64_t(secs);
}

} // namespace

void record_skip_detail(const ServerState& state, std::string_view catalog, std::string_view lr_id,
                        std::string_view reason, std::string_view source, std::string_view label,
                        std::optional<std::string_view> detail) {
    {
        std::lock_guard lock(SKIP_LOG.mutex);
        auto it = SKIP_LOG.counts.find(reason);
        if (it == SKIP_LOG.counts.end()) it = SKIP_LOG.counts.emplace(std::string(reason), 0).first;
        // Counts are not lowered when old entries are dropped below, so they can exceed the number
        // of entries held.
        ++it->second;
        SKIP_LOG.entries.push_back(SkipEntry{std::string(lr_id),
                                             std::string(skip_log_cut_chars(label, 120)),
                                             std::string(reason), std::string(source)});
        while (SKIP_LOG.entries.size() > SkipLog::capacity) SKIP_LOG.entries.pop_front();
    }
    AppState* app = state.app();
    // Without an application state the skip stays in memory only.
    if (app == nullptr) return;
    std::vector<db::Param> params{std::string(catalog), std::string(lr_id), std::string(reason),
                                  std::string(skip_log_cut_chars(label, 200))};
    // An absent detail is bound as NULL, which keeps it distinct from an empty text.
    if (detail) params.emplace_back(std::string(skip_log_cut_chars(*detail, 300)));
    else params.emplace_back(std::nullopt);
    params.emplace_back(skip_log_now_secs());
    auto guard = app->db.writer.lock();
    (void)guard->execute("INSERT INTO analysis_skips (catalog, lr_id, reason, label, detail, "
                         "at_secs) VALUES (?,?,?,?,?,?)",
                         params);
}

void record_skip(const ServerState& state, std::string_view catalog, std::string_view lr_id,
                 std::string_view reason, std::string_view source, std::string_view label) {
    record_skip_detail(state, catalog, lr_id, reason, source, label, std::nullopt);
}

// Rows already stored in the database stay.
void clear_skip_log() {
    std::lock_guard lock(SKIP_LOG.mutex);
    SKIP_LOG.entries.clear();
    SKIP_LOG.counts.clear();
}

// Deletes the stored rows of one catalog; the counts and entries in memory are untouched.
void clear_source_skips(const ServerState& state, std::string_view catalog) {
    AppState* app = state.app();
    if (app == nullptr) return;
    auto guard = app->db.writer.lock();
    (void)guard->execute("DELETE FROM analysis_skips WHERE catalog = ?", {std::string(catalog)});
}

nlohmann::json skip_log_json() {
    std::vector<std::pair<std::string, std::uint64_t>> counts;
    std::vector<SkipEntry> recent;
    {
        std::lock_guard lock(SKIP_LOG.mutex);
        counts.assign(SKIP_LOG.counts.begin(), SKIP_LOG.counts.end());
        const std::size_t n = std::min<std::size_t>(200, SKIP_LOG.entries.size());
        // Reverse iterators put the newest entry first.
        recent.assign(SKIP_LOG.entries.rbegin(), SKIP_LOG.entries.rbegin() + std::ptrdiff_t(n));
    }
    // Highest count first; equal counts keep the order they were copied in.
    std::stable_sort(counts.begin(), counts.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::uint64_t total = 0;
    nlohmann::json count_list = nlohmann::json::array();
    for (const auto& [reason, count] : counts) {
        total += count;
        count_list.push_back({{"reason", reason}, {"count", count}});
    }
    nlohmann::json recent_list = nlohmann::json::array();
    for (const auto& e : recent) {
        recent_list.push_back(
            {{"lrId", e.lr_id}, {"reason", e.reason}, {"source", e.source}, {"label", e.label}});
    }
    return {{"total", total}, {"counts", std::move(count_list)}, {"recent", std::move(recent_list)}};
}

} // namespace server
