// The chunks of a large list result worked on a few threads at once and handed back in their
// order: what the list forms share when one thread alone would leave most of a request's time
// to a single core.
#pragma once

#include "core/common/result.hpp"
#include "core/db/chunk_stream.hpp"
#include "core/platform/processors.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace server {

/// The rows from which a result is written on more than one thread: two chunks and more.
constexpr std::size_t MANY_ROWS = 2 * 2048;

/// How many threads write a result of `rows` rows (nothing when unknown): one for a page or a
/// small list, else half the cores, at most 8.
inline std::size_t chunk_worker_count(std::optional<std::size_t> rows) {
    if (!rows || *rows < MANY_ROWS) return 1;
    const std::size_t cores = std::max(1u, platform::usable_processors().value_or(1));
    return std::clamp<std::size_t>(cores / 2, 1, 8);
}

/// Fetches the chunks of `stream` on the calling thread (starting with `first`, when not null) and
/// works them on `workers` threads: `make(chunk, worker)` turns a chunk into a part, in any
/// order and at the same time as other chunks; `place(part)` then sees the parts one at a time
/// in the chunks' order (under a lock, on the thread that made the part) and returns false to
/// stop the work; `after(part, worker)` finishes a placed part on its thread, outside the lock.
/// `worker` (0 .. workers-1) names the thread, for buffers a thread keeps from chunk to chunk.
/// With one worker the calling thread does it all. Fails with the stream's error when fetching
/// fails; an exception thrown by the callbacks is thrown again on the calling thread once every
/// worker stopped.
template <class Make, class Place, class After>
Result<void> work_chunks_in_order(db::ChunkStream& stream, db::Chunk* first,
                                  std::size_t workers, Make&& make, Place&& place, After&& after) {
    using Part = decltype(make(std::declval<const db::Chunk&>(), std::size_t{}));
    if (workers <= 1) {
        // One worker: the calling thread does it all.
        auto one = [&](const db::Chunk& chunk) {
            Part part = make(chunk, 0);
            if (!place(part)) return false;
            after(part, 0);
            return true;
        };
        if (first && !one(*first)) return {};
        for (;;) {
            auto next = stream.next();
            if (!next) return std::unexpected(next.error());
            if (!*next || !one(**next)) return {};
        }
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::size_t, db::Chunk>> waiting; // fetched, not yet taken
    bool fetched_all = false;
    bool stop = false;
    std::size_t turn = 0; // the next chunk to place
    std::exception_ptr thrown;
    const std::size_t most_waiting = 2 * workers;

    auto work = [&](std::size_t worker) {
        try {
            for (;;) {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || fetched_all || !waiting.empty(); });
                if (stop || waiting.empty()) return;
                auto [number, chunk] = std::move(waiting.front());
                waiting.pop_front();
                changed.notify_all();
                lock.unlock();
                Part part = make(chunk, worker);
                chunk = db::Chunk();
                lock.lock();
                changed.wait(lock, [&] { return stop || turn == number; });
                if (stop) return;
                const bool go_on = place(part);
                ++turn;
                if (!go_on) stop = true;
                changed.notify_all();
                lock.unlock();
                if (go_on) after(part, worker);
            }
        } catch (...) {
            std::lock_guard lock(mutex);
            if (!thrown) thrown = std::current_exception();
            stop = true;
            changed.notify_all();
        }
    };

    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w)
        threads.emplace_back(work, w);
    Result<void> fetched;
    std::size_t number = 0;
    auto hand_out = [&](db::Chunk chunk) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || waiting.size() < most_waiting; });
        if (stop) return false;
        waiting.emplace_back(number++, std::move(chunk));
        changed.notify_all();
        return true;
    };
    bool going = !first || hand_out(std::move(*first));
    while (going) {
        auto chunk = stream.next();
        if (!chunk) {
            fetched = std::unexpected(chunk.error());
            break;
        }
        if (!*chunk) break;
        going = hand_out(std::move(**chunk));
    }
    {
        std::lock_guard lock(mutex);
        fetched_all = true;
        if (!fetched) stop = true;
        changed.notify_all();
    }
    for (std::thread& t : threads)
        t.join();
    if (thrown) std::rethrow_exception(thrown);
    return fetched;
}

} // namespace server
