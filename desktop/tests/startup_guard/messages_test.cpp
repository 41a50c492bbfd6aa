// The message table in six languages, the language rule, and zenity's argument vectors.
#include "desktop/startup_guard/messages.hpp"

#include "core/tests/support/scoped_env.hpp"
#include "desktop/startup_guard/zenity_dialogs.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

using namespace startup_guard;

// Gathers the distinct {name} tokens, braces included. As a set it ignores order and repetition,
// so a translation may move a placeholder: "a {path} b {path}" gives just "{path}". Only lowercase
// letters match between the braces.
std::set<std::string> placeholders(std::string_view text) {
    std::set<std::string> out;
    static const std::regex brace(R"(\{[a-z]+\})");
    // The regex iterator keeps iterators into its string, so the copy must be a named local that
    // lives as long as the loop.
    std::string s(text);
    for (std::sregex_iterator it(s.begin(), s.end(), brace), end; it != end; ++it)
        out.insert(it->str());
    return out;
}

TEST(Messages, EveryKeyInEveryLanguageWithTheSamePlaceholders) {
    // Equal names collapse in the set, so its final size falls below message_count if two keys
    // share a name.
    std::set<std::string_view> names;
    for (int k = 0; k < message_count; ++k) {
        const Msg key = static_cast<Msg>(k);
        names.insert(key_name(key));
        const auto english = placeholders(tr(Lang::English, key));
        // The bound is written out, so a language added to the enum is checked only once this
        // number grows too.
        for (int l = 0; l < 6; ++l) {
            SCOPED_TRACE(std::string(key_name(key)) + " in language " + std::to_string(l));
            const auto text = tr(static_cast<Lang>(l), key);
            EXPECT_FALSE(text.empty());
            EXPECT_EQ(placeholders(text), english);
        }
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(message_count));
    // Spot checks of the table's order against the key names.
    EXPECT_EQ(key_name(Msg::data_missing_title), "data_missing_title");
    EXPECT_EQ(key_name(Msg::btn_quit), "btn_quit");
    EXPECT_EQ(key_name(Msg::not_writable_existing_note), "not_writable_existing_note");
    EXPECT_EQ(key_name(Msg::moving_models_note), "moving_models_note");
}

