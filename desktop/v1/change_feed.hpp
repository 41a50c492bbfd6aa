// GET /v1/changes: pages of the change journal from a client's cursor, with an optional long
// poll that ends at the first change, at its deadline or at a journal purge past the cursor.
#pragma once

#include "desktop/server/request.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace server {

/// The longest wait a request may ask for, and the page limits.
inline constexpr std::uint64_t MAX_WAIT_SECONDS = 25;
inline constexpr std::uint64_t CHANGES_DEFAULT_LIMIT = 500;
inline constexpr std::uint64_t CHANGES_MAX_LIMIT = 1000;
/// Long polls that may wait at once: each holds one blocking thread of the server.
inline constexpr int MAX_WAITING = 4;

/// The query of one request, as read.
struct V1ChangesQuery {
    std::int64_t since = 0;
    std::uint64_t wait_seconds = 0;
    std::uint64_t limit = CHANGES_DEFAULT_LIMIT;
};

/// The waiting of one long poll: its clock and the journal's wake-ups.
class ChangeWait {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~ChangeWait() = default;
    virtual Clock::time_point now() = 0;
    /// Waits for a wake-up newer than the last one seen, or until `deadline`; true when one came.
    virtual bool wait_until(Clock::time_point deadline) = 0;
};

/// The seats of waiting long polls. Thread-safe.
class WaitSeats {
public:
    explicit WaitSeats(int seats = MAX_WAITING) : free_(seats) {}
    /// Takes a seat when one is free.
    bool try_take();
    void give_back();

private:
    std::atomic<int> free_;
};

/// The answer to `query`: the page (200), 410 "cursor_expired" or 409 "cursor_ahead". A request
/// that asks to wait while every seat is taken is answered after its first read. Never fails: a
/// failed journal read gives an empty page.
Response changes_answer(const ServerState& state, const V1ChangesQuery& query, ChangeWait& wait,
                        WaitSeats& seats);

/// GET "/v1/changes?since=&wait=&limit=": `changes_answer` on the journal's wake-ups and the
/// process's seats; 400 plain text for a query that does not read. Never fails.
Result<Response> v1_changes(ServerState& state, const Request& request);

} // namespace server
