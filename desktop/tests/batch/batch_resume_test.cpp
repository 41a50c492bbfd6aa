// The batch resume store: keys, the model-set key, begin / begin_since, settle and note_control.
#include "desktop/batch/batch_resume.hpp"

#include "desktop/tests/batch/batch_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace batch_resume_test {

using namespace server;

// Fixed start time passed to begin and begin_since, so that the thirty-day limit can be hit to the
// second.
constexpr std::int64_t kNow = 1'800'000'000;
/// Thirty days, the age past which a stored batch is not resumed.
constexpr std::int64_t kThirtyDays = 2'592'000;

// Thin wrappers around the store. Each takes the writer lock for one call and releases it on
// return, and the tests close their own guards before using them.
class ResumeStore : public ::testing::Test {
protected:
    batch_fixture::Server server;

    // Returns a value, so it can't use the fatal ASSERT macros, which need a void function. A
    // failed statement is reported and gives an empty result, and the test goes on.
    db::QueryResult sql(std::string_view text, const std::vector<db::Param>& params = {}) {
        auto guard = server.app().db.writer.lock();
        auto rows = guard->execute(text, params);
        EXPECT_TRUE(rows) << text << ": " << rows.error().message;
        return rows ? std::move(*rows) : db::QueryResult{};
    }
    // Gives -1 when there is no row or the value is null, which no real count can equal.
    std::int64_t count(std::string_view text, const std::vector<db::Param>& params = {}) {
        auto rows = sql(text, params);
        return rows.row_count() ? rows.get_int64(0, 0).value_or(-1) : -1;
    }
    // An empty optional means the batch starts afresh; a set holds the photos already done in a
    // batch that is being resumed.
    std::optional<std::set<std::string>> begin(std::string_view key, std::string_view model,
                                               std::int64_t total, std::int64_t now,
                                               const nlohmann::json& work = {{"scope", "all"}}) {
        auto guard = server.app().db.writer.lock();
        return server::begin(guard.conn(), key, "rerun", work, model, total, now);
    }
    void done(std::string_view key, std::string_view lr_id) {
        auto guard = server.app().db.writer.lock();
        server::mark_done(guard.conn(), key, lr_id);
    }
    std::string control(std::string_view key) {
        auto rows = sql("SELECT control FROM batch_resume WHERE key = ?", {key});
        return rows.row_count() ? rows.get_text(0, 0).value_or("?") : "<none>";
    }
};

