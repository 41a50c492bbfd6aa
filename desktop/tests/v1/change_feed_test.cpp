// The partner change feed: pages from a cursor, long polls driven by a scripted clock and
// wake-ups, cursor refusals and the bound on waiting requests.
#include "desktop/v1/change_feed.hpp"

#include "core/database/database_migrations.hpp"
#include "desktop/tests/v1/partner_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <future>

namespace change_feed_test {

using json = nlohmann::json;
using partner_tests::Partner;
using server::ChangeWait;

/// A test clock that jumps to each deadline unless the script answers a wake-up first.
struct ScriptedWait final : ChangeWait {
    Clock::time_point start{std::chrono::hours(1)};
    Clock::time_point clock = start;
    std::vector<std::chrono::seconds> deadlines;
    /// Runs at each wait; true stands for a wake-up (the clock stays), false for the deadline.
    std::function<bool(int wait_number)> on_wait;

    Clock::time_point now() override { return clock; }
    bool wait_until(Clock::time_point deadline) override {
        deadlines.push_back(std::chrono::duration_cast<std::chrono::seconds>(deadline - start));
        if (on_wait && on_wait(static_cast<int>(deadlines.size()))) return true;
        clock = deadline;
        return false;
    }
};

json page(Partner& partner, server::V1ChangesQuery query, ScriptedWait& wait,
          server::WaitSeats* seats = nullptr, int status = 200) {
    server::WaitSeats own;
    auto answer = server::changes_answer(partner.state(), query, wait, seats ? *seats : own);
    EXPECT_EQ(answer.status, status) << answer.body;
    return json::parse(answer.body, nullptr, false);
}

void add_changes(Partner& partner, int count) {
    partner.sql("INSERT INTO changes (kind) SELECT 'reset' FROM range(" + std::to_string(count) +
                ")");
}

void purge_through(Partner& partner, std::int64_t seq) {
    partner.sql("DELETE FROM changes WHERE seq <= ?", {seq});
    auto guard = partner.app().db.writer.lock();
    ASSERT_TRUE(
        database_migrations::set_setting(guard.conn(), "changes_purged_upto", std::to_string(seq)));
}

TEST(ChangeFeed, EmptyJournalAndPlainPages) {
    Partner partner;
    const std::string id = partner.get_json("/v1/health")["installId"];
    EXPECT_EQ(partner.get("/v1/changes").body,
              R"({"changes":[],"head":0,"installId":")" + id + R"(","more":false,"next":0})");

    add_changes(partner, 1001);
    struct Case {
        std::uint64_t limit;
        std::size_t size;
        std::int64_t next;
        bool more;
    };
    static const Case cases[] = {
        {0, 1, 1, true}, {5000, 1000, 1000, true}, {2000, 1000, 1000, true}};
    for (const Case& c : cases) {
        ScriptedWait wait;
        const json got = page(partner, {.since = 0, .wait_seconds = 0, .limit = c.limit}, wait);
        EXPECT_EQ(got["changes"].size(), c.size) << c.limit;
        EXPECT_EQ(got["next"], c.next) << c.limit;
        EXPECT_EQ(got["more"], c.more) << c.limit;
        EXPECT_EQ(got["head"], 1001) << c.limit;
    }
    ScriptedWait wait;
    const json last = page(partner, {.since = 1000, .wait_seconds = 0, .limit = 500}, wait);
    EXPECT_EQ(last["changes"][0]["seq"], 1001);
    EXPECT_EQ(last["changes"][0]["kind"], "reset");
    EXPECT_EQ(last["more"], false);
    EXPECT_TRUE(wait.deadlines.empty());
}

TEST(ChangeFeed, LongPollEndsAtItsDeadlineOrAtTheFirstChange) {
    Partner partner;
    partner.sql("INSERT INTO images (lr_id) VALUES ('p:1')");
    const std::int64_t head = partner.journal_change("p:1");
    ASSERT_GT(head, 0);

    // No write: the answer comes at the deadline, empty, with the cursor unchanged.
    ScriptedWait idle;
    json got = page(partner, {.since = head, .wait_seconds = 2}, idle);
    EXPECT_EQ(got["changes"], json::array());
    EXPECT_EQ(got["next"], head);
    EXPECT_EQ(got["more"], false);
    EXPECT_EQ(idle.deadlines, (std::vector<std::chrono::seconds>{std::chrono::seconds(2)}));
    EXPECT_EQ(idle.clock - idle.start, std::chrono::seconds(2));

    // Asked for 600 s, waits 25 s at most; a wake-up without a new row waits on to the same
    // deadline.
    ScriptedWait capped;
    capped.on_wait = [](int n) { return n == 1; };
    got = page(partner, {.since = head, .wait_seconds = 600}, capped);
    EXPECT_EQ(got["changes"], json::array());
    EXPECT_EQ(capped.deadlines, (std::vector<std::chrono::seconds>{std::chrono::seconds(25),
                                                                   std::chrono::seconds(25)}));

    // A write during the wait ends it at once with that change.
    ScriptedWait woken;
    std::int64_t written = 0;
    woken.on_wait = [&](int) {
        written = partner.journal_change("p:1");
        return true;
    };
    got = page(partner, {.since = head, .wait_seconds = 10}, woken);
    ASSERT_EQ(got["changes"].size(), 1u);
    EXPECT_EQ(got["changes"][0]["seq"], written);
    EXPECT_EQ(got["changes"][0]["photoId"], "p:1");
    EXPECT_EQ(got["next"], written);
    EXPECT_EQ(woken.clock, woken.start);
}

TEST(ChangeFeed, RefusesCursorsOutsideTheJournal) {
    Partner partner;
    add_changes(partner, 6);
    ScriptedWait wait;
    json got = page(partner, {.since = 7, .wait_seconds = 5}, wait, nullptr, 409);
    EXPECT_EQ(got["error"]["code"], "cursor_ahead");
    EXPECT_EQ(got["error"]["details"], (json{{"head", 6}}));
    EXPECT_TRUE(wait.deadlines.empty());

    got = page(partner, {.since = -1}, wait, nullptr, 410);
    EXPECT_EQ(got["error"]["details"], (json{{"head", 6}, {"purgedUpTo", 0}}));

    // A purge past the cursor during the wait ends the poll with 410.
    ScriptedWait purged;
    purged.on_wait = [&](int) {
        add_changes(partner, 1);
        purge_through(partner, 7);
        return true;
    };
    got = page(partner, {.since = 6, .wait_seconds = 5}, purged, nullptr, 410);
    EXPECT_EQ(got["error"]["code"], "cursor_expired");
    EXPECT_EQ(got["error"]["details"], (json{{"head", 7}, {"purgedUpTo", 7}}));
    EXPECT_EQ(got["error"]["message"], "rows after this cursor were purged; resynchronise with GET "
                                       "/v1/photos?catalog=&rev_after=");
}

TEST(ChangeFeed, AnUnreadableJournalIsAnError) {
    Partner partner;
    add_changes(partner, 3);
    partner.sql("ALTER TABLE changes RENAME TO changes_hidden");
    ScriptedWait wait;
    const json got = page(partner, {.since = 2, .wait_seconds = 5}, wait, nullptr, 500);
    partner.sql("ALTER TABLE changes_hidden RENAME TO changes");
    EXPECT_EQ(got["error"]["code"], "internal");
    EXPECT_EQ(got["error"]["message"], "the change journal could not be read");
    EXPECT_TRUE(wait.deadlines.empty());
}

TEST(ChangeFeed, AFifthWaitingRequestIsAnsweredAtOnce) {
    Partner partner;
    server::WaitSeats seats;
    for (int i = 0; i < server::MAX_WAITING; ++i)
        ASSERT_TRUE(seats.try_take());
    ScriptedWait fifth;
    const json got = page(partner, {.since = 0, .wait_seconds = 20}, fifth, &seats);
    EXPECT_EQ(got["changes"], json::array());
    EXPECT_TRUE(fifth.deadlines.empty());
    // A seat given back lets the next one wait again.
    seats.give_back();
    ScriptedWait next;
    page(partner, {.since = 0, .wait_seconds = 1}, next, &seats);
    EXPECT_EQ(next.deadlines.size(), 1u);
    // Its seat came back when it ended: one free, then none.
    EXPECT_TRUE(seats.try_take());
    EXPECT_FALSE(seats.try_take());
}

TEST(ChangeFeed, QueryThatDoesNotReadIsAPlainTextRefusal) {
    Partner partner;
    for (const char* query : {"wait=-1", "limit=-1", "wait=soon", "since=1&since=2", "since=1.5"}) {
        auto answer = partner.get(std::string("/v1/changes?") + query);
        EXPECT_EQ(answer.status, 400) << query;
        EXPECT_TRUE(answer.body.starts_with("Failed to deserialize query string"))
            << query << answer.body;
    }
}

TEST(ChangeFeed, TheJournalsWakeUpEndsARealWait) {
    Partner partner;
    partner.sql("INSERT INTO images (lr_id) VALUES ('p:1')");
    const std::int64_t head = partner.journal_change("p:1");
    auto waiting = std::async(std::launch::async, [&] {
        return partner.get("/v1/changes?wait=25&since=" + std::to_string(head));
    });
    // Whether it lands before the first read or during the wait, the page holds this change.
    const std::int64_t written = partner.journal_change("p:1");
    const json got = json::parse(waiting.get().body);
    ASSERT_EQ(got["changes"].size(), 1u);
    EXPECT_EQ(got["next"], written);
}

} // namespace change_feed_test
