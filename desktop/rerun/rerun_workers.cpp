// Re-runs: the worker threads, each keeping a few photos staged ahead of its classification and
// its final writes posted, and the count of the photos they finish.
#include "desktop/rerun/rerun.hpp"

#include "desktop/batch/batch_resume.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/rerun/rerun_steps.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/perf_metrics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace server {
namespace {

/// How many final writes a worker keeps posted before it waits for the oldest: its photos wait
/// in the writer's line together, so that the writer takes them in one hold.
constexpr std::size_t kRerunPosted = 5;

/// Waits for the oldest photo in flight, if any, and finishes it.
void rerun_settle_oldest(RerunInFlightLine& in_flight) {
    if (in_flight.empty()) return;
    RerunInFlight oldest = std::move(in_flight.front());
    in_flight.pop_front();
    oldest.then(oldest.posted.wait());
}

/// Waits for every photo in flight and finishes them in the order they were posted.
void rerun_settle(RerunInFlightLine& in_flight) {
    while (!in_flight.empty())
        rerun_settle_oldest(in_flight);
}

/// How many photos a worker keeps detected and on their way to the writer while it classifies
/// an earlier one: their replacements join the writer's groups instead of holding the worker.
constexpr std::size_t kRerunAhead = 4;

/// Every staged photo finished, then every posted write settled.
void rerun_drain(RerunRun& run, RerunLine& line) {
    while (!line.staged.empty()) {
        rerun_complete(run, line.staged.front(), line.in_flight);
        line.staged.pop_front();
    }
    rerun_settle(line.in_flight);
}

void rerun_worker(RerunRun& run) {
    AppState& app = *run.state.app();
    RerunLine line;
    for (;;) {
        BatchControl control = BatchControl::run;
        {
            std::lock_guard lock(app.work.batch_mutex);
            control =
                app.work.batch.run_id != run.run_id ? BatchControl::cancel : app.work.batch.control;
        }
        // The photos under way are finished first, whatever comes next.
        if (control != BatchControl::run) rerun_drain(run, line);
        // Cancelled, or another batch took the state (this run was superseded).
        if (control == BatchControl::cancel) return;
        if (control == BatchControl::pause) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            continue;
        }
        const std::size_t index = run.next.fetch_add(1);
        const bool more = index < run.photos.size() &&
                          rerun_stage(run, run.photos[index], line) == RerunStep::next_photo;
        if (!more) {
            rerun_drain(run, line);
            return;
        }
        while (line.staged.size() > kRerunAhead) {
            rerun_complete(run, line.staged.front(), line.in_flight);
            line.staged.pop_front();
        }
    }
}

} // namespace

void rerun_post(RerunInFlightLine& in_flight, db::PostedWrite posted,
                std::function<void(const Result<void>&)> then) {
    while (in_flight.size() >= kRerunPosted)
        rerun_settle_oldest(in_flight);
    in_flight.push_back(RerunInFlight{std::move(posted), std::move(then)});
}

void rerun_count_photo(RerunRun& run, const std::string& lr_id) {
    AppState& app = *run.state.app();
    const std::uint64_t processed = run.processed.fetch_add(1) + 1;
    app.rerun_progress.with([&](RerunProgress& p) {
        if (p.run_id != run.run_id) return;
        p.current = lr_id;
        p.done = processed;
        p.total = run.total;
        p.updated_at = unix_seconds_now();
    });
    {
        std::lock_guard lock(app.work.batch_mutex);
        if (app.work.batch.run_id == run.run_id) app.work.batch.done = processed;
    }
    perf_mark_photo_done();
}

void rerun_finish_photo(RerunRun& run, const std::string& lr_id, bool recorded,
                        RerunInFlightLine& in_flight) {
    if (!recorded || run.resume_key.empty()) {
        rerun_count_photo(run, lr_id);
        return;
    }
    db::GroupedWrite write;
    write.write = [](db::Connection&) -> Result<void> { return {}; };
    mark_done_with(write, run.resume_key, lr_id);
    rerun_post(in_flight, run.state.app()->db.writer.post_grouped(std::move(write)),
               [&run, lr_id](const Result<void>&) { rerun_count_photo(run, lr_id); });
}

void rerun_drive(const std::shared_ptr<RerunRun>& run) {
    const std::size_t workers = rerun_worker_count(run->photos.size(), run->concurrency);
    stderr_line(fmt::format("[wrenlo] rerun workers={}", workers));
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < workers; ++i)
            threads.emplace_back([run] { rerun_worker(*run); });
    }
    rerun_end(*run);
}

std::size_t rerun_worker_count(std::size_t photos, std::optional<std::uint64_t> concurrency) {
    const std::uint64_t wanted = concurrency ? std::max<std::uint64_t>(*concurrency, 1) : 3;
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max<std::size_t>(photos, 1), wanted));
}

} // namespace server
