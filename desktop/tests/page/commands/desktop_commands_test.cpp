// Desktop commands: names the dispatcher declines, the quit, restart and token commands through
// the headless shell, the argument readers' texts, and inline against task rows.
#include "desktop/page/desktop_commands.hpp"

#include "desktop/server/local_auth.hpp"
#include "desktop/server/run_events.hpp"
#include "desktop/shell/headless_shell.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace {

using server::Args;
using server::Call;
using server::Command;
using server::Outcome;
using server::Runs;
using shell::CommandAnswer;
using shell::HeadlessShell;

/// Every answer a call received, in order.
struct Answers {
    std::mutex mutex;
    std::vector<CommandAnswer> got;

    shell::CommandReply reply() {
        // The callback holds a pointer to this object, so an Answers must outlive each reply made
        // from it, including one kept inside a queued task.
        return [this](CommandAnswer answer) {
            // The lock keeps replies from different threads from appending at the same time. The
            // tests read the vector without it, so they do so only once the expected replies are
            // in.
            std::lock_guard lock(mutex);
            got.push_back(std::move(answer));
        };
    }
};

/// A headless shell with the dispatcher installed; the quit flags are put back afterwards.
class DesktopCommands : public ::testing::Test {
protected:
    void SetUp() override { server::install(app, state); }
    // The flags are globals, while the shell and the state are built anew for each test. A flag
    // left true would make a later check such as EXPECT_FALSE(FORCE_QUIT) fail.
    void TearDown() override {
        server::FORCE_QUIT = false;
        server::UPDATE_RESTART = false;
    }

    /// The exit codes the event loop sees, once a command asked it to end.
    std::vector<int> run_until_exit() {
        std::vector<int> codes;
        app.run([&](shell::Shell&, shell::RunEvent& event) {
            // The callback only records exit requests and holds none back, so a result of {0}
            // means that exactly one request, with code 0, came through the loop.
            if (event.kind() == shell::RunEventKind::exit_requested)
                codes.push_back(event.exit_code());
        });
        return codes;
    }

    // Members are destroyed in reverse order, so the state declared first outlives the shell that
    // SetUp installs it with.
    server::ServerState state = server_tests::test_state();
    HeadlessShell app{{}};
    Answers answers;
};

TEST_F(DesktopCommands, NamesOutsideTheTableAreNotFound) {
    // Commands of later features are declined too, as is a name that differs only in case.
    static const char* const names[] = {
        "check_updates", "Confirm_quit", "RESTART_APP", "local_api_token ", "", "Show_app_menu"};
    for (const char* name : names) {
        // A fresh collector for each name makes the size check mean one reply per call, not a
        // running total.
        Answers one;
        app.invoke(name, nlohmann::json::object(), one.reply());
        ASSERT_EQ(one.got.size(), 1u) << name;
        ASSERT_FALSE(one.got[0].has_value()) << name;
        EXPECT_EQ(one.got[0].error(), fmt::format("Command {} not found", name));
    }
    // Variants of quit and restart names are in the list, so these two checks show that a near
    // match was not run and then reported as missing.
    EXPECT_FALSE(server::FORCE_QUIT);
    EXPECT_EQ(app.exit_requests(), 0);
}

TEST_F(DesktopCommands, ConfirmQuitForcesTheQuitAndExitsWithZero) {
    app.invoke("confirm_quit", nlohmann::json::object(), answers.reply());
    ASSERT_EQ(answers.got.size(), 1u);
    ASSERT_TRUE(answers.got[0].has_value());
    // A command with nothing to return still answers, with a JSON null; this is different from
    // giving no answer at all, as restart_app does.
    EXPECT_TRUE(answers.got[0]->is_null());
    EXPECT_TRUE(server::FORCE_QUIT);
    EXPECT_FALSE(server::UPDATE_RESTART);
    EXPECT_FALSE(app.restart_requested());
    // The request is already counted before the event loop runs; its exit code is seen only when
    // run_until_exit starts the loop.
    EXPECT_EQ(app.exit_requests(), 1);
    EXPECT_EQ(run_until_exit(), std::vector<int>{0});
}

