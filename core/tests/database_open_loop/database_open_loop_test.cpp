// The start-up open loop with scripted answers: success recorded, another folder, retry,
// quit and no answer, the pending restore applied before the open.
#include "core/database/database_open_loop.hpp"
#include "core/tests/support/wait.hpp"

#include "core/database/database.hpp"
#include "core/tests/db/db_test_support.hpp"
#include "core/tests/support/migrated_template.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <thread>

namespace {

using database::StoreAnswer;
using testing_support::TempDir;

// Answers from a script, and a record of every call.
struct ScriptedQuestions : database::StartupQuestions {
    std::deque<StoreAnswer> answers;
    std::vector<std::string> calls;
    StoreAnswer ask_where_to_store(const std::filesystem::path& folder, std::string_view) override {
        calls.push_back("ask " + folder.filename().string());
        if (answers.empty()) return {};
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    void other_instance(std::string_view detail) override {
        calls.push_back(database::err_is_lock_conflict(detail) ? "other (lock text)" : "other");
    }
    void record_success(const std::filesystem::path& dir) override {
        calls.push_back("success " + dir.filename().string());
    }
};

TEST(OpenLoop, AnswersDecideWhereTheDatabaseOpensOrHowTheStartEnds) {
    struct Case {
        const char* name;
        std::vector<StoreAnswer::Kind> answers; // for the folder "missing", in order
        std::optional<int> end;                 // the exit code, or nothing when it opened
        std::vector<std::string> calls;
        bool good_has_database = false; // the folder answered holds a migrated database already
    };
    using K = StoreAnswer::Kind;
    static const Case cases[] = {
        {"another folder", {K::folder}, std::nullopt, {"ask missing", "success good"}},
        {"retry then another folder",
         {K::retry, K::folder},
         std::nullopt,
         {"ask missing", "ask missing", "success good"},
         true},
        {"quit", {K::quit}, 0, {"ask missing"}},
        {"no answer", {K::no_answer}, 1, {"ask missing"}},
    };
    for (const auto& c : cases) {
        db_test::LogCapture log;
        TempDir dir;
        std::filesystem::create_directories(dir / "good");
        if (c.good_has_database) {
            const auto source = testing_support::migrated_template();
            ASSERT_FALSE(source.empty());
            std::filesystem::copy_file(source, dir / "good" / "wrenlo.duckdb");
        }
        ScriptedQuestions questions;
        for (auto kind : c.answers)
            questions.answers.push_back({kind, kind == K::folder ? dir / "good" : ""});

        auto outcome = database::open_loop(dir / "missing", questions);

        EXPECT_EQ(questions.calls, c.calls) << c.name;
        if (c.end) {
            ASSERT_TRUE(std::holds_alternative<database::EndStart>(outcome)) << c.name;
            EXPECT_EQ(std::get<database::EndStart>(outcome).exit_code, *c.end) << c.name;
        } else {
            ASSERT_TRUE(std::holds_alternative<database::OpenedDatabase>(outcome)) << c.name;
            auto& opened = std::get<database::OpenedDatabase>(outcome);
            EXPECT_EQ(opened.data_dir, dir / "good") << c.name;
            EXPECT_TRUE(opened.conn.query("SELECT count(*) FROM images")) << c.name;
        }
        EXPECT_NE(log.text().find("[wrenlo] [data-dir] cannot create or open the database in " +
                                  (dir / "missing").string() + " ("),
                  std::string::npos)
            << c.name;
    }
}

TEST(OpenLoop, FirstOpenSucceedsWithoutAQuestionAndAppliesAStagedRestore) {
    TempDir dir;
    {
        auto made =
            database::open(dir / "backup-source.duckdb", testing_support::small_db_config());
        ASSERT_TRUE(made) << made.error().message;
        ASSERT_TRUE(made->exec(
            "INSERT INTO settings (key, value) VALUES ('from_backup', '1'); CHECKPOINT"));
    }
    std::filesystem::rename(dir / "backup-source.duckdb", dir / "wrenlo.duckdb.restore-pending");
    ScriptedQuestions questions;
    auto outcome = database::open_loop(dir.path(), questions);
    ASSERT_TRUE(std::holds_alternative<database::OpenedDatabase>(outcome));
    auto& opened = std::get<database::OpenedDatabase>(outcome);
    EXPECT_EQ(
        db_test::count(opened.conn, "SELECT count(*) FROM settings WHERE key = 'from_backup'"), 1);
    EXPECT_EQ(questions.calls,
              std::vector<std::string>{"success " + dir.path().filename().string()});
}

TEST(OpenLoop, NoDisplayGivesNoAnswer) {
    db_test::LogCapture log;
    TempDir dir;
    database::NoDisplayQuestions questions;
    auto outcome = database::open_loop(dir / "missing", questions);
    ASSERT_TRUE(std::holds_alternative<database::EndStart>(outcome));
    EXPECT_EQ(std::get<database::EndStart>(outcome).exit_code, 1);
}

// Runs only as the second process of the next test: holds the database until told to let go.
TEST(OpenLoopHolder, HoldsTheDatabase) {
    const char* path = std::getenv("WRENLO_TEST_HOLD_DB");
    const char* ready = std::getenv("WRENLO_TEST_HOLD_READY");
    if (!path || !ready) GTEST_SKIP() << "runs as the holder of AnotherInstanceEndsTheStart";
    auto conn = database::open(path, testing_support::small_db_config());
    ASSERT_TRUE(conn) << conn.error().message;
    testing_support::write_file(ready, "1");
    testing_support::wait_until([&] { return !std::filesystem::exists(ready); },
                                std::chrono::seconds(60));
}

TEST(OpenLoop, AnotherInstanceEndsTheStartWithoutAQuestion) {
    db_test::LogCapture log;
    TempDir dir;
    const auto ready = dir / "holder-ready";
    std::thread holder([&] {
        testing_support::run_command(
            "WRENLO_TEST_HOLD_DB='" + (dir / "wrenlo.duckdb").string() +
            "' WRENLO_TEST_HOLD_READY='" + ready.string() + "' /proc/" +
            std::to_string(::getpid()) +
            "/exe --gtest_filter=OpenLoopHolder.HoldsTheDatabase >/dev/null");
    });
    testing_support::wait_until([&] { return std::filesystem::exists(ready); },
                                std::chrono::seconds(120));
    ASSERT_TRUE(std::filesystem::exists(ready));

    ScriptedQuestions questions;
    auto outcome = database::open_loop(dir.path(), questions);
    std::filesystem::remove(ready);
    holder.join();

    ASSERT_TRUE(std::holds_alternative<database::EndStart>(outcome));
    EXPECT_EQ(std::get<database::EndStart>(outcome).exit_code, 1);
    EXPECT_EQ(questions.calls, std::vector<std::string>{"other (lock text)"});
    EXPECT_EQ(log.text().find("[data-dir]"), std::string::npos) << log.text();
}

TEST(OpenLoop, NoDisplayLogsTheOtherInstance) {
    db_test::LogCapture log;
    database::NoDisplayQuestions questions;
    questions.other_instance("IO Error: Could not set lock on file");
    EXPECT_NE(log.text().find(" [wrenlo] FATAL database is held by another instance — refusing to "
                              "start (IO Error: Could not set lock on file)\n"),
              std::string::npos)
        << log.text();
}

} // namespace
