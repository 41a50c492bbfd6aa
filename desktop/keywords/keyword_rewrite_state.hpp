// The shared state of the keyword rewrite job: its status (the page polls it), the photos whose
// Lightroom action is awaited, the cancel flag, and the clock the job runs on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace server {

/// The job's status; also the snapshot the status route answers.
struct RewriteStatus {
    std::optional<std::string> catalog;
    std::uint64_t total = 0;
    /// Always written + pending + skipped + failed.
    std::uint64_t done = 0;
    std::uint64_t written = 0;
    std::uint64_t pending = 0;
    std::uint64_t skipped = 0;
    /// The skipped photos by reason ("jpeg_off", "psd_off", "lr_sidecar_off", "no_file",
    /// "not_writable", "nothing_to_write"), so that a skip says why.
    std::map<std::string, std::uint64_t> skipped_because;
    std::uint64_t failed = 0;
    bool running = false;
    bool include_unsent = false;
    bool cancelled = false;
    bool finished = false;
};

/// The job's clock, pause and thread start; the wall clock, a real sleep and a detached
/// `std::thread` where empty. Tests replace them to run the wait loop on a clock of their own.
struct RewriteTiming {
    /// Milliseconds since 1970.
    std::function<std::int64_t()> now_ms;
    std::function<void(std::chrono::milliseconds)> sleep;
    /// Starts `body` on a thread of its own; false when no thread could be started.
    std::function<bool(std::function<void()> body)> spawn;
};

/// One per server, created empty with the state. The status and waiting locks are never held
/// together.
struct RewriteState {
    std::mutex status_mutex;
    RewriteStatus status;

    /// Photos whose rewrite_keywords action was queued and whose fate is not known yet.
    std::mutex waiting_mutex;
    std::set<std::string, std::less<>> waiting;

    /// Set by the cancel route, cleared by the next start.
    std::atomic<bool> cancel{false};

    std::mutex timing_mutex;
    RewriteTiming timing;
};

} // namespace server
