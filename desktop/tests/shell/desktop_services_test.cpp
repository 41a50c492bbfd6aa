// The shell's desktop services without a desktop: image names, the text-scale factor, the
// access request's texts and dialog, zenity's arguments and file URLs of dialog answers.
#include "core/tests/support/test_support.hpp"
#include "desktop/platform/desktop_services.hpp"
#include "desktop/shell/export_image_name.hpp"
#include "desktop/shell/reference_window.hpp"
#include "desktop/shell/sandbox_access.hpp"
#include "desktop/shell/text_scale.hpp"
#include "desktop/tests/shell/desktop_env.hpp"
#include "desktop/tests/shell/scripted_desktop.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace shell_tests {

TEST(ExportImageName, StemAndExtension) {
    struct Case {
        std::string_view path, stem, extension;
    };
    // Directories are dropped, just the last suffix is cut ("a.b.webp" keeps "a.b") and blanks
    // around the stem are trimmed. A stem that is empty after that, or is not valid UTF-8, becomes
    // "photo". The extension is judged apart from the stem: jpg and jpeg in any case give "jpg",
    // everything else here gives "png", so the unreadable name still ends in "jpg".
    static const Case cases[] = {
        {"IMG_1.JPEG", "IMG_1", "jpg"},     {" .tif", "photo", "png"},
        {"notes", "notes", "png"},          {"/x/y/card.jpg", "card", "jpg"},
        {"  shot 2 .Jpg", "shot 2", "jpg"}, {"", "photo", "png"},
        {"a.b.webp", "a.b", "png"},         {"\xff\xfe.jpg", "photo", "jpg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell::export_image_name(c.path),
                  (shell::ExportName{std::string(c.stem), std::string(c.extension)}))
            << c.path;
}

TEST(TextScale, FactorIsHeldBetweenOneAndTwoAndAQuarter) {
    struct Case {
        std::optional<double> scaling;
        double factor;
    };
    // No reading counts as 1.0. A reading of 0.9 is raised to 1.0 and 3.0 is cut to 2.25, while
    // 2.25 itself passes unchanged.
    static const Case cases[] = {
        {1.5, 1.5}, {0.9, 1.0}, {3.0, 2.25}, {std::nullopt, 1.0}, {2.25, 2.25},
    };
    for (const Case& c : cases) {
        ScriptedDesktop desktop;
        desktop.scaling = c.scaling;
        EXPECT_EQ(text_scale::system_text_scale(desktop), c.factor);
    }
    // Percentages are divided by 100 and held to the same range: 150 gives 1.5 and 300 gives 2.25.
    // Zero and an absent value both give 1.0.
    EXPECT_EQ(text_scale::windows_percent_factor(150), 1.5);
    EXPECT_EQ(text_scale::windows_percent_factor(0), 1.0);
    EXPECT_EQ(text_scale::windows_percent_factor(std::nullopt), 1.0);
    EXPECT_EQ(text_scale::windows_percent_factor(300), 2.25);
    // The line break that ends the program's output is accepted, but text that is not a number
    // yields no value instead of 0.
    EXPECT_EQ(platform::parse_gsettings_double("1.25\n"), 1.25);
    EXPECT_EQ(platform::parse_gsettings_double("'x'\n"), std::nullopt);
    EXPECT_EQ(platform::parse_gsettings_double(""), std::nullopt);
}

TEST(SystemDesktop, TextScalingFromGsettingsAndNoDialogWithoutADisplay) {
    testing_support::TempDir bin;
    // Locals are destroyed in reverse order, so PATH is restored before the folder it points to
    // goes away.
    const DesktopEnv env(bin.path());
    // One services object serves every script below, so a factor remembered from the first reading
    // would fail the later cases.
    auto desktop = platform::system_desktop_services();
    struct Case {
        std::string script;
        double factor;
    };
    // With the temporary folder alone on PATH, the scripts can use just what the shell has built
    // in, such as echo and exit. A failing program and unreadable output both fall back to 1.0.
    const Case cases[] = {
        {"echo 1.5", 1.5}, {"echo 0.9", 1.0},  {"echo 3.0", 2.25},
        {"exit 1", 1.0},   {"echo nope", 1.0},
    };
    for (const Case& c : cases) {
        testing_support::write_file(bin.path() / "gsettings", "#!/bin/sh\n" + c.script + "\n");
        std::filesystem::permissions(bin.path() / "gsettings", std::filesystem::perms::owner_all);
        EXPECT_EQ(text_scale::system_text_scale(*desktop), c.factor) << c.script;
    }
    // A program that is not there at all has to end in the same 1.0 as one that fails.
    std::filesystem::remove(bin.path() / "gsettings");
    EXPECT_EQ(text_scale::system_text_scale(*desktop), 1.0);

    // Without a display no dialog program is started: a refusal, never a cancel.
    auto dialog = desktop->file_dialog(platform::DialogRequest{platform::DialogKind::folder});
    ASSERT_FALSE(dialog);
    EXPECT_EQ(dialog.error().message, platform::NO_GRAPHICAL_SESSION);
    // No opener on PATH: the system's text.
    auto opened = desktop->open("https://example.org/");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "xdg-open: No such file or directory");
}

