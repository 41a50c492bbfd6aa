// Streamed reading of a large query: the calling thread fetches result chunks and hands them
// through a bounded channel to worker threads, each filling a part of its own.
#pragma once

#include "core/common/result.hpp"
#include "core/db/chunk_stream.hpp"
#include "core/db/duckdb_connection.hpp"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace server::home_index {

/// A prepared statement ready to stream, with its result's column types.
struct StreamedStatement {
    db::Statement statement;
    std::vector<db::ColumnType> schema;
};

/// Prepares `sql` for streaming after probing its schema with "LIMIT 0"; the database error of
/// the first step that failed.
Result<StreamedStatement> prepare_streamed(db::Connection& conn, std::string_view sql);

/// Writes one log line with the number and first ids of the detections (alias d) that the
/// condition `readable` leaves out of the snapshot `snapshot`; nothing when there are none or
/// the count fails.
void log_unreadable_detections(db::Connection& conn, std::string_view snapshot,
                               std::string_view readable);

/// Workers for one stream: the available parallelism, at most 8; 4 when unknown.
std::size_t stream_worker_count();

/// Readers of cells in the forms the decoders accept.
struct C {
    /// DOUBLE as is, FLOAT widened; nothing for NULL or another type.
    static std::optional<double> f64(const db::ColumnView& column, std::size_t row);
    /// The first eight elements of a list-of-text cell, each empty when missing or NULL.
    static std::array<std::optional<std::string_view>, 8> list_strs(const db::ColumnView& column,
                                                                    std::size_t row);
};

/// Runs `threads` workers over the chunks of `stream`: each starts from `make_part()` and
/// applies `consume(part, chunk)` (giving Result<void>) to every chunk it receives; returns the
/// parts in start order. A failing fetch or worker stops the reading and its error is returned;
/// an exception in a worker is thrown again here once every worker has been joined.
template <class Part, class MakePart, class Consume>
Result<std::vector<Part>> par_consume(std::size_t threads, db::ChunkStream& stream,
                                      MakePart make_part, Consume consume) {
    if (threads == 0) threads = 1;
    struct Channel {
        std::mutex mutex;
        std::condition_variable not_empty;
        std::condition_variable not_full;
        std::deque<db::Chunk> queue;
        bool closed = false;
        bool failed = false;
        std::optional<Error> error;
        std::exception_ptr thrown;
    } ch;
    const std::size_t capacity = 2 * threads;
    std::vector<Part> parts(threads);
    std::vector<std::thread> workers;
    workers.reserve(threads);
    auto fail_with = [&ch](std::optional<Error> error, std::exception_ptr thrown) {
        std::lock_guard lock(ch.mutex);
        if (!ch.failed) {
            ch.failed = true;
            ch.error = std::move(error);
            ch.thrown = thrown;
        }
        ch.not_full.notify_all();
        ch.not_empty.notify_all();
    };
    for (std::size_t w = 0; w < threads; ++w) {
        workers.emplace_back([&, w] {
            try {
                Part part = make_part();
                for (;;) {
                    std::optional<db::Chunk> chunk;
                    {
                        std::unique_lock lock(ch.mutex);
                        ch.not_empty.wait(lock, [&] {
                            return !ch.queue.empty() || ch.closed || ch.failed;
                        });
                        if (ch.failed) return;
                        if (ch.queue.empty()) break; // closed and drained
                        chunk.emplace(std::move(ch.queue.front()));
                        ch.queue.pop_front();
                        ch.not_full.notify_one();
                    }
                    Result<void> done = consume(part, *chunk);
                    if (!done) {
                        fail_with(done.error(), nullptr);
                        return;
                    }
                }
                parts[w] = std::move(part);
            } catch (...) {
                fail_with(std::nullopt, std::current_exception());
            }
        });
    }
    for (;;) {
        auto next = stream.next();
        if (!next) {
            fail_with(next.error(), nullptr);
            break;
        }
        if (!*next) break;
        std::unique_lock lock(ch.mutex);
        ch.not_full.wait(lock, [&] { return ch.queue.size() < capacity || ch.failed; });
        if (ch.failed) break; // nobody drains the channel any more
        ch.queue.push_back(std::move(**next));
        ch.not_empty.notify_one();
    }
    {
        std::lock_guard lock(ch.mutex);
        ch.closed = true;
        ch.not_empty.notify_all();
    }
    for (auto& worker : workers) worker.join();
    if (ch.thrown) std::rethrow_exception(ch.thrown);
    if (ch.failed) return std::unexpected(*ch.error);
    return parts;
}

} // namespace server::home_index
