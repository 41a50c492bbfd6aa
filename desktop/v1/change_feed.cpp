// GET /v1/changes?since=&wait=&limit= -> 200 {"changes":[{"at","catalog","kind","payload",
// "photoId","rev","seq"}],"head":int,"installId":text,"more":bool,"next":int}
// | 409 "cursor_ahead" {"head"} | 410 "cursor_expired" {"head","purgedUpTo"}
// | 500 "internal" when the journal cannot be read
#include "desktop/v1/change_feed.hpp"

#include "core/journal/journal.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/install_id.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/v1/api_error.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <vector>

namespace server {

namespace {

struct ReadStep {
    std::vector<journal::Change> changes;
    std::int64_t head = 0;
};

/// One read of the journal on a read connection held for this step alone; the refusal when the
/// cursor lies below the purge mark or above the head.
std::expected<ReadStep, Response> read_step(AppState& app, std::int64_t since, std::int64_t limit) {
    auto reader = app.db.read_pool.lock();
    const std::int64_t purged = journal::purged_upto(reader.conn());
    const auto journal_head = journal::head(reader.conn());
    if (!journal_head) return std::unexpected(journal_unreadable(journal_head.error()));
    const std::int64_t head = *journal_head;
    if (since < purged) {
        return std::unexpected(
            api_error_details(410, "cursor_expired",
                              "rows after this cursor were purged; resynchronise with GET "
                              "/v1/photos?catalog=&rev_after=",
                              {{"head", head}, {"purgedUpTo", purged}}));
    }
    if (since > head) {
        return std::unexpected(api_error_details(
            409, "cursor_ahead",
            "this cursor is ahead of the journal: it belongs to another installation or a "
            "restored database",
            {{"head", head}}));
    }
    return ReadStep{journal::read_since(reader.conn(), since, limit), head};
}

/// The journal's own wake-up channel, subscribed at construction (before the first read, so
/// that a change committed between the read and the wait still ends the wait).
class JournalWait final : public ChangeWait {
public:
    Clock::time_point now() override { return Clock::now(); }
    bool wait_until(Clock::time_point deadline) override {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now());
        if (left.count() <= 0) return false;
        return subscription_.wait_for(left);
    }

private:
    journal::Subscription subscription_ = journal::subscribe();
};

class Seat {
public:
    explicit Seat(WaitSeats& seats) : seats_(seats), held_(seats.try_take()) {}
    ~Seat() {
        if (held_) seats_.give_back();
    }
    Seat(const Seat&) = delete;
    Seat& operator=(const Seat&) = delete;
    bool held() const { return held_; }

private:
    WaitSeats& seats_;
    bool held_;
};

} // namespace

bool WaitSeats::try_take() {
    int free = free_.load();
    while (free > 0)
        if (free_.compare_exchange_weak(free, free - 1)) return true;
    return false;
}

void WaitSeats::give_back() {
    free_.fetch_add(1);
}

Response changes_answer(const ServerState& state, const V1ChangesQuery& query, ChangeWait& wait,
                        WaitSeats& seats) {
    AppState* app = state.app();
    if (app == nullptr) return database_not_open();
    const auto limit =
        static_cast<std::int64_t>(std::clamp<std::uint64_t>(query.limit, 1, CHANGES_MAX_LIMIT));
    const auto wait_for = std::chrono::seconds(std::min(query.wait_seconds, MAX_WAIT_SECONDS));

    auto step = read_step(*app, query.since, limit);
    if (!step) return std::move(step.error());
    if (step->changes.empty() && wait_for.count() > 0) {
        Seat seat(seats);
        if (seat.held()) {
            const auto deadline = wait.now() + wait_for;
            while (step->changes.empty() && wait.now() < deadline) {
                if (!wait.wait_until(deadline)) break;
                step = read_step(*app, query.since, limit);
                if (!step) return std::move(step.error());
            }
        }
    }

    const std::int64_t next = step->changes.empty() ? query.since : step->changes.back().seq;
    nlohmann::json page = nlohmann::json::object();
    nlohmann::json list = nlohmann::json::array();
    for (const auto& change : step->changes)
        list.push_back(journal::to_json(change));
    page["changes"] = std::move(list);
    page["head"] = step->head;
    page["installId"] = install_id_of(state);
    page["more"] = next < step->head;
    page["next"] = next;
    return Response::json(200, page.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Result<Response> v1_changes(ServerState& state, const Request& request) {
    auto fields = QueryFields::parse(request.query);
    V1ChangesQuery query;
    query.since = fields.int64("since").value_or(0);
    query.wait_seconds = fields.uint64("wait").value_or(0);
    query.limit = fields.uint64("limit").value_or(CHANGES_DEFAULT_LIMIT);
    if (auto read = fields.finish(); !read) return read.error().response();
    static WaitSeats seats;
    JournalWait wait;
    return changes_answer(state, query, wait, seats);
}

} // namespace server