TEST_F(DesktopCommands, RestartAppLogsSetsBothFlagsAndNeverAnswers) {
    const std::string line = "[wrenlo] restart requested from the UI";
    // The size is taken before the command so that the search below starts after the older text.
    // The same line from an earlier run could otherwise satisfy it.
    const auto log_before = server_tests::log_text().size();
    ASSERT_TRUE(applog::log_path());
    // rfind with position 0 can match only at the start, so a result of 0 means the log path
    // begins with the test home.
    EXPECT_EQ(applog::log_path()->string().rfind(server_tests::test_home().string(), 0), 0u)
        << "the log must land in the test's home";

    app.invoke("restart_app", nlohmann::json::object(), answers.reply());
    EXPECT_TRUE(answers.got.empty());
    EXPECT_TRUE(server::UPDATE_RESTART);
    EXPECT_TRUE(server::FORCE_QUIT);
    EXPECT_TRUE(app.restart_requested());
    // A restart ends the loop with code 0, just like a plain quit, so the exit code cannot tell
    // them apart; restart_requested() and UPDATE_RESTART can.
    EXPECT_EQ(run_until_exit(), std::vector<int>{0});
    EXPECT_NE(server_tests::log_text().find(line, log_before), std::string::npos);
}

TEST_F(DesktopCommands, LocalApiTokenIsTheRunsToken) {
    app.invoke("local_api_token", nlohmann::json::object(), answers.reply());
    ASSERT_EQ(answers.got.size(), 1u);
    ASSERT_TRUE(answers.got[0].has_value()) << answers.got[0].error();
    ASSERT_TRUE(answers.got[0]->is_string());
    // The expected token is looked up with the support directory from the fixture's own state, so
    // both sides refer to the same run's token.
    const std::string& token = server::token(state.options().app_support_dir);
    EXPECT_FALSE(token.empty());
    EXPECT_EQ(answers.got[0]->get<std::string>(), token);
}

// Names the Args reader that a table row exercises. The readers return different types, and this
// selector lets one table cover them through read().
enum class Reader { text, boolean, number, optional_text, optional_boolean, bytes };

/// A read as JSON (its value) or its error text.
std::expected<nlohmann::json, std::string> read(const Args& args, Reader reader,
                                                std::string_view key) {
    // Works for a reader whose success value converts straight to JSON; an error keeps only its
    // message, which is what the table compares.
    auto as_json = [](auto result) -> std::expected<nlohmann::json, std::string> {
        if (!result) return std::unexpected(result.error().message);
        return nlohmann::json(*result);
    };
    switch (reader) {
    case Reader::text:
        return as_json(args.text(key));
    case Reader::boolean:
        return as_json(args.boolean(key));
    case Reader::number:
        return as_json(args.number(key));
    case Reader::optional_text: {
        auto got = args.optional_text(key);
        // There are two layers: the outer result carries a rejection, the inner optional says
        // whether a text was given. An absent key and an explicit null both leave the inner one
        // empty and become JSON null.
        if (!got) return std::unexpected(got.error().message);
        return *got ? nlohmann::json(**got) : nlohmann::json(nullptr);
    }
    case Reader::optional_boolean:
        // No unwrapping is needed as above: this reader yields a plain boolean, and the rows show
        // absent and null both read as false, so a caller cannot tell them from an explicit false.
        return as_json(args.optional_boolean(key));
    case Reader::bytes:
        return as_json(args.bytes(key));
    }
    // Reached only with a value outside the enum, since each enumerator returns from the switch.
    return std::unexpected("unknown reader");
}

