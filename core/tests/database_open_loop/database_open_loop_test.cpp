// The start-up open loop with scripted answers: success recorded, another folder, retry,
// quit and no answer, the pending restore applied before the open.
#include "core/database/database_open_loop.hpp"

#include "core/database/database.hpp"
#include "core/tests/db/db_test_support.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace {

using database::StoreAnswer;
using testing_support::TempDir;

// Answers from a script, and a record of every call.
struct ScriptedQuestions : database::StartupQuestions {
    std::deque<StoreAnswer> answers;
    std::vector<std::string> calls;
    std::string ui_lang() override {
        calls.push_back("lang");
        return "fr";
    }
    StoreAnswer ask_where_to_store(std::string_view lang, const std::filesystem::path& folder,
                                   std::string_view) override {
        calls.push_back("ask " + std::string(lang) + " " + folder.filename().string());
        if (answers.empty()) return {};
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    void tell_other_instance(std::string_view, std::string_view) override {
        calls.push_back("other");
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
    };
    using K = StoreAnswer::Kind;
    static const Case cases[] = {
        {"another folder", {K::folder}, std::nullopt, {"lang", "ask fr missing", "success good"}},
        {"retry then another folder",
         {K::retry, K::folder},
         std::nullopt,
         {"lang", "ask fr missing", "lang", "ask fr missing", "success good"}},
        {"quit", {K::quit}, 0, {"lang", "ask fr missing"}},
        {"no answer", {K::no_answer}, 1, {"lang", "ask fr missing"}},
    };
    for (const auto& c : cases) {
        db_test::LogCapture log;
        TempDir dir;
        std::filesystem::create_directories(dir / "good");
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
        auto made = database::open(dir / "backup-source.duckdb");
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

} // namespace
