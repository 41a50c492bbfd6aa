// Finding Lightroom Classic: the registry text rules, candidate folders and the search order over
// canned registry answers and a made-up file system; the Linux host; the catalog picker.
#include "desktop/platform/program_discovery.hpp"

#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"
#include "desktop/platform/lightroom_host.hpp"
#include "desktop/page/desktop_commands.hpp"
#include "desktop/shell/headless_shell.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/support/fake_lightroom_host.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>

// Named after the file: the test files of a folder may be compiled together.
namespace discovery_tests {

using platform::DiscoveryReaders;

/// Canned registry answers keyed by the joined arguments, a set of variables and of paths.
struct FakeMachine {
    // Answers are whole texts as the query would print them, under a key such as
    // "HKCR\.lrcat|/ve". A key that is not listed answers with nullopt, like a query that failed.
    std::map<std::string, std::string> registry;
    std::map<std::string, std::string> env;
    std::set<std::string> files;
    std::set<std::string> folders;
    // Holds the joined key of each registry query in the order asked, so a test can show that a
    // query was made once or not at all.
    std::vector<std::string> queries;

    // The readers capture this machine by pointer, not its contents: the machine has to outlive
    // them, and a map changed later is seen by readers handed out earlier.
    DiscoveryReaders readers() {
        DiscoveryReaders r;
        r.reg_query = [this](const std::vector<std::string>& args) -> std::optional<std::string> {
            // Joins the arguments with a bar between them: {"HKCR\.lrcat", "/ve"} becomes
            // "HKCR\.lrcat|/ve". The order and spelling of the arguments therefore have to match
            // the canned key exactly.
            std::string key;
            for (const auto& arg : args)
                key += (key.empty() ? "" : "|") + arg;
            // Noted before the lookup, so that queries without a canned answer are counted too.
            queries.push_back(key);
            auto it = registry.find(key);
            if (it == registry.end()) return std::nullopt;
            return it->second;
        };
        r.env = [this](std::string_view name) -> std::optional<std::string> {
            // The map compares with plain std::less on strings, so a string_view has to be copied
            // into a string before it can be looked up.
            auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        // Paths match letter for letter and nothing is derived from them: listing a file does not
        // make its parent folder exist. A test that needs both lists the file in files and the
        // folder in folders.
        r.exists = [this](const std::string& p) { return files.count(p) || folders.count(p); };
        r.is_file = [this](const std::string& p) { return files.count(p) > 0; };
        r.is_dir = [this](const std::string& p) { return folders.count(p) > 0; };
        return r;
    }
};

// The short root HKLM is the form the searches are asked with. The search output names keys with
// the long root, as KEY does, and the follow-up value queries use that printed form unchanged.
const std::string UNINSTALL = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::string KEY =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{LRC-1}";

// Key of the recursive search below a root: /s goes into subkeys, /f gives the text to look for
// and /d limits the match to value data, so a key is found by what its values say and not by its
// own name.
std::string search_of(const std::string& root) {
    return root + "|/s|/f|Lightroom Classic|/d";
}

// The parser gets the raw text of a query. It has to pass over blank lines, key lines and values
// of other names or types, and return the data of the first line that fits.
TEST(ProgramDiscovery, RegStringValueReadsTheFirstQualifyingLine) {
    struct Case {
        const char* name;
        std::string output;
        // Without a name the default value is wanted, which the query prints as "(Default)".
        std::optional<std::string_view> value_name;
        std::optional<std::string> expected;
    };
    // In the first case DisplayIconX only starts with the wanted name and the next line has no
    // data, so the third value line answers. Its carriage return is gone from the result, while
    // the ",0" stays: cutting that off is left to exe_from_command. The two InstallLocation cases
    // swap the types, which shows that position decides and not REG_SZ or REG_EXPAND_SZ. Variables
    // such as %ProgramFiles% come back unexpanded.
    static const Case cases[] = {
        {"a longer name and empty data are skipped",
         "\r\nHKEY_LOCAL_MACHINE\\X\r\n    DisplayIconX    REG_SZ    C:\\x.exe\r\n"
         "    DisplayIcon    REG_SZ    \r\n    DisplayIcon    REG_SZ    "
         "C:\\LR\\Lightroom.exe,0\r\n",
         "DisplayIcon", "C:\\LR\\Lightroom.exe,0"},
        {"expand string wins over a later string",
         "    InstallLocation    REG_EXPAND_SZ    %ProgramFiles%\\LR\n"
         "    InstallLocation    REG_SZ    C:\\LR\n",
         "InstallLocation", "%ProgramFiles%\\LR"},
        {"the first qualifying line wins whatever its type",
         "    InstallLocation    REG_SZ    C:\\First\n"
         "    InstallLocation    REG_EXPAND_SZ    C:\\Second\n",
         "InstallLocation", "C:\\First"},
        {"no name: the default value",
         "HKEY_CLASSES_ROOT\\.lrcat\n    (Default)    REG_SZ    Lr.Cat\n", std::nullopt, "Lr.Cat"},
        {"names compare with their case", "    displayicon    REG_SZ    C:\\a.exe\n", "DisplayIcon",
         std::nullopt},
        {"other types are not strings", "    Version    REG_DWORD    0x1\n", std::nullopt,
         std::nullopt},
        {"empty output", "", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::reg_string_value(c.output, c.value_name), c.expected);
    }
}

// Registry data may hold a quoted path, an icon index or arguments after the program. The function
// keeps only the path up to and including ".exe", found in any case, and leaves the path's own
// letters as they are.
TEST(ProgramDiscovery, ExeFromCommandCutsTheExecutable) {
    struct Case {
        std::string_view text;
        std::optional<std::string> expected;
    };
    // With an opening quote the closing one is required, so the fourth text gives nothing although
    // it ends in ".exe". Unquoted text is cut right after ".exe", which drops ",0" in the second
    // text and the "%1" argument in the third, whose leading blanks go as well.
    static const Case cases[] = {
        {"\"C:\\Apps\\LR\\Lightroom.exe\",0", "C:\\Apps\\LR\\Lightroom.exe"},
        {"C:\\Apps\\LR\\Lightroom.exe,0", "C:\\Apps\\LR\\Lightroom.exe"},
        {"  C:\\Apps\\LR\\LIGHTROOM.EXE \"%1\"", "C:\\Apps\\LR\\LIGHTROOM.EXE"},
        {"\"C:\\Apps\\Lightroom.exe", std::nullopt},
        {"C:\\Apps\\Lightroom", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::exe_from_command(c.text), c.expected);
    }
}

TEST(ProgramDiscovery, CandidateFoldersAreJoinedOnceEach) {
    // The first and third folders differ only in the trailing backslash, so they count as one. The
    // letter c is turned into C: and would give four folders, but the two below C:\Program Files
    // are already there, which leaves two new ones: 4 + 2 = 6.
    const auto candidates = platform::lr_install_dir_candidates(
        {"C:\\Program Files\\", "D:\\Apps", "C:\\Program Files"}, {'c'});
    // The order is part of the result, because the first hit wins in a search: the given folders
    // come first in their own order, then the drives.
    EXPECT_EQ(candidates, (std::vector<std::string>{
                              "C:\\Program Files\\Adobe\\Adobe Lightroom Classic",
                              "C:\\Program Files\\Adobe\\Creative Cloud\\Adobe Lightroom Classic",
                              "D:\\Apps\\Adobe\\Adobe Lightroom Classic",
                              "D:\\Apps\\Adobe\\Creative Cloud\\Adobe Lightroom Classic",
                              "C:\\Adobe\\Adobe Lightroom Classic",
                              "C:\\Adobe\\Creative Cloud\\Adobe Lightroom Classic",
                          }));

    // Without Program Files variables only the drive letters remain: four per letter C to Z.
    const auto drives_only = platform::lr_install_dir_candidates({}, platform::drive_letters());
    // C to Z are 24 letters, and 24 times 4 is 96. This is an ASSERT because the element reads
    // below need a filled list.
    ASSERT_EQ(drives_only.size(), 96u);
    // Index 1 is still drive C, so the list finishes one letter before it goes on to the next.
    EXPECT_EQ(drives_only[1], "C:\\Program Files\\Adobe\\Adobe Lightroom Classic");
    EXPECT_EQ(drives_only.back(),
              "Z:\\Program Files\\Adobe\\Creative Cloud\\Adobe Lightroom Classic");
}

// Hints come from three sources in a fixed order: the uninstall entries, the App Paths
// registration and the program tied to .lrcat files. The canned answers give each source its own
// path, so the expected list shows where an entry came from.
TEST(ProgramDiscovery, RegistryHintsFollowTheirSources) {
    FakeMachine m;
    const std::string second = KEY + "2";
    const std::string third = KEY + "3";
    // The search prints three keys, one value line and a closing count line. Only the key lines
    // may lead to follow-up queries. The second and third keys are the first with one more
    // character, so keys have to be told apart by the whole line.
    m.registry[search_of(UNINSTALL)] = "\r\n" + KEY +
                                       "\r\n    DisplayName    REG_SZ    Adobe Lightroom "
                                       "Classic\r\n" +
                                       second + "\r\n" + third +
                                       "\r\nEnd of search: 3 match(es) found.\r\n";
    // Quoted with a trailing backslash: cleaned; the icon is not used.
    m.registry[KEY + "|/v|InstallLocation"] = "    InstallLocation    REG_SZ    \"C:\\Program "
                                              "Files\\Adobe\\Adobe Lightroom Classic\\\"\n";
    // Points to another folder on purpose: if the icon were preferred over a usable
    // InstallLocation, C:\Elsewhere would turn up in the hints.
    m.registry[KEY + "|/v|DisplayIcon"] = "    DisplayIcon    REG_SZ    C:\\Elsewhere\\x.exe\n";
    // Only quotes and backslashes: the quoted icon's folder.
    m.registry[second + "|/v|InstallLocation"] = "    InstallLocation    REG_SZ    \"\\\\\"\n";
    // Goes through two steps: the command text is cut to C:\Apps\LR\Lightroom.exe, then the file
    // name is dropped, which leaves C:\Apps\LR.
    m.registry[second + "|/v|DisplayIcon"] =
        "    DisplayIcon    REG_SZ    \"C:\\Apps\\LR\\Lightroom.exe\",0\n";
    // No location: the unquoted icon's folder.
    m.registry[third + "|/v|DisplayIcon"] =
        "    DisplayIcon    REG_SZ    C:\\Apps\\LR\\Lightroom.exe,0\n";
    // Unlike the icon, this value is passed on as it stands, quotes included. A hint may therefore
    // be a folder, a program path or a quoted program path, and whoever uses the list has to cope
    // with each form.
    m.registry["HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Lightroom.exe|/ve"] =
        "    (Default)    REG_SZ    \"C:\\User LR\\Lightroom.exe\"\n";
    // The association takes two queries: the default value of .lrcat names a class, and the open
    // command of that class names the program. The second key can only be built from the first
    // answer.
    m.registry["HKCR\\.lrcat|/ve"] = "    (Default)    REG_SZ    Adobe.Lightroom.Catalog\n";
    m.registry["HKCR\\Adobe.Lightroom.Catalog\\shell\\open\\command|/ve"] =
        "    (Default)    REG_SZ    \"C:\\Assoc\\Lightroom.exe\" \"%1\"\n";

    // C:\Apps\LR is listed twice, since the second and third keys both lead to it: hints are not
    // made unique.
    EXPECT_EQ(platform::registry_install_hints(m.readers()),
              (std::vector<std::string>{
                  "C:\\Program Files\\Adobe\\Adobe Lightroom Classic", "C:\\Apps\\LR",
                  "C:\\Apps\\LR", "\"C:\\User LR\\Lightroom.exe\"", "C:\\Assoc\\Lightroom.exe"}));
    // Both values of each key are read.
    EXPECT_EQ(std::count(m.queries.begin(), m.queries.end(), KEY + "|/v|DisplayIcon"), 1);
}

// Each block sets up its own machine and also plants a later match where order matters, so a
// changed order gives a different path and not just a slower search.
TEST(ProgramDiscovery, ExecutableSearchFollowsItsOrder) {
    const std::string pf_exe = "C:\\PF\\Adobe\\Adobe Lightroom Classic\\Lightroom.exe";
    const std::string app_paths = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App "
                                  "Paths\\Lightroom.exe|/ve";

    // 1. A Program Files folder answers before any registry query.
    {
        FakeMachine m;
        m.env["ProgramFiles"] = "C:\\PF";
        // Both programs exist here, so only the order of the steps decides between them.
        m.files = {pf_exe, "C:\\Reg\\Lightroom.exe"};
        m.registry[app_paths] = "    (Default)    REG_SZ    C:\\Reg\\Lightroom.exe\n";
        EXPECT_EQ(platform::find_lr_exe_windows(m.readers()), pf_exe);
        // No query at all was made: a hit in the Program Files folder ends the search before the
        // registry is touched.
        EXPECT_TRUE(m.queries.empty());
    }
    // 2. The App Paths registration, when the path exists.
    {
        FakeMachine m;
        m.env["ProgramFiles"] = "C:\\PF";
        // ProgramFiles is set, but no program is listed below it, so the first step finds nothing.
        // The one on drive D would be found by the last step and must lose to the registration.
        m.files = {"C:\\Reg\\Lightroom.exe", "D:\\Adobe\\Adobe Lightroom Classic\\Lightroom.exe"};
        m.registry[app_paths] = "    (Default)    REG_SZ    C:\\Reg\\Lightroom.exe\n";
        EXPECT_EQ(platform::find_lr_exe_windows(m.readers()), "C:\\Reg\\Lightroom.exe");
    }
    // 3. A hint folder holding Lightroom.exe, before the drive letters.
    {
        FakeMachine m;
        m.registry[search_of(UNINSTALL)] = KEY + "\n";
        m.registry[KEY + "|/v|InstallLocation"] = "    InstallLocation    REG_SZ    E:\\LR\n";
        // The hint is a folder, so it is listed as one next to the program it holds; the fake
        // machine would not infer it from the file path.
        m.folders = {"E:\\LR"};
        m.files = {"E:\\LR\\Lightroom.exe", "D:\\Adobe\\Adobe Lightroom Classic\\Lightroom.exe"};
        EXPECT_EQ(platform::find_lr_exe_windows(m.readers()), "E:\\LR\\Lightroom.exe");
    }
    // 4. The drive-letter candidates; a registered path that does not exist is passed over.
    {
        FakeMachine m;
        // The path is registered but missing from files. The search has to go on to the drive
        // letters and not return it.
        m.registry[app_paths] = "    (Default)    REG_SZ    C:\\Gone\\Lightroom.exe\n";
        m.files = {
            "D:\\Program Files\\Adobe\\Creative Cloud\\Adobe Lightroom Classic\\Lightroom.exe"};
        EXPECT_EQ(
            platform::find_lr_exe_windows(m.readers()),
            "D:\\Program Files\\Adobe\\Creative Cloud\\Adobe Lightroom Classic\\Lightroom.exe");
    }
    // 5. Nothing.
    {
        FakeMachine m;
        EXPECT_EQ(platform::find_lr_exe_windows(m.readers()), std::nullopt);
    }
}

// Traces are weaker evidence than a found program: folders alone are enough here, and no
// Lightroom.exe is listed.
TEST(ProgramDiscovery, TracesRunAllFiveChecks) {
    FakeMachine none;
    EXPECT_FALSE(platform::collect_lr_traces_windows(none.readers()).any());

    FakeMachine m;
    // The variable ends in a backslash and the folder below is listed with a single one, so the
    // join must not double it.
    m.env = {{"ProgramW6432", "C:\\Program Files\\"},
             {"APPDATA", "C:\\Users\\u\\AppData\\Roaming"}};
    m.folders = {"C:\\Program Files\\Adobe\\Adobe Lightroom Classic",
                 "C:\\Users\\u\\AppData\\Roaming\\Adobe\\Lightroom"};
    const auto traces = platform::collect_lr_traces_windows(m.readers());
    // One folder sets two of the flags, since it is a Program Files folder and an install
    // candidate as well. Members left out of the initializer keep their defaults, so this also
    // checks that an empty registry sets no flag.
    EXPECT_EQ(traces, (platform::LrInstallTraces{.program_files_folder = true,
                                                  .roaming_settings_folder = true,
                                                  .install_folder_candidate = true}));

    // Without APPDATA the settings folder cannot count.
    m.env.erase("APPDATA");
    EXPECT_FALSE(platform::collect_lr_traces_windows(m.readers()).roaming_settings_folder);
}

// Runs the real host, not a fake, so the data folder is redirected to a temporary one first and
// the result does not depend on the user's own files.
TEST(ProgramDiscovery, LinuxHostFindsNoLightroom) {
    testing_support::TempDir data;
    testing_support::ScopedEnv env;
    env.set("XDG_DATA_HOME", data.path().string());
    // A Windows path is a relative name here: a folder so named in the working folder must not
    // count as an installation.
    const auto cwd = std::filesystem::current_path();
    // A backslash is an ordinary character in a Linux file name, so this makes one folder with a
    // long name directly in the temporary folder.
    std::filesystem::create_directory(data / "C:\\Adobe\\Adobe Lightroom Classic");
    // The working folder belongs to the whole process. It is put back below before the temporary
    // folder goes away, and the checks in between are EXPECTs, so a failed one does not skip that
    // step.
    std::filesystem::current_path(data.path());
    auto host = platform::system_lightroom_host();
    // Compared with a filled optional: the probe has to answer "not running", and an empty result,
    // which would leave the question open, does not pass.
    EXPECT_EQ(host->probe_running(), std::optional<bool>(false));
    EXPECT_FALSE(host->running());
    EXPECT_EQ(host->find_executable(), std::nullopt);
    EXPECT_FALSE(host->install_traces().any());
    std::filesystem::current_path(cwd);
    EXPECT_EQ(host->modules_dir(), data.path() / "Adobe/Lightroom/Modules");
    EXPECT_EQ(host->switch_catalog("/cat/My.lrcat").error().code, Errc::unsupported);

    // The extension is handed over without its dot, and the function builds the pattern "*.lrcat"
    // from it.
    EXPECT_EQ(platform::zenity_file_args("Lightroom Catalog", "lrcat"),
              (std::vector<std::string>{"--file-selection", "--title=Wrenlo",
                                        "--file-filter=Lightroom Catalog | *.lrcat"}));
}

TEST(ProgramDiscovery, PickLrcatAcceptsOnlyCatalogs) {
    struct Case {
        const char* name;
        // Keeps three outcomes apart: a chosen path, an empty optional when the user cancelled,
        // and an error when no dialog could be shown.
        Result<std::optional<std::string>> dialog;
        shell::CommandAnswer expected;
    };
    // Cancelling is a success with an empty string, so the page can tell it from a failure. The
    // extension is compared without regard to case, the path is returned with its own letters, and
    // the text of a dialog error is passed on unchanged.
    const Case cases[] = {
        {"catalog in any case", std::optional<std::string>("/cat/My.LRCAT"),
         nlohmann::json("/cat/My.LRCAT")},
        {"a backup is not a catalog", std::optional<std::string>("/cat/My.lrcat.bak"),
         std::unexpected("Please choose a Lightroom catalog (.lrcat) file.")},
        {"the extension alone is too short", std::optional<std::string>(".lrcat"),
         nlohmann::json(".lrcat")},
        {"cancelled", std::optional<std::string>(), nlohmann::json("")},
        {"no dialog", std::unexpected(Error{Errc::io, "cannot run zenity"}),
         std::unexpected("cannot run zenity")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared with the server state through the options, so the test can still read the
        // recorded calls after the command has run.
        auto host = std::make_shared<testing_support::FakeLightroomHost>();
        host->dialog_answer = c.dialog;
        server::ServerOptions options;
        options.lightroom_host = host;
        server::ServerState state(options);
        shell::HeadlessShell app({});
        // A list and not a single answer, so that a command answering twice is noticed.
        std::vector<shell::CommandAnswer> got;
        // The command runs as a task: run it inline here so the answer is there on return.
        const bool handled = server::dispatch(
            server::commands(), app, state, "pick_lrcat", nlohmann::json::object(),
            [&got](shell::CommandAnswer answer) { got.push_back(std::move(answer)); },
            [](std::function<void()> work) -> Result<void> {
                // Finishes the work before reporting the task as started, so got is filled by the
                // time dispatch returns and needs no lock.
                work();
                return {};
            });
        ASSERT_TRUE(handled);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], c.expected);
        // The dialog opens once in each case, also in the refused one: the type filter is only an
        // offer to the user, and the chosen path is checked afterwards.
        EXPECT_EQ(host->calls(), std::vector<std::string>{"dialog Lightroom Catalog lrcat"});
    }
}

} // namespace discovery_tests
