// The start-up questions answered by scripted dialogs: data folder, not-writable folder, other
// instance, resources folder, and the problem report.
#include "desktop/startup_guard/startup_guard.hpp"

#include "core/config/config.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace startup_guard;
using testing_support::read_file;

// The parent folders are made first, so a test can plant a file at any depth in one call.
void put(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    testing_support::write_file(path, bytes);
}

// One call of the fake sender. The field order matters, because the sender fills it positionally.
struct SentReport {
    std::string subject, email, description, text;
};

// Runs the real guard with scripted edges: the dialogs answer from a list, reports are recorded
// instead of sent, mounts come from a set and seals are counted. Config, log and folders are real
// files below the temporary home.
class StartupGuard : public ::testing::Test {
protected:
    // Every root leads into the temporary home, and the two WRENLO variables are removed so that
    // values from the calling shell cannot steer a test.
    void SetUp() override {
        env.set("HOME", home.path().string())
            .set("XDG_STATE_HOME", (home / "state").string())
            .set("XDG_DATA_HOME", (home / "share").string())
            .set("LOCALAPPDATA", (home / "local").string())
            .set("USER", "ana")
            .unset("WRENLO_DEV")
            .unset("WRENLO_DATA_DIR");
    }

    // The callbacks capture this and read the fixture when they run, so send_error may still
    // change after the context was built. The context must not outlive the fixture. The resources
    // move is left empty for the tests that need one to fill in.
    Context context() {
        return Context{dialogs,
                       home / "share/io.vuda.Wrenlo",
                       home / ".wrenlo",
                       home / "Pictures/Wrenlo",
                       [this](const std::string &s, const std::string &e, const std::string &d,
                              const std::string &t) -> Result<void> {
                           // Recorded before the error is considered, so a failed delivery also
                           // counts in sent.
                           sent.push_back({s, e, d, t});
                           if (send_error) return fail(Errc::io, *send_error);
                           return {};
                       },
                       [this](const fs::path &p) { return mounted.count(p.string()) > 0; },
                       [this] { ++seals; },
                       {},
                       std::nullopt};
    }

    // Changes a freshly read record and writes it back whole, so settings made earlier in the test
    // survive.
    void configure(const std::function<void(config::WrenloConfig &)> &change) {
        auto record = config::read();
        change(record);
        ASSERT_TRUE(config::write(record));
    }

    // A log that does not exist yet reads as empty, so a check for a line fails with its own
    // message and not with a file error.
    std::string log() {
        const fs::path path = home / "state/io.vuda.Wrenlo/logs/wrenlo.log";
        return fs::exists(path) ? read_file(path) : std::string();
    }
    // The prefix and the newline fix both ends of the message, so a line that merely begins with
    // the expected text does not match.
    bool logged(const std::string &line) {
        return log().find("[wrenlo] " + line + "\n") != std::string::npos;
    }

    // The sequence of dialogs, which shows the path the guard took through its questions.
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto &s : dialogs.shown)
            out.push_back(s.kind);
        return out;
    }

    // Declared first and therefore destroyed last, after the environment and the dialogs that
    // refer to paths in it.
    testing_support::TempDir home;
    testing_support::ScopedEnv env;
    ScriptedDialogs dialogs;
    std::vector<SentReport> sent;
    // Empty means that sending succeeds; a value becomes the error message of each later send.
    std::optional<std::string> send_error;
    // Holds path strings. While it is empty, every mount query answers no.
    std::set<std::string> mounted;
    int seals = 0;
};

// Quit is a decision of the user and ends with 0, while a question left without an answer ends
// with 1, as the next test shows.
TEST_F(StartupGuard, MissingFolderAnsweredQuitEndsWithZero) {
    const fs::path gone = home / "gone/Wrenlo";
    configure([&](auto &r) { r.data_dir = gone.string(); });
    dialogs.press("Quit");
    auto ctx = context();
    // The result holds either a folder or an exit request. std::get throws on the wrong one, which
    // fails the test.
    EXPECT_EQ(std::get<ExitRequest>(resolve_or_ask(ctx)), ExitRequest{0});
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "The Wrenlo folder cannot be found: " + gone.string());
    EXPECT_EQ(dialogs.shown[0].buttons,
              (std::vector<std::string>{"Locate…", "Report a problem…",
                                        "Start over with an empty folder…", "Quit"}));
    EXPECT_TRUE(logged("[data-dir] Missing(\"" + gone.string() +
                       "\") \u2014 nothing created, asking the user"))
        << log();
    EXPECT_TRUE(logged("[data-dir] user chose Quit"));
    // The missing folder must not appear on its own: an empty one in its place would look like
    // lost photos.
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(dialogs.mismatches.empty());
}