TEST(ResumeKeys, AreCompactSortedJson) {
    EXPECT_EQ(server::rerun_key("all", std::nullopt, lrcat::LrSelection{{"f:2", "c:1"}}),
              R"({"catalog":null,"kind":"rerun","nodes":["c:1","f:2"],"scope":"all"})");
    // Nodes are sorted but duplicates stay, so selecting c:1 twice gives another key than
    // selecting it once.
    EXPECT_EQ(server::rerun_key("all", "Main", lrcat::LrSelection{{"c:1", "f:2", "c:1"}}),
              R"({"catalog":"Main","kind":"rerun","nodes":["c:1","c:1","f:2"],"scope":"all"})");
    // The sort is by text, not by number: "f:10" comes before "f:9".
    EXPECT_EQ(server::lrcat_key("Main", "new", lrcat::LrSelection{{"f:9", "f:10"}}),
              R"({"kind":"lrcat","name":"Main","nodes":["f:10","f:9"],"scope":"new"})");
    // The order in which albums were picked must not matter, or the same scan would not find its
    // stored row.
    EXPECT_EQ(server::lrcloud_key("Cloud", std::vector<std::string>{"b", "a"}),
              server::lrcloud_key("Cloud", std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(server::lrcloud_key("Cloud", std::nullopt),
              R"({"albums":null,"kind":"lrcloud","name":"Cloud"})");
    // An empty list and no list at all are kept apart in the key, [] against null.
    EXPECT_NE(server::lrcloud_key("Cloud", std::vector<std::string>{}),
              server::lrcloud_key("Cloud", std::nullopt));
}

TEST_F(ResumeStore, ModelKeyNamesTheLoadedModels) {
    // Detector on the left, encoder on the right, with a dash for one that is not loaded.
    EXPECT_EQ(server::model_key(server.state()), "-|-");
    server.app().detector_model.set(LoadedModel{"RTDETR", "2.1", "onnx"});
    EXPECT_EQ(server::model_key(server.state()), "RTDETR@2.1|-");
    server.app().encoder_model.set(LoadedModel{"BioCLIP", std::nullopt, "onnx"});
    // A model without a version is written with "?". The third field, "onnx", does not enter the
    // key.
    EXPECT_EQ(server::model_key(server.state()), "RTDETR@2.1|BioCLIP@?");
}

TEST_F(ResumeStore, BeginResumesWithinThirtyDaysWithTheSameModels) {
    EXPECT_FALSE(begin("k", "a|b", 5, kNow).has_value());
    done("k", "p1");
    done("k", "p2");
    {
        auto guard = server.app().db.writer.lock();
        (void)guard->execute("UPDATE batch_resume SET control = 'pause'");
    }
    // Exactly thirty days later is still within the limit. The total and the work differ from the
    // first call, to show which values a resumed row takes.
    auto resumed = begin("k", "a|b", 7, kNow + kThirtyDays, nlohmann::json{{"scope", "again"}});
    ASSERT_TRUE(resumed.has_value());
    EXPECT_EQ(*resumed, (std::set<std::string>{"p1", "p2"}));
    auto row = sql("SELECT control, total, work, updated_at FROM batch_resume WHERE key = 'k'");
    ASSERT_EQ(row.row_count(), 1u);
    // Resuming lifts the stored pause. Total, work and updated_at come from the new call, so the
    // age limit counts from here; just the marks are carried over.
    EXPECT_EQ(row.get_text(0, 0), "run");
    EXPECT_EQ(row.get_int64(0, 1), 7);
    EXPECT_EQ(row.get_text(0, 2), R"({"scope":"again"})");
    EXPECT_EQ(row.get_int64(0, 3), kNow + kThirtyDays);
}

TEST_F(ResumeStore, BeginStartsAfreshAfterAModelChangeOrThirtyDaysAndASecond) {
    struct Case {
        const char* name;
        const char* model;
        std::int64_t now;
    };
    // Each case breaks one condition: another model after 10 seconds, or the same model one second
    // past the limit.
    for (const Case& c : {Case{"model changed", "a|c", kNow + 10},
                          Case{"too old", "a|b", kNow + kThirtyDays + 1}}) {
        ASSERT_FALSE(begin("k", "a|b", 5, kNow).has_value());
        done("k", "p1");
        EXPECT_FALSE(begin("k", c.model, 5, c.now).has_value()) << c.name;
        // Starting afresh must delete the old marks, or p1 would be skipped although it has to be
        // analysed again. The row itself is written anew, so one remains.
        EXPECT_EQ(count("SELECT COUNT(*) FROM batch_resume_done WHERE key = 'k'"), 0) << c.name;
        EXPECT_EQ(count("SELECT COUNT(*) FROM batch_resume WHERE key = 'k'"), 1) << c.name;
        {
            auto guard = server.app().db.writer.lock();
            server::forget(guard.conn(), "k");
        }
    }
}

TEST_F(ResumeStore, BeginSinceKeepsTheFirstStart) {
    const nlohmann::json work{{"name", "Main"}, {"scope", "new"}};
    // Each pair holds the start time of the scan and whether an earlier one was found.
    std::pair<std::int64_t, bool> first, second, changed;
    {
        auto guard = server.app().db.writer.lock();
        first = server::begin_since(guard.conn(), "l", "lrcat", work, "a|b", kNow);
    }
    // Adds the field that a restore at start-up would have left in the work.
    sql("UPDATE batch_resume SET work = json_merge_patch(work, '{\"restored_at_done\": 4}')");
    {
        auto guard = server.app().db.writer.lock();
        second = server::begin_since(guard.conn(), "l", "lrcat", work, "a|b", kNow + 60);
    }
    EXPECT_EQ(first, std::make_pair(kNow, false));
    // Called 60 seconds later, it still returns the first start, so photos analysed in between
    // keep counting as done.
    EXPECT_EQ(second, std::make_pair(kNow, true));
    auto stored = nlohmann::json::parse(
        sql("SELECT work FROM batch_resume WHERE key = 'l'").get_text(0, 0).value_or("{}"));
    EXPECT_EQ(stored["since"], kNow);
    // The work passed in has no such field, so the stored one is carried over. Losing it would
    // defeat the check for progress between launches.
    EXPECT_EQ(stored["restored_at_done"], 4);
    {
        auto guard = server.app().db.writer.lock();
        changed = server::begin_since(guard.conn(), "l", "lrcat", work, "a|z", kNow + 90);
    }
    // With another model the start moves to the time of this call, and the old progress count goes
    // too, as it described the earlier scan.
    EXPECT_EQ(changed, std::make_pair(kNow + 90, false));
    stored = nlohmann::json::parse(
        sql("SELECT work FROM batch_resume WHERE key = 'l'").get_text(0, 0).value_or("{}"));
    EXPECT_EQ(stored["since"], kNow + 90);
    EXPECT_FALSE(stored.contains("restored_at_done"));
}

TEST_F(ResumeStore, SettleAndNoteControl) {
    ASSERT_FALSE(begin("k", "a|b", 5, kNow).has_value());
    done("k", "p1");
    // No resumable batch runs: nothing is written.
    server::note_control(server.state());
    EXPECT_EQ(control("k"), "run");
    // resume_key is what links the running batch to its row; with it set, note_control copies the
    // batch's control there.
    server.batch([](BatchState& b) {
        b.resume_key = "k";
        b.control = BatchControl::pause;
    });
    server::note_control(server.state());
    EXPECT_EQ(control("k"), "pause");

    // A batch that stops as paused stores the control it is given, here "run", over the "pause"
    // written before.
    server::settle(server.state(), "k", BatchStatus::paused, BatchControl::run);
    EXPECT_EQ(control("k"), "run");
    // Cancelling wins over the control passed in. The mark is still there, since deleting is left
    // to the next start-up.
    server::settle(server.state(), "k", BatchStatus::cancelled, BatchControl::run);
    EXPECT_EQ(control("k"), "cancel");
    EXPECT_EQ(count("SELECT COUNT(*) FROM batch_resume_done WHERE key = 'k'"), 1);
    // A finished batch has nothing to resume, so the row and its marks go at once.
    server::settle(server.state(), "k", BatchStatus::done, BatchControl::run);
    EXPECT_EQ(control("k"), "<none>");
    EXPECT_EQ(count("SELECT COUNT(*) FROM batch_resume_done WHERE key = 'k'"), 0);
}

TEST_F(ResumeStore, AnalysedSinceByCatalog) {
    // With a limit of 1000, 'a' lies exactly on it and counts, 'b' is too old, 'c' belongs to
    // another catalog, and 'd' has no analysis time and never matches.
    sql("INSERT INTO images (lr_id, catalog, analyzed_at) VALUES "
        "('a', 'Main', to_timestamp(1000)::TIMESTAMP), ('b', 'Main', to_timestamp(10)::TIMESTAMP), "
        "('c', 'Other', to_timestamp(2000)::TIMESTAMP), ('d', 'Main', NULL)");
    auto guard = server.app().db.writer.lock();
    EXPECT_EQ(server::analysed_since(guard.conn(), "Main", 1000), (std::set<std::string>{"a"}));
    // Without a catalog the filter is lifted, so 'c' joins 'a'.
    EXPECT_EQ(server::analysed_since_in(guard.conn(), std::nullopt, 1000),
              (std::set<std::string>{"a", "c"}));
}

} // namespace batch_resume_test