TEST(DesktopCommandArgs, ReadersFollowThePagesRules) {
    struct Case {
        Reader reader;
        const char* args; // JSON text of the call's arguments
        const char* key;
        bool ok;
        const char* expected; // the value as compact JSON, or the rejection text
    };
    // For a required key, null and absent differ: {"path":null} is an invalid type, while {} or
    // arguments that are null as a whole give the missing-key text. Bytes must be JSON integers
    // from 0 to 255, so 1.0 is refused although it is whole, and the error names the index of the
    // first bad element: in [1,256] that is 1.
    static const Case cases[] = {
        {Reader::text, R"({"path":"/tmp/a b"})", "path", true, R"("/tmp/a b")"},
        {Reader::text, R"({})", "path", false, "command cmd missing required key path"},
        {Reader::text, R"({"Path":"x"})", "path", false, "command cmd missing required key path"},
        {Reader::text, R"(null)", "path", false, "command cmd missing required key path"},
        {Reader::text, R"({"path":null})", "path", false,
         "invalid args `path` for command `cmd`: invalid type: null, expected a string"},
        {Reader::text, R"({"path":5})", "path", false,
         "invalid args `path` for command `cmd`: invalid type: integer `5`, expected a string"},
        {Reader::text, R"({"path":["a"]})", "path", false,
         "invalid args `path` for command `cmd`: invalid type: sequence, expected a string"},
        {Reader::boolean, R"({"flag":false})", "flag", true, "false"},
        {Reader::boolean, R"({"flag":"true"})", "flag", false,
         R"(invalid args `flag` for command `cmd`: invalid type: string "true", expected a boolean)"},
        {Reader::boolean, R"({"flag":1})", "flag", false,
         "invalid args `flag` for command `cmd`: invalid type: integer `1`, expected a boolean"},
        {Reader::number, R"({"x":3})", "x", true, "3.0"},
        {Reader::number, R"({"x":-12.5})", "x", true, "-12.5"},
        {Reader::number, R"({"x":"3"})", "x", false,
         R"(invalid args `x` for command `cmd`: invalid type: string "3", expected a number)"},
        {Reader::number, R"({"x":{}})", "x", false,
         "invalid args `x` for command `cmd`: invalid type: map, expected a number"},
        {Reader::number, R"({"y":1})", "x", false, "command cmd missing required key x"},
        {Reader::optional_text, R"({})", "lang", true, "null"},
        {Reader::optional_text, R"({"lang":null})", "lang", true, "null"},
        {Reader::optional_text, R"({"lang":"fr"})", "lang", true, R"("fr")"},
        {Reader::optional_text, R"({"lang":true})", "lang", false,
         "invalid args `lang` for command `cmd`: invalid type: boolean `true`, expected a string"},
        {Reader::optional_boolean, R"({})", "onlyIfOpen", true, "false"},
        {Reader::optional_boolean, R"({"onlyIfOpen":null})", "onlyIfOpen", true, "false"},
        {Reader::optional_boolean, R"({"onlyIfOpen":true})", "onlyIfOpen", true, "true"},
        {Reader::optional_boolean, R"({"onlyIfOpen":0.5})", "onlyIfOpen", false,
         "invalid args `onlyIfOpen` for command `cmd`: invalid type: floating point `0.5`, "
         "expected a boolean"},
        {Reader::bytes, R"({"data":[0,1,255]})", "data", true, "[0,1,255]"},
        {Reader::bytes, R"({"data":[]})", "data", true, "[]"},
        {Reader::bytes, R"({})", "data", false, "command cmd missing required key data"},
        {Reader::bytes, R"({"data":"AAEC"})", "data", false,
         R"(invalid args `data` for command `cmd`: invalid type: string "AAEC", expected a sequence of bytes)"},
        {Reader::bytes, R"({"data":[1,256]})", "data", false,
         "invalid args `data` for command `cmd`: invalid value: integer `256` at index 1, "
         "expected an integer from 0 to 255"},
        {Reader::bytes, R"({"data":[-1]})", "data", false,
         "invalid args `data` for command `cmd`: invalid value: integer `-1` at index 0, "
         "expected an integer from 0 to 255"},
        {Reader::bytes, R"({"data":[1.0]})", "data", false,
         "invalid args `data` for command `cmd`: invalid value: floating point `1.0` at index 0, "
         "expected an integer from 0 to 255"},
        {Reader::bytes, R"({"data":[null]})", "data", false,
         "invalid args `data` for command `cmd`: invalid value: null at index 0, "
         "expected an integer from 0 to 255"},
    };
    for (const Case& c : cases) {
        // The parsed value is a named local, so it stays alive for as long as args may read from
        // it.
        const auto json = nlohmann::json::parse(c.args);
        const Args args("cmd", json);
        auto got = read(args, c.reader, c.key);
        SCOPED_TRACE(std::string(c.args) + " / " + c.key);
        if (c.ok) {
            ASSERT_TRUE(got.has_value()) << got.error();
            // Comparing the dumped text is stricter than comparing JSON values: nlohmann::json
            // treats 3 and 3.0 as equal, but the text "3.0" shows that the number reader returned
            // a floating-point value.
            EXPECT_EQ(got->dump(), c.expected);
        } else {
            ASSERT_FALSE(got.has_value()) << got->dump();
            EXPECT_EQ(got.error(), c.expected);
        }
    }
}

// ---- The frame with a table of its own ----------------------------------------------------

std::atomic<int> bodies_run{0};

// The counter rises only after the argument has been read, so bodies_run counts calls that got
// past their arguments. A call with {"path":3} returns early and leaves it unchanged.
Outcome echo_path(const Call& call) {
    auto path = call.args.text("path");
    if (!path) return server::reject(path.error());
    ++bodies_run;
    return nlohmann::json(*path);
}