TEST_F(StartupGuard, NoAnswerShowsTheErrorAndEndsWithOne) {
    configure([&](auto &r) { r.data_dir = (home / "gone").string(); });
    dialogs.close();
    auto ctx = context();
    EXPECT_EQ(std::get<ExitRequest>(resolve_or_ask(ctx)), ExitRequest{1});
    ASSERT_EQ(kinds(), (std::vector<std::string>{"choose", "error"}));
    EXPECT_EQ(dialogs.shown[1].title, "Wrenlo");
    // The error repeats the whole question, title and body parted by a blank line, so the problem
    // is still told where the question got no answer.
    EXPECT_EQ(dialogs.shown[1].body, dialogs.shown[0].title + "\n\n" + dialogs.shown[0].body);
}

// The language comes from the dialogs, while the log line stays English. The lock detail goes to
// the log alone, as the body is the plain table text.
TEST_F(StartupGuard, DatabaseHeldElsewhereSaysAlreadyRunning) {
    dialogs.lang = Lang::French;
    auto ctx = context();
    EXPECT_EQ(other_instance_exit(ctx, "lock held by pid 42"), ExitRequest{1});
    ASSERT_EQ(kinds(), (std::vector<std::string>{"error"}));
    EXPECT_EQ(dialogs.shown[0].title, "Wrenlo est déjà en cours d'exécution");
    EXPECT_EQ(dialogs.shown[0].body, tr(Lang::French, Msg::already_running_body));
    EXPECT_TRUE(logged("FATAL database is held by another instance \u2014 refusing to start "
                       "(lock held by pid 42)"));
}

TEST_F(StartupGuard, FirstRunAndAdoptedLastKnownFolderAskNothing) {
    auto ctx = context();
    // With nothing configured and nothing remembered, the default folder is created without a
    // question.
    EXPECT_EQ(std::get<fs::path>(resolve_or_ask(ctx)), home / "Pictures/Wrenlo");
    EXPECT_TRUE(fs::is_directory(home / "Pictures/Wrenlo"));

    const fs::path known = home / "disk/Wrenlo";
    // An empty file is enough here for the folder to be accepted as one that holds a database.
    put(known / "wrenlo.duckdb", "");
    // The line ending after the path is dropped when it is read. The first call stored no folder
    // in the config, so this record can still be adopted by the second one.
    put(home / "share/io.vuda.Wrenlo/last-data-dir.txt", known.string() + "\n");
    EXPECT_EQ(std::get<fs::path>(resolve_or_ask(ctx)), known);
    EXPECT_EQ(config::read().data_dir, known.string());
    EXPECT_TRUE(
        logged("[data-dir] config had no folder; adopted the last known one " + known.string()));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.lang_asked, 0) << "the language is asked only for a question";
}

TEST_F(StartupGuard, AbsentDiskOffersRetryFirst) {
    const fs::path usb = "/media/ana/PHOTOS/Wrenlo";
    configure([&](auto &r) { r.data_dir = usb.string(); });
    // No disk is mounted between the two answers, so Retry runs the check again, finds the disk
    // still absent and leads to a second question.
    dialogs.press("Retry").press("Quit");
    auto ctx = context();
    EXPECT_EQ(std::get<ExitRequest>(resolve_or_ask(ctx)), ExitRequest{0});
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].title, "The disk PHOTOS is not connected");
    EXPECT_EQ(dialogs.shown[0].body,
              "The Wrenlo folder is on this disk: " + usb.string() +
                  "\n\nConnect it, then click Retry. Wrenlo has created nothing.");
    EXPECT_EQ(dialogs.shown[0].buttons.front(), "Retry");
    EXPECT_EQ(dialogs.lang_asked, 1) << "asked once per call";
}

