// Photos a run passed over, counted by reason, for the batch's `skipped` and the run's log line.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace server {

/// Skips of one run by reason; any thread may add.
class SkipTally {
public:
    void add(std::string_view reason);
    std::uint64_t total() const;
    /// "too small" for one reason, else "too small 4, blank frame 2" (reasons in name order,
    /// "_" read as a blank); empty without skips.
    std::string reasons() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::uint64_t, std::less<>> counts_;
};

/// "7 ingested" without skips, else "1 ingested, 6 skipped: too small".
std::string ingested_line(std::uint64_t ingested, const SkipTally& skips);

} // namespace server
