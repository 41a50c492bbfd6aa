// The register of the jobs working for a source and of the sources being removed.
#include "desktop/batch/source_jobs.hpp"

namespace server {
namespace {

/// One less of `key` in `counts`, the entry dropped at 0.
void count_down(std::map<std::string, std::size_t, std::less<>>& counts, const std::string& key) {
    auto at = counts.find(key);
    if (at == counts.end()) return;
    // Stored counts stay at 1 or more, so finding a key means the source is in use: 2 becomes 1
    // and stays, 1 becomes 0 and goes.
    if (--at->second == 0) counts.erase(at);
}

} // namespace

std::optional<SourceJobs::Claim> SourceJobs::enter(std::string_view source) {
    std::lock_guard lock(mutex_);
    // Checked under the same lock that counts the job, so a removal either sees the job or keeps
    // it out.
    if (removing_.contains(source)) return std::nullopt;
    auto at = working_.find(source);
    if (at == working_.end()) at = working_.emplace(std::string(source), 0).first;
    ++at->second;
    return Claim(*this, std::string(source));
}

SourceJobs::Removal SourceJobs::mark_removed(std::string_view source) {
    std::lock_guard lock(mutex_);
    auto at = removing_.find(source);
    if (at == removing_.end()) at = removing_.emplace(std::string(source), 0).first;
    // Counted, so overlapping removals keep jobs out until the last mark drops.
    ++at->second;
    return Removal(*this, std::string(source));
}

void SourceJobs::wait_until_idle(std::string_view source) {
    std::unique_lock lock(mutex_);
    // Jobs of other sources wake this too, hence the condition. Mark the source first, or new jobs
    // may still enter afterwards.
    idle_.wait(lock, [&] { return !working_.contains(source); });
}

bool SourceJobs::busy(std::string_view source) {
    std::lock_guard lock(mutex_);
    return working_.contains(source);
}

void SourceJobs::leave(const std::string& source) {
    {
        std::lock_guard lock(mutex_);
        count_down(working_, source);
    }
    idle_.notify_all();
}

void SourceJobs::unmark(const std::string& source) {
    std::lock_guard lock(mutex_);
    count_down(removing_, source);
}

} // namespace server