TEST_F(StartupGuard, AccessDeniedOpensTheEnclosingFolder) {
    // A link loop makes the existence test fail with an error other than "not found".
    fs::create_directories(home / "disk");
    // The link points to itself, so resolving it ends with the system's "too many levels" error,
    // which the dialog body quotes further down.
    fs::create_symlink(home / "disk/loop", home / "disk/loop");
    const fs::path folder = home / "disk/loop";
    configure([&](auto &r) { r.data_dir = folder.string(); });
    dialogs.press("Open the Enclosing Folder…").press("Quit");
    auto ctx = context();
    EXPECT_EQ(std::get<ExitRequest>(resolve_or_ask(ctx)), ExitRequest{0});
    // Opening the parent folder does not settle the problem, so the question comes back
    // afterwards.
    ASSERT_EQ(kinds(), (std::vector<std::string>{"choose", "open", "choose"}));
    // The path in the title is that of the database file, not of the folder that was configured.
    EXPECT_EQ(dialogs.shown[0].title,
              "Wrenlo is not allowed to open its folder: " + (folder / "wrenlo.duckdb").string());
    EXPECT_EQ(dialogs.shown[0].buttons,
              (std::vector<std::string>{"Open the Enclosing Folder…", "Retry", "Report a problem…",
                                        "Quit"}));
    EXPECT_NE(dialogs.shown[0].body.find("(Too many levels of symbolic links)"), std::string::npos);
    EXPECT_EQ(dialogs.shown[1].title, (home / "disk").string());
    EXPECT_TRUE(logged("[data-dir] user opened the folder's parent " + (home / "disk").string()));
}

TEST_F(StartupGuard, LocateRefusesAFolderWithoutDatabase) {
    configure([&](auto &r) { r.data_dir = (home / "gone").string(); });
    fs::create_directories(home / "empty");
    put(home / "found/wrenlo.duckdb", "");
    // One press serves two picks: a refused folder reopens the picker directly and does not go
    // back to the question.
    dialogs.press("Locate…").pick(home / "empty").pick(home / "found");
    auto ctx = context();
    EXPECT_EQ(std::get<fs::path>(resolve_or_ask(ctx)), home / "found");
    EXPECT_EQ(kinds(),
              (std::vector<std::string>{"choose", "pick_folder", "notify", "pick_folder"}));
    EXPECT_EQ(dialogs.shown[2].title, "This folder holds no Wrenlo database (wrenlo.duckdb):\n" +
                                          (home / "empty").string() +
                                          "\n\nChoose the Wrenlo folder itself.");
    // Only the accepted folder ends up in the config.
    EXPECT_EQ(config::read().data_dir, (home / "found").string());
    EXPECT_TRUE(logged("[data-dir] user located the folder at " + (home / "found").string()));
}

TEST_F(StartupGuard, StartOverAsksFirstAndCancelIsTheDefault) {
    configure([&](auto &r) { r.data_dir = (home / "gone").string(); });
    // The default folder already holds a database, so starting over must not reuse it. The next
    // free name is "Wrenlo 2".
    put(home / "Pictures/Wrenlo/wrenlo.duckdb", "");
    // Each round takes two answers, the question and its confirmation. Cancel returns to the first
    // question, hence four dialogs in all.
    dialogs.press("Start over with an empty folder…").press("Cancel");
    dialogs.press("Start over with an empty folder…").press("Start empty");
    auto ctx = context();
    const fs::path fresh = home / "Pictures/Wrenlo 2";
    EXPECT_EQ(std::get<fs::path>(resolve_or_ask(ctx)), fresh);
    ASSERT_EQ(dialogs.shown.size(), 4u);
    EXPECT_EQ(dialogs.shown[1].buttons, (std::vector<std::string>{"Cancel", "Start empty"}));
    EXPECT_EQ(dialogs.shown[1].title.find("Start over with an empty folder?"), 0u);
    EXPECT_NE(dialogs.shown[1].title.find(fresh.string()), std::string::npos);
    EXPECT_TRUE(fs::is_directory(fresh));
    EXPECT_EQ(config::read().data_dir, fresh.string());
    EXPECT_TRUE(logged("[data-dir] user started EMPTY in " + fresh.string()));
}

