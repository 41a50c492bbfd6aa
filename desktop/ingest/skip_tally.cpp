// Counting a run's skips and saying them in its log line.
#include "desktop/ingest/skip_tally.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace server {

// Counts skips per reason under one mutex and turns the counts into a run's log line.
// `ingested_line` locks twice, once for the total and once for the reasons, so a skip added in
// between shows only in the reasons.
void SkipTally::add(std::string_view reason) {
    std::lock_guard lock(mutex_);
    // The transparent comparator finds by string_view; a string is built only for a new reason.
    auto it = counts_.find(reason);
    if (it == counts_.end()) it = counts_.emplace(std::string(reason), 0).first;
    ++it->second;
}

std::uint64_t SkipTally::total() const {
    std::lock_guard lock(mutex_);
    std::uint64_t sum = 0;
    for (const auto& [reason, count] : counts_)
        sum += count;
    return sum;
}

std::string SkipTally::reasons() const {
    std::lock_guard lock(mutex_);
    auto words = [](std::string reason) {
        std::replace(reason.begin(), reason.end(), '_', ' ');
        return reason;
    };
    // A lone reason goes without its number, which `ingested_line` already prints as the total.
    if (counts_.size() == 1) return words(counts_.begin()->first);
    std::string out;
    for (const auto& [reason, count] : counts_) {
        if (!out.empty()) out += ", ";
        out += fmt::format("{} {}", words(reason), count);
    }
    return out;
}

std::string ingested_line(std::uint64_t ingested, const SkipTally& skips) {
    const std::uint64_t skipped = skips.total();
    if (skipped == 0) return fmt::format("{} ingested", ingested);
    return fmt::format("{} ingested, {} skipped: {}", ingested, skipped, skips.reasons());
}

} // namespace server