TEST(SandboxAccess, TextsByLanguageWithEnglishFallback) {
    using sandbox_access::AccessPrompt;
    EXPECT_EQ(sandbox_access::text(AccessPrompt::NotGranted, startup_guard::Lang::French),
              "Accès non accordé : rien n'a été modifié.");
    EXPECT_EQ(sandbox_access::text(AccessPrompt::NotGranted, startup_guard::Lang::English),
              "Access not granted — nothing was changed.");
    // An index outside the table reads as English.
    EXPECT_EQ(sandbox_access::text(AccessPrompt::WrongFolder, startup_guard::Lang(9)),
              sandbox_access::text(AccessPrompt::WrongFolder, startup_guard::Lang::English));
    // All 36 pairs of the first six prompts and languages must have words, since a blank entry
    // would put an empty text before the user.
    for (int kind = 0; kind < 6; ++kind)
        for (int lang = 0; lang < 6; ++lang)
            EXPECT_FALSE(
                sandbox_access::text(AccessPrompt(kind), startup_guard::Lang(lang)).empty());
}

TEST(SandboxAccess, AskGrantStartsInTheClosestExistingFolder) {
    testing_support::TempDir root;
    // Just "a" exists, so the search from a/b/c/Modules has to climb past "c" and "b" before it
    // finds a folder to start in.
    std::filesystem::create_directories(root.path() / "a");
    ScriptedDesktop desktop;
    // The answer is a file URL with an escaped blank, so the path expected below, "/tmp/x y",
    // shows that ask_grant decodes what the dialog returns.
    desktop.script(platform::DialogAnswer(std::vector<std::string>{"file:///tmp/x%20y"}));
    auto chosen = sandbox_access::ask_grant(desktop, root.path() / "a/b/c/Modules", "Grant", false);
    ASSERT_EQ(desktop.dialogs.size(), 1u);
    EXPECT_EQ(desktop.dialogs[0].start_dir, root.path() / "a");
    // The last part of the wanted path is offered as the name, even though the dialog opens
    // further up.
    EXPECT_EQ(desktop.dialogs[0].proposed_name, "Modules");
    EXPECT_EQ(desktop.dialogs[0].title, "Grant");
    EXPECT_EQ(desktop.dialogs[0].kind, platform::DialogKind::folder);
    EXPECT_EQ(chosen, std::filesystem::path("/tmp/x y"));

    // No existing ancestor (a relative path) and not a folder: no starting folder. A cancel
    // gives nothing.
    EXPECT_EQ(sandbox_access::ask_grant(desktop, "no/such/file.lrcat", "Grant", true),
              std::nullopt);
    EXPECT_EQ(desktop.dialogs[1].start_dir, std::nullopt);
    // The last argument picks the dialog: true asks for a file, false, as in the first call, for a
    // folder.
    EXPECT_EQ(desktop.dialogs[1].kind, platform::DialogKind::open_file);
    EXPECT_EQ(sandbox_access::nearest_existing_dir(root.path() / "a/zz/yy"), root.path() / "a");
}