// Takes no arguments into account and counts before failing, so its run can be told from a
// rejected argument. The text is expected to reach the answer as it stands, with no prefix.
Outcome fail_plainly(const Call&) {
    ++bodies_run;
    return std::unexpected(std::string("reveal failed: no such file"));
}

// The same function stands in an inline row and a task row, so a difference in when it answers
// comes from the Runs value alone.
constexpr Command test_table[] = {
    {"echo_inline", Runs::inline_call, &echo_path},
    {"echo_task", Runs::task, &echo_path},
    {"fails", Runs::inline_call, &fail_plainly},
};

/// Keeps task work to run when the test says so.
struct HeldTasks {
    std::vector<std::function<void()>> work;
    server::TaskStarter starter() {
        // Reports success after merely storing the work, so dispatch believes the task has started
        // while nothing runs until the test calls it. The lambda points at this object, which must
        // outlive the starter.
        return [this](std::function<void()> w) -> Result<void> {
            work.push_back(std::move(w));
            return {};
        };
    }
};

TEST(DesktopCommandDispatch, InlineAnswersAtOnceTasksLaterWithTheirOwnArguments) {
    // The counter is shared by the tests of this group, so each one resets it before counting.
    bodies_run = 0;
    HeadlessShell app({});
    const server::ServerState state;
    HeldTasks tasks;
    Answers answers;

    // For a name outside the table dispatch returns false and leaves the reply unused, so the
    // caller must give the answer.
    EXPECT_FALSE(server::dispatch(test_table, app, state, "Echo_inline", {},
                                            answers.reply(), tasks.starter()));
    EXPECT_TRUE(answers.got.empty());

    EXPECT_TRUE(server::dispatch(test_table, app, state, "echo_inline", {{"path", "/a"}},
                                           answers.reply(), tasks.starter()));
    // The inline answer is in place when dispatch returns, without touching the task starter.
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_EQ(answers.got[0], CommandAnswer(nlohmann::json("/a")));

    {
        // These arguments are destroyed at the end of the block, before the held work runs. A task
        // that kept only a reference would read a dead object, so getting "/b" later shows that it
        // carries its own copy.
        const nlohmann::json args = {{"path", "/b"}};
        EXPECT_TRUE(server::dispatch(test_table, app, state, "echo_task", args,
                                               answers.reply(), tasks.starter()));
    }
    EXPECT_EQ(answers.got.size(), 1u) << "a task answers only when it has run";
    ASSERT_EQ(tasks.work.size(), 1u);
    tasks.work[0]();
    ASSERT_EQ(answers.got.size(), 2u);
    EXPECT_EQ(answers.got[1], CommandAnswer(nlohmann::json("/b")));
    // One inline run and one task run; the declined name added nothing.
    EXPECT_EQ(bodies_run, 2);
}

TEST(DesktopCommandDispatch, FailuresRejectTheCallAndStopTheBody) {
    bodies_run = 0;
    HeadlessShell app({});
    const server::ServerState state;
    Answers answers;
    HeldTasks tasks;

    server::dispatch(test_table, app, state, "echo_inline", {{"path", 3}},
                               answers.reply(), tasks.starter());
    // The missing key is noticed inside the body, so this call gives no answer until its held work
    // is run.
    server::dispatch(test_table, app, state, "echo_task", nlohmann::json::object(),
                               answers.reply(), tasks.starter());
    ASSERT_EQ(tasks.work.size(), 1u);
    // The task runs before the next dispatch because the answers are compared in order, and this
    // one is expected second.
    tasks.work[0]();
    server::dispatch(test_table, app, state, "fails", nlohmann::json::object(),
                               answers.reply(), tasks.starter());
    // A starter that cannot start anything. Its message becomes the call's answer, so a page
    // waiting on a task command is not left without one.
    auto refusing = [](std::function<void()>) -> Result<void> {
        return fail(Errc::unavailable, "no thread left");
    };
    server::dispatch(test_table, app, state, "echo_task", {{"path", "/c"}},
                               answers.reply(), refusing);

    const std::vector<CommandAnswer> expected = {
        std::unexpected(std::string("invalid args `path` for command `echo_inline`: invalid "
                                    "type: integer `3`, expected a string")),
        std::unexpected(std::string("command echo_task missing required key path")),
        std::unexpected(std::string("reveal failed: no such file")),
        std::unexpected(std::string("no thread left")),
    };
    EXPECT_EQ(answers.got, expected);
    // The one body counted is fail_plainly: both echo calls with bad arguments stopped before the
    // counter, and the refused task never began.
    EXPECT_EQ(bodies_run, 1) << "only the body without argument failure ran";
}

} // namespace