TEST_F(StartupGuard, CannotCreateGoesStraightToTheStorageQuestion) {
    // A plain file at Pictures makes it impossible to create Pictures/Wrenlo below it, for any
    // user, which permission bits would not ensure for root.
    put(home / "Pictures", "a file where the folder should be");
    dialogs.press("Quit");
    auto ctx = context();
    EXPECT_EQ(std::get<ExitRequest>(resolve_or_ask(ctx)), ExitRequest{0});
    // One dialog only: the failure to create the folder goes to the storage question without the
    // missing-folder question before it.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Wrenlo cannot write to its folder");
    EXPECT_EQ(dialogs.shown[0].body.find((home / "Pictures/Wrenlo").string() + "\n\n"), 0u);
    EXPECT_TRUE(logged("[data-dir] user chose Quit (folder not writable)"));
}

// One context serves all the rounds, and dialogs.shown keeps growing, so later checks count from
// its end.
TEST_F(StartupGuard, StorageQuestionAnswers) {
    const fs::path failing = home / "ro";
    put(failing / "wrenlo.duckdb", "");
    // Makes the folder non-empty and without a database, so choosing it gives busy/Wrenlo and the
    // data does not mix with the user's files.
    put(home / "busy/photo.jpg", "x");
    auto ctx = context();

    dialogs.press("Retry");
    auto retry = ask_where_to_store(ctx, Lang::English, failing, "Permission denied");
    // An empty path inside the result means try the same folder again. It differs from an exit
    // request, which is the other alternative of the variant.
    EXPECT_EQ(std::get<std::optional<fs::path>>(retry), std::nullopt);
    const auto &shown = dialogs.shown[0];
    EXPECT_EQ(shown.buttons,
              (std::vector<std::string>{"Choose a Folder…", "Use the App's Data Folder", "Retry",
                                        "Report a problem…", "Quit"}));
    const std::string fallback = (home / "local/io.vuda.Wrenlo/Data").string();
    // Four paragraphs in a fixed order: the failing folder, the reason with the fallback, the note
    // on existing data and the note on controlled folder access. The inner fill sets the error and
    // the outer one the fallback.
    EXPECT_EQ(
        shown.body,
        failing.string() + "\n\n" +
            fill(fill(tr(Lang::English, Msg::not_writable_body), "error", "Permission denied"),
                 "fallback", fallback) +
            "\n\n" + fill(tr(Lang::English, Msg::not_writable_existing_note), "retry", "Retry") +
            "\n\n" + std::string(tr(Lang::English, Msg::controlled_folder_access_note)));
    EXPECT_TRUE(logged("[data-dir] cannot write in " + failing.string() +
                       " (Permission denied) \u2014 asking where to store the data"));

    // Leaving the picker without a folder returns to the question, so the button has to be pressed
    // a second time.
    dialogs.press("Choose a Folder…")
        .pick(std::nullopt)
        .press("Choose a Folder…")
        .pick(home / "busy");
    auto chosen = ask_where_to_store(ctx, Lang::English, failing, "Permission denied");
    EXPECT_EQ(std::get<std::optional<fs::path>>(chosen), home / "busy/Wrenlo");
    EXPECT_EQ(config::read().data_dir, (home / "busy/Wrenlo").string());
    EXPECT_TRUE(logged("[data-dir] data folder moved to " + (home / "busy/Wrenlo").string() +
                       " (could not write in " + failing.string() + ")"));

    dialogs.press("Use the App's Data Folder");
    auto app = ask_where_to_store(ctx, Lang::English, failing, "Permission denied");
    EXPECT_EQ(std::get<std::optional<fs::path>>(app), fs::path(fallback));

    put(home / "blocked", "a file");
    // The app's data folder now lies below a plain file and cannot be created. The change reaches
    // the same context, because the variable is read anew for each question.
    env.set("LOCALAPPDATA", (home / "blocked").string());
    dialogs.press("Use the App's Data Folder").press("Quit");
    auto refused = ask_where_to_store(ctx, Lang::English, failing, "Permission denied");
    EXPECT_EQ(std::get<ExitRequest>(refused), ExitRequest{0});
    // The last dialog is the question that came back and was answered with Quit, so the refusal is
    // the one before it.
    EXPECT_EQ(dialogs.shown[dialogs.shown.size() - 2].kind, "notify");
    EXPECT_EQ(dialogs.shown[dialogs.shown.size() - 2].title.find(
                  "Wrenlo cannot write to this folder either:\n" +
                  (home / "blocked/io.vuda.Wrenlo/Data").string()),
              0u);
    EXPECT_TRUE(dialogs.mismatches.empty());
}