TEST(DesktopServices, ZenityArgumentsAndDialogItems) {
    // With no start folder, the proposed name alone becomes the file name argument. Saving also
    // asks for confirmation before overwriting.
    platform::DialogRequest save{platform::DialogKind::save_file,
                                 platform::FileFilter{"PNG Image", {"png"}}, "card.png"};
    EXPECT_EQ(platform::zenity_dialog_args(save),
              (std::vector<std::string>{"--file-selection", "--title=Wrenlo", "--save",
                                        "--confirm-overwrite", "--filename=card.png",
                                        "--file-filter=PNG Image | *.png"}));
    platform::DialogRequest many{platform::DialogKind::open_files,
                                 platform::FileFilter{"Keyword thesaurus", {"csv", "txt"}}};
    // The start folder gains a trailing slash in the arguments. Without it, zenity would take "u"
    // as an entry to select inside /home.
    many.start_dir = "/home/u";
    EXPECT_EQ(platform::zenity_dialog_args(many),
              (std::vector<std::string>{"--file-selection", "--title=Wrenlo", "--multiple",
                                        "--separator=\n", "--filename=/home/u/",
                                        "--file-filter=Keyword thesaurus | *.csv *.txt"}));
    // Answers are split at the line break that the separator argument asks for, so a blank inside
    // a path survives. A carriage return and the empty last line are dropped.
    EXPECT_EQ(platform::zenity_dialog_items("/a b\n/c\r\n\n"),
              (std::vector<std::string>{"/a b", "/c"}));

    struct Case {
        std::string_view item;
        std::optional<std::string_view> path;
    };
    // Plain paths pass through as they are. The scheme is matched in any case and "localhost" is
    // dropped, while another host is kept as //server/share. A cut-off escape, an encoded NUL,
    // which would end the path early in system calls, and a URL without an absolute path give no
    // path.
    static const Case cases[] = {
        {"/plain/path", "/plain/path"},  {"file:///a%20b/c", "/a b/c"},
        {"FILE://localhost/x", "/x"},    {"file://server/share/f", "//server/share/f"},
        {"file:///bad%2", std::nullopt}, {"file:///nul%00", std::nullopt},
        {"file:relative", std::nullopt},
    };
    for (const Case& c : cases) {
        auto path = platform::dialog_item_path(c.item);
        if (c.path) {
            // The check has to stop the test here, because the next line dereferences the result.
            ASSERT_TRUE(path) << c.item;
            EXPECT_EQ(path->string(), *c.path);
        } else {
            EXPECT_FALSE(path) << c.item;
        }
    }
}

TEST(ReferenceTab, NavigationAsksTheMainPageForTheTab) {
    std::vector<std::pair<std::string, nlohmann::json>> sent;
    // The callback receives references, so name and payload are copied into the list to be
    // compared after the call.
    shell::ReferenceTab tab([&](std::string_view event, const nlohmann::json& payload) {
        sent.emplace_back(std::string(event), payload);
    });
    // The page decides with the tab it holds, so the tab counts as shown.
    EXPECT_EQ(tab.is_visible(), true);
    ASSERT_TRUE(tab.navigate("https://example.org/a", true));
    // Showing and focusing succeed without sending anything, so the list still holds just the
    // message from navigate.
    ASSERT_TRUE(tab.show());
    ASSERT_TRUE(tab.set_focus());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "shell://open-tab");
    // The flag passed to navigate travels as onlyIfOpen. The payloads are compared as JSON
    // objects, so the order of their keys does not matter.
    EXPECT_EQ(sent[0].second,
              (nlohmann::json{
                  {"label", "reference"}, {"url", "https://example.org/a"}, {"onlyIfOpen", true}}));
}

} // namespace shell_tests
