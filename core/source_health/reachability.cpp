// Probes run on detached threads and never under the cache lock; each refresh waits on its own
// completion counter, so two refreshes never wait on each other's probes.
#include "core/source_health/reachability.hpp"

#include <condition_variable>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <sys/stat.h>

namespace source_health {

/// One refresh's completion channel: probes add one each; the refresh waits for its count.
struct Reachability::Completion {
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t finished = 0;
};

Reachability::Reachability() : probe_(&Reachability::default_probe) {}

std::shared_ptr<Reachability> Reachability::with_probe(Probe probe, Clock::duration fresh_for,
                                                       Clock::duration slow_after, Now now) {
    auto out = std::make_shared<Reachability>();
    out->probe_ = std::move(probe);
    out->fresh_for_ = fresh_for;
    out->slow_after_ = slow_after;
    out->now_ = std::move(now);
    return out;
}

bool Reachability::default_probe(const std::filesystem::path& path) {
    struct ::stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

Reachability::Clock::time_point Reachability::now() const {
    return now_ ? now_() : Clock::now();
}

void Reachability::run_probe(std::shared_ptr<Reachability> cache, std::filesystem::path path,
                             std::shared_ptr<Completion> done) {
    const auto started = cache->now();
    const bool verdict = cache->probe_ ? cache->probe_(path) : false;
    {
        std::lock_guard lock(cache->mutex_);
        Entry& entry = cache->entries_[path];
        entry.verdict = verdict;
        entry.probing_since.reset();
        const auto ended = cache->now();
        // A slow answer is not trusted for long: the next refresh probes again.
        entry.fresh_until = ended - started < cache->slow_after_ ? ended + cache->fresh_for_ : ended;
    }
    {
        std::lock_guard lock(done->mutex);
        ++done->finished;
    }
    done->cv.notify_all();
}

void Reachability::refresh(const std::shared_ptr<Reachability>& cache,
                           const std::vector<std::filesystem::path>& paths,
                           std::chrono::milliseconds wait) {
    if (!cache) return;
    const auto deadline = Clock::now() + wait;
    auto done = std::make_shared<Completion>();
    std::size_t started = 0;
    {
        std::lock_guard lock(cache->mutex_);
        const auto now = cache->now();
        for (const auto& path : paths) {
            auto it = cache->entries_.find(path);
            if (it != cache->entries_.end() &&
                (it->second.probing_since || now < it->second.fresh_until))
                continue;
            try {
                std::thread probe_thread([cache, path, done] {
                    ::pthread_setname_np(::pthread_self(), "wrenlo-reach");
                    run_probe(cache, path, done);
                });
                probe_thread.detach();
            } catch (const std::system_error&) {
                continue; // no thread: the path stays unprobed
            }
            // The thread blocks on this lock before it records, so the entry exists first.
            if (it == cache->entries_.end())
                it = cache->entries_.emplace(path, Entry{true, now, std::nullopt}).first;
            it->second.probing_since = now;
            ++started;
        }
    }
    if (started == 0) return;
    std::unique_lock lock(done->mutex);
    done->cv.wait_until(lock, deadline, [&] { return done->finished >= started; });
}

bool Reachability::reachable(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(path);
    if (it == entries_.end()) return true;
    const Entry& entry = it->second;
    if (!entry.probing_since) return entry.verdict;
    return now() - *entry.probing_since < slow_after_ ? entry.verdict : false;
}

void Reachability::record(const std::filesystem::path& path, bool verdict) {
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[path];
    entry.verdict = verdict;
    entry.fresh_until = now() + fresh_for_;
}

} // namespace source_health