TEST_F(StartupGuard, SuccessIsRemembered) {
    // The support folder does not exist yet and is created on the way. The path is stored without
    // a line ending.
    record_success(home / "support", home / "data");
    EXPECT_EQ(read_file(home / "support/last-data-dir.txt"), (home / "data").string());
}

TEST_F(StartupGuard, ResourcesWithoutFolderAskNothing) {
    // Blanks count as no target, so no note opens, yet the move still runs once.
    configure([&](auto &r) { r.pending_resources_move_to = "   "; });
    int moves = 0;
    auto ctx = context();
    ctx.apply_resources_move = [&] { ++moves; };
    // An empty result lets the start go on; an ExitRequest would end it.
    EXPECT_EQ(resources_ready_or_ask(ctx), std::nullopt);
    EXPECT_EQ(moves, 1) << "a blank staging is still handed to the move";
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.lang_asked, 0);
    EXPECT_EQ(seals, 1);
}

TEST_F(StartupGuard, StagedResourcesMoveRunsUnderANote) {
    configure([&](auto &r) { r.pending_resources_move_to = "/mnt/big/Wrenlo Resources"; });
    // Starts at -1 so that a move that never ran can be told from one that ran with no note open,
    // which would give 0.
    int open_during_move = -1;
    auto ctx = context();
    ctx.apply_resources_move = [&] { open_during_move = dialogs.notes_open; };
    EXPECT_EQ(resources_ready_or_ask(ctx), std::nullopt);
    EXPECT_EQ(open_during_move, 1);
    EXPECT_EQ(dialogs.notes_open, 0) << "the note closes after the move";
    ASSERT_EQ(kinds(), (std::vector<std::string>{"note"}));
    EXPECT_EQ(dialogs.shown[0].title, "Wrenlo is moving its models to /mnt/big/Wrenlo Resources. "
                                      "This launch may take a few minutes.");
}

TEST_F(StartupGuard, ResourcesOnAnAbsentDiskCanBeDownloadedAgain) {
    const std::string big = "/media/ana/BIG/Wrenlo Resources";
    configure([&](auto &r) { r.resources_dir = big; });
    // Cancel in the confirmation leads back to the first question, so the second pair of answers
    // is needed to get through.
    dialogs.press("Download again to the internal disk…").press("Cancel");
    dialogs.press("Download again to the internal disk…").press("Download again");
    auto ctx = context();
    ctx.apply_resources_move = [] {};
    EXPECT_EQ(resources_ready_or_ask(ctx), std::nullopt);
    ASSERT_EQ(dialogs.shown.size(), 4u);
    EXPECT_EQ(dialogs.shown[0].title, "The disk BIG that holds Wrenlo's models is not connected");
    EXPECT_EQ(dialogs.shown[0].buttons,
              (std::vector<std::string>{"Retry", "Locate…", "Download again to the internal disk…",
                                        "Quit"}));
    EXPECT_EQ(dialogs.shown[1].buttons, (std::vector<std::string>{"Cancel", "Download again"}));
    // The setting is removed rather than replaced, so the config no longer names the absent disk.
    EXPECT_EQ(config::read().resources_dir, std::nullopt);
    EXPECT_TRUE(logged("[resources] DiskAbsent { path: \"" + big +
                       "\", disk: \"BIG\" } \u2014 asking the user"));
    EXPECT_TRUE(
        logged("[resources] user chose to download the models again into Application Support"));
    // Sealing happens once per successful pass, not once per question.
    EXPECT_EQ(seals, 1);
}

TEST_F(StartupGuard, ResourcesLocateNeedsAModelsFolder) {
    configure([&](auto &r) { r.resources_dir = (home / "gone").string(); });
    // A models folder that exists but is empty is refused; the accepted one holds a file.
    fs::create_directories(home / "nomodels/models");
    put(home / "res/models/m.onnx", "m");
    dialogs.press("Locate…").pick(home / "nomodels").pick(home / "res");
    auto ctx = context();
    ctx.apply_resources_move = [] {};
    EXPECT_EQ(resources_ready_or_ask(ctx), std::nullopt);
    EXPECT_EQ(dialogs.shown[0].title,
              "Wrenlo's models folder cannot be found: " + (home / "gone").string());
    EXPECT_EQ(dialogs.shown[2].kind, "notify");
    EXPECT_EQ(config::read().resources_dir, (home / "res").string());

    // The first half stored the located folder, so the missing one has to be set again to bring
    // the question back.
    configure([&](auto &r) { r.resources_dir = (home / "gone").string(); });
    dialogs.close();
    EXPECT_EQ(resources_ready_or_ask(ctx), ExitRequest{1});
    EXPECT_EQ(dialogs.shown.back().kind, "error");
}

