// The menu language behind native notices and the graphics-fallback notice texts.
#include "desktop/shell/app_menu.hpp"
#include "desktop/shell/native_notice.hpp"
#include "desktop/tests/models/model_loader_fixture.hpp"

#include <gtest/gtest.h>

#include <set>

TEST(AppMenuLang, Normalisation) {
    // The cases pin the rules: outer spaces go, a region after "-" or "_" is cut off and case is
    // ignored, so " fr-CA " gives "fr" and "de_AT" gives "de". Anything else falls back to
    // English: "pt" is no menu language here, "fra" is not shortened to "fr", and "-fr" has
    // nothing before its separator.
    const std::pair<const char*, const char*> cases[] = {
        {" fr-CA ", "fr"}, {"de_AT", "de"}, {"JA", "ja"}, {"pt", "en"},
        {"fra", "en"},     {"", "en"},      {"-fr", "en"}, {"it", "it"},
    };
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(app_menu::normalize_lang(given), expected) << given;
}

TEST(AppMenuLang, RememberTellsWhetherTheLanguageChanged) {
    // The remembered language outlives a single test, so this call sets a known start. Its own
    // result depends on what ran before and is left unchecked.
    app_menu::remember_lang("it");
    EXPECT_TRUE(app_menu::lang_known());
    EXPECT_TRUE(app_menu::remember_lang("fr"));
    // The comparison is made on the normalised form: "FR" is already remembered as "fr", so
    // nothing changed.
    EXPECT_FALSE(app_menu::remember_lang("FR"));
    EXPECT_EQ(app_menu::current_lang(), "fr");
    EXPECT_EQ(shell::native_notice_lang(), "fr");
}

TEST(GpuNotice, EveryLanguageHasItsOwnTitleAndTwoBodies) {
    std::set<std::string> titles;
    for (const char* lang : {"en", "fr", "de", "es", "it", "ja"}) {
        auto [title, first] = app_menu::gpu_notice(lang, false);
        auto [same, remembered] = app_menu::gpu_notice(lang, true);
        EXPECT_EQ(title, same);
        EXPECT_NE(first, remembered) << lang;
        EXPECT_NE(first.find("\n\n"), std::string::npos) << lang;
        titles.insert(title);
    }
    // A language that fell back to another one's text would repeat a title, and the set would hold
    // fewer than six.
    EXPECT_EQ(titles.size(), 6u);
    EXPECT_EQ(app_menu::gpu_notice("xx", false), app_menu::gpu_notice("en", false));
    EXPECT_EQ(app_menu::gpu_notice("en", false).first, "Graphics performance limited");
}

TEST(GpuNotice, LaunchNoticeInThePageLanguageOnceKnown) {
    auto dialogs = std::make_shared<model_loader_fixture::NoticeDialogs>();
    shell::set_native_error_dialogs(dialogs);
    app_menu::remember_lang("de");
    std::atomic<int> polls{0};
    // The callback stands in for the wait between two looks at the language. German is remembered
    // before the thread starts, so the notice needs no wait and the counter stays at 0.
    shell::spawn_native_error_thread([&](std::chrono::milliseconds) { ++polls; });
    ASSERT_TRUE(testing_support::wait_until([&] { return !dialogs->seen().empty(); }));
    // The fake dialogs are taken out before the first fatal check, because a failed ASSERT leaves
    // the test at once and would keep them installed for later tests.
    shell::set_native_error_dialogs(nullptr);
    const auto shown = dialogs->seen();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Eingeschränkte Grafikleistung");
    EXPECT_EQ(shown[0].body, app_menu::gpu_notice("de", false).second);
    EXPECT_EQ(polls.load(), 0);
}