TEST(Messages, EnglishAndFrenchTexts) {
    struct Case {
        Msg key;
        const char *english;
        const char *french;
    };
    static const Case cases[] = {
        {Msg::data_missing_title, "The Wrenlo folder cannot be found: {path}",
         "Le dossier Wrenlo est introuvable : {path}"},
        {Msg::btn_start_over, "Start over with an empty folder…",
         "Recommencer avec un dossier vide…"},
        {Msg::already_running_title, "Wrenlo is already running",
         "Wrenlo est déjà en cours d'exécution"},
        {Msg::report_failed,
         "The report could not be sent ({error}). Check the Internet connection and try again.",
         "Le signalement n'a pas pu être envoyé ({error}). Vérifiez la connexion Internet et "
         "réessayez."},
        {Msg::pick_resources_folder,
         "Choose the Wrenlo resources folder (the one that contains « models »)",
         "Choisissez le dossier des ressources Wrenlo (celui qui contient « models »)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tr(Lang::English, c.key), c.english);
        EXPECT_EQ(tr(Lang::French, c.key), c.french);
    }
    // Both occurrences are replaced, not only the first.
    EXPECT_EQ(fill("a {path} b {path}", "path", "/x"), "a /x b /x");
}

TEST(Messages, LanguageFromTheLocale) {
    struct Case {
        const char *locale;
        Lang lang;
    };
    // The language part decides, in either case and with or without a region: "FR" and "fr-CA"
    // both give French. A language without a table, "C" and the empty string fall back to English.
    static const Case cases[] = {
        {"fr_FR.UTF-8", Lang::French},
        {"FR", Lang::French},
        {"fr-CA", Lang::French},
        {"de_DE", Lang::German},
        {"es", Lang::Spanish},
        {"it_IT.UTF-8", Lang::Italian},
        {"ja_JP.UTF-8", Lang::Japanese},
        {"pt_BR", Lang::English},
        {"C", Lang::English},
        {"", Lang::English},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lang_from_locale(c.locale), c.lang) << c.locale;

    testing_support::ScopedEnv env;
    // An empty LC_ALL counts as not set, so LC_MESSAGES decides, and it wins over the French LANG.
    env.set("LC_ALL", "").set("LC_MESSAGES", "de_DE.UTF-8").set("LANG", "fr_FR.UTF-8");
    EXPECT_EQ(ui_lang_from_env(), Lang::German);
    // Once LC_ALL has a value it outranks both others.
    env.set("LC_ALL", "ja_JP.UTF-8");
    EXPECT_EQ(ui_lang_from_env(), Lang::Japanese);
    env.unset("LC_ALL").unset("LC_MESSAGES");
    EXPECT_EQ(ui_lang_from_env(), Lang::French);
    env.unset("LANG");
    EXPECT_EQ(ui_lang_from_env(), Lang::English);
}

TEST(Zenity, ArgumentVectors) {
    const std::vector<std::string> buttons{"Retry", "Report a problem…", "Quit"};
    // The single backslash of the body comes out doubled, while < and & stay as they are because
    // --no-markup goes with them. The title and the body share one --text, parted by a blank line,
    // and the buttons keep their order.
    EXPECT_EQ(zenity_choose_args("Disk <b>X</b>", "On C:\\Photos & more", buttons),
              (std::vector<std::string>{
                  "--question", "--switch", "--no-markup", "--title=Wrenlo", "--width=520",
                  "--text=Disk <b>X</b>\n\nOn C:\\\\Photos & more", "--extra-button=Retry",
                  "--extra-button=Report a problem…", "--extra-button=Quit"}));
    // Index 5 is the text, after the five fixed options. An empty body adds no blank line after
    // the title.
    EXPECT_EQ(zenity_choose_args("Only title", "", {"OK"})[5], "--text=Only title");
    EXPECT_EQ(zenity_text_args("Mail:", "a@b", Lang::French),
              (std::vector<std::string>{"--entry", "--title=Wrenlo", "--width=520",
                                        "--text=Mail:", "--entry-text=a@b", "--ok-label=Continuer",
                                        "--cancel-label=Annuler"}));
    EXPECT_EQ(zenity_folder_args("Pick"),
              (std::vector<std::string>{"--file-selection", "--directory", "--title=Pick"}));
    // This vector is expected with entities in its text, unlike the question and the error, which
    // pass --no-markup and keep the characters raw.
    EXPECT_EQ(zenity_note_args("Moving to <x> & y").back(), "--text=Moving to &lt;x&gt; &amp; y");
    EXPECT_EQ(zenity_error_args("Wrenlo", "a\\b"),
              (std::vector<std::string>{"--error", "--no-markup", "--width=520", "--title=Wrenlo",
                                        "--text=a\\\\b"}));
}

TEST(Zenity, ChoiceFromOutput) {
    // The result is a position in this list, so "Quit\n" gives 1.
    const std::vector<std::string> buttons{"Retry", "Quit", "Locate…"};
    struct Case {
        const char *out;
        std::optional<std::size_t> index;
    };
    // One line ending, "\n" or "\r\n", may follow the label. The rest must match exactly, case
    // included, so "quit" is no answer.
    static const Case cases[] = {
        {"Quit\n", 1},        {"Locate…\r\n", 2},        {"Retry", 0},
        {"", std::nullopt}, // the window was closed
        {"\n", std::nullopt}, {"Other\n", std::nullopt}, {"quit\n", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zenity_choice(c.out, buttons), c.index) << c.out;
    // Only the line ending goes; the inner space and the closing slash belong to the path.
    EXPECT_EQ(zenity_answer("/home/a b/\n"), "/home/a b/");
    // The byte 0xFF cannot occur in UTF-8, so it is replaced by U+FFFD, which is EF BF BD in
    // UTF-8.
    EXPECT_EQ(zenity_answer("x\xff\n"), "x\xEF\xBF\xBD");
}

TEST(Zenity, NoteRunsAndClosesWithADisplay) {
    if (!display_available()) GTEST_SKIP() << "no display";
    ZenityDialogs dialogs;
    auto note = dialogs.start_note("Moving the models");
    EXPECT_NE(note, nullptr);
    note.reset(); // killed and reaped
}

// Each question gives the same empty result as a closed window, so callers need no separate case
// for a session without a display. The error text still has to reach someone and goes to stderr.
TEST(Dialogs, WithoutADisplayNothingIsAnswered) {
    NoDisplayDialogs dialogs;
    EXPECT_EQ(dialogs.choose("t", "b", {"A", "B"}), std::nullopt);
    EXPECT_EQ(dialogs.ask_text("t", "x", Lang::English), std::nullopt);
    EXPECT_EQ(dialogs.pick_folder("d"), std::nullopt);
    EXPECT_EQ(dialogs.start_note("n"), nullptr);
    // The capture has to start before the call, and reading it back ends it.
    testing::internal::CaptureStderr();
    dialogs.show_error("Wrenlo", "text");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Wrenlo: text\n");
}

} // namespace