TEST_F(StartupGuard, EmailAddresses) {
    struct Case {
        const char *address;
        bool valid;
    };
    // There must be something before the @, and the domain needs a dot that is neither its first
    // nor its last character. Spaces are refused, the no-break space U+00A0 among them.
    static const Case cases[] = {
        {"a@b.c", true},    {"ana.lima@example.org", true},
        {"@b.c", false},    {"a@.b.c", false},
        {"a@b.c.", false},  {"a@bc", false},
        {"a b@c.d", false}, {"a@b\u00a0c.d", false},
        {"abc", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(email_looks_valid(c.address), c.valid) << c.address;
}

TEST_F(StartupGuard, ReportAsksSendsAndTellsTheOutcome) {
    // The first address is refused for its inner space, the second passes once its outer blanks
    // are trimmed, and the third answer is the description.
    dialogs.type("a b@c.d ").type(" ana@example.org ").type("  it vanished  ");
    auto ctx = context();
    const data_dir_guard::Problem problem = data_dir_guard::Missing{home / "gone"};
    report(ctx, Lang::English, problem, std::nullopt, home / ".wrenlo", home / "Pictures/Wrenlo");
    ASSERT_EQ(kinds(),
              (std::vector<std::string>{"ask_text", "notify", "ask_text", "ask_text", "notify"}));
    EXPECT_EQ(dialogs.shown[1].title, "This e-mail address does not look valid.");
    EXPECT_EQ(dialogs.shown[2].body, "a b@c.d") << "the refused address comes back trimmed";
    EXPECT_EQ(dialogs.shown[4].title, tr(Lang::English, Msg::report_sent));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].subject, "Startup: Wrenlo data folder not found");
    EXPECT_EQ(sent[0].email, "ana@example.org");
    EXPECT_EQ(sent[0].description, "it vanished");
    // The report opens with its own subject line, so the attached text can be understood without
    // the form.
    EXPECT_EQ(sent[0].text.find("Startup: Wrenlo data folder not found\nProblem: folder missing\n"),
              0u);
    // This test never calls configure, so no config file exists, and the report says so instead of
    // leaving the entry out.
    EXPECT_NE(sent[0].text.find("\nConfig file: " + (home / ".wrenlo-config.json").string() +
                                "\n  (absent)\n"),
              std::string::npos);
    EXPECT_NE(sent[0].text.find(" \u00b7 Channel: prod \u00b7 "), std::string::npos);

    send_error = "Could not connect";
    // An empty description is a valid answer and the report is sent, unlike the cancelled one
    // below.
    dialogs.type("ana@example.org").type("");
    report(ctx, Lang::English, problem, std::nullopt, home / ".wrenlo", home / "Pictures/Wrenlo");
    EXPECT_EQ(dialogs.shown.back().title, "The report could not be sent (Could not connect). Check "
                                          "the Internet connection and try again.");

    dialogs.type("ana@example.org").type(std::nullopt);
    report(ctx, Lang::English, problem, std::nullopt, home / ".wrenlo", home / "Pictures/Wrenlo");
    // The two are the first report and the one whose delivery failed, as the fake sender records
    // both.
    EXPECT_EQ(sent.size(), 2u) << "cancelling the description sends nothing";
    EXPECT_TRUE(dialogs.mismatches.empty());
}

TEST_F(StartupGuard, ReportButtonComesBackToTheProblem) {
    configure([&](auto &r) { r.data_dir = (home / "gone").string(); });
    // Cancelling at the address question ends only the report. The problem itself is still
    // unsolved, so its question is shown again and needs its own answer.
    dialogs.press("Report a problem…").type(std::nullopt).press("Quit");
    auto ctx = context();
    EXPECT_EQ(std::get<ExitRequest>(resolve_or_ask(ctx)), ExitRequest{0});
    EXPECT_EQ(kinds(), (std::vector<std::string>{"choose", "ask_text", "choose"}));
}

} // namespace
