// The application menu: its labels, the tree in a language, the page's menu commands and what
// each chosen item does.
#include "desktop/page/desktop_commands.hpp"
#include "desktop/page/menu_commands.hpp"
#include "desktop/shell/app_menu.hpp"
#include "desktop/shell/headless_shell.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using shell::CommandAnswer;

// The answer of one inline command through the headless shell.
CommandAnswer call(shell::HeadlessShell& app, std::string_view name, const nlohmann::json& args) {
    // The callback holds this local vector by reference. The helper therefore suits commands that
    // answer before invoke returns; a later answer would write into a destroyed vector.
    std::vector<CommandAnswer> got;
    app.invoke(name, args, [&got](CommandAnswer answer) { got.push_back(std::move(answer)); });
    // A command that did not answer becomes the error "no answer", so the comparison in the test
    // fails readably instead of reading an empty vector. If there were several answers, the first
    // would be returned.
    return got.empty() ? CommandAnswer(std::unexpected("no answer")) : got.front();
}

// Searches depth first, an item before its children, and returns the first match or null. The
// pointer refers into the given vector, so it is valid only until that menu is changed or
// replaced.
const shell::MenuItem* find_in(const std::vector<shell::MenuItem>& items, std::string_view id) {
    for (const auto& item : items) {
        if (item.id == id) return &item;
        if (auto* deeper = find_in(item.items, id)) return deeper;
    }
    return nullptr;
}

TEST(AppMenu, GetInfoAgainLabels) {
    struct Case {
        std::string_view lang;
        // Both an unset and an empty source give the label without a source name. A text that is
        // not a known key falls back to Wikipedia, so a stale setting still yields a usable label.
        std::optional<std::string> source;
        std::string_view label;
    };
    const Case cases[] = {
        {"fr", "gbif", "Rouvrir la fiche dans GBIF"},
        {"en", "Wikipedia", "Get Info Again with Wikipedia"}, // not a key: the default name
        {"de", "", "Infos erneut öffnen"},
        {"en", std::nullopt, "Get Info Again"},
        {"ja", "ebird", "eBirdで情報をもう一度開く"},
        {"es-MX", "inaturalist", "Volver a abrir la ficha en iNaturalist"},
        {"it", "GBIF", "Riapri la scheda in Wikipedia"}, // keys are case-sensitive
    };
    for (const Case& c : cases)
        EXPECT_EQ(app_menu::get_info_again_text(c.lang, c.source), c.label) << c.lang;
    // Two placeholders in one text show that each occurrence is replaced, not just the first.
    EXPECT_EQ(app_menu::app_text("{app} / {app}", "Wrenlo"), "Wrenlo / Wrenlo");
}

TEST(AppMenu, TheGermanTree) {
    // The region is written with an underscore here and with a hyphen in es-MX above. Both forms
    // lead to the base language.
    const shell::Menu menu = app_menu::build_menu("Wrenlo", "de_AT", std::string("gbif"));
    std::vector<std::string> titles;
    for (const auto& submenu : menu.submenus)
        titles.push_back(submenu.label);
    EXPECT_EQ(titles, (std::vector<std::string>{"Ablage", "Bearbeiten", "Darstellung", "Fenster",
                                                "Hilfe"}));
    // Items are addressed by position in this test, so inserting or moving an entry in the tree
    // means adjusting these indexes.
    EXPECT_EQ(menu.submenus[0].items[1].label, "Wrenlo beenden");
    // The lookup is asserted before the label is read, because a missing id gives null.
    ASSERT_NE(find_in(menu.submenus, "check_updates"), nullptr);
    EXPECT_EQ(find_in(menu.submenus, "check_updates")->label, "Nach Updates suchen …");
    const shell::MenuItem* again = find_in(menu.submenus, "ref_again");
    ASSERT_NE(again, nullptr);
    // The remembered source key gbif appears as its display name, appended to the same German text
    // that stands alone when there is no source.
    EXPECT_EQ(again->label, "Infos erneut öffnen in GBIF");
    EXPECT_EQ(again->accelerator, "CmdOrCtrl+I");
    EXPECT_EQ(find_in(menu.submenus, "select_all_grid")->accelerator, "CmdOrCtrl+A");
    EXPECT_EQ(find_in(menu.submenus, "open_settings")->accelerator, "CmdOrCtrl+,");
    EXPECT_EQ(menu.submenus[4].items[0].kind, shell::MenuItem::Kind::predefined);
    EXPECT_EQ(menu.submenus[4].items[0].label, "Über Wrenlo");

    const nlohmann::json json = shell::menu_json(menu);
    // Index 2 is the view submenu, Darstellung, and index 5 its sixth item, a nested submenu with
    // one entry for each source. The order of those entries is part of the check.
    const nlohmann::json& sources = json["submenus"][2]["items"][5];
    EXPECT_EQ(sources["label"], "Infos abrufen in");
    std::vector<std::string> ids;
    for (const auto& item : sources["items"])
        ids.push_back(item["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"ref_src_wikipedia", "ref_src_inaturalist",
                                             "ref_src_ebird", "ref_src_gbif"}));
    // A separator is written with its kind alone. Comparing the whole object would reveal an empty
    // label or id that had slipped into the output.
    EXPECT_EQ(json["submenus"][1]["items"][2], nlohmann::json({{"kind", "separator"}}));
    EXPECT_EQ(
        json["submenus"][1]["items"][0],
        nlohmann::json({{"kind", "predefined"}, {"predefined", "undo"}, {"label", "Widerrufen"}}));
}

class MenuCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The remembered language and source belong to the process and not to the shell, so values
        // left by an earlier test are reset before each one.
        app_menu::remember_lang("en");
        app_menu::remember_ref_source("");
        server::install(app, state);
    }
    // Returns a copy, so a caller can keep one snapshot and compare it with a later one while more
    // events are emitted.
    std::vector<shell::HeadlessShell::Emitted> events() const { return app.emitted(); }

    // Declared before the shell, so it is destroyed after it. The commands installed in SetUp were
    // given this state and must not outlive it.
    server::ServerState state = server_tests::test_state();
    shell::HeadlessShell app{{}};
};

// The steps build on each other: no menu, then a first build, then a language change, then a
// source change. Moving one changes what the following ones find.
TEST_F(MenuCommands, TheMenuFollowsTheLanguageAndTheSource) {
    // Without a menu the source is only remembered.
    EXPECT_EQ(call(app, "set_ref_source", {{"source", "inaturalist"}}), CommandAnswer(nullptr));
    EXPECT_EQ(app_menu::current_ref_source(), "inaturalist");
    // A command for the source must not build a menu as a side effect. The error answers that
    // follow rely on there being none yet.
    EXPECT_FALSE(app.menu());
    app_menu::remember_ref_source("");
    EXPECT_EQ(call(app, "show_app_menu", {{"x", 4}, {"y", 30}}),
              CommandAnswer(std::unexpected("no app menu")));
    EXPECT_EQ(call(app, "menu_item_chosen", {{"id", "open_settings"}}),
              CommandAnswer(std::unexpected("no app menu")));

    // No menu yet: the same language still builds one.
    EXPECT_EQ(call(app, "set_menu_language", {{"lang", "en-GB"}}), CommandAnswer(nullptr));
    // Asserted because the next steps dereference the menu. The language was already remembered as
    // English in SetUp, so a check for a changed language alone would have skipped this first
    // build.
    ASSERT_TRUE(app.menu());
    EXPECT_EQ(call(app, "set_menu_language", {{"lang", "fr"}}), CommandAnswer(nullptr));
    EXPECT_EQ(app.menu()->submenus[0].label, "Fichier");

    // The same language again rebuilds nothing: a marker put in the menu survives.
    shell::Menu marked = *app.menu();
    // The marker is a label that no build can produce. If it is still there after a command, the
    // menu was kept; if it is gone, the menu was built anew.
    marked.submenus[0].label = "marker";
    app.set_menu(marked);
    // FR against fr shows that the comparison of languages ignores case, so a different spelling
    // does not cause a rebuild.
    EXPECT_EQ(call(app, "set_menu_language", {{"lang", "FR"}}), CommandAnswer(nullptr));
    EXPECT_EQ(app.menu()->submenus[0].label, "marker");

    // The source relabels in place; later builds keep it.
    EXPECT_EQ(call(app, "set_ref_source", {{"source", "ebird"}}), CommandAnswer(nullptr));
    EXPECT_EQ(app.menu()->submenus[0].label, "marker");
    // One label changed while the marker stayed, so the source command edits the existing menu.
    // The Italian build that follows starts from nothing and must take eBird from the remembered
    // source.
    EXPECT_EQ(find_in(app.menu()->submenus, "ref_again")->label, "Rouvrir la fiche dans eBird");
    EXPECT_EQ(call(app, "set_menu_language", {{"lang", "it"}}), CommandAnswer(nullptr));
    EXPECT_EQ(find_in(app.menu()->submenus, "ref_again")->label, "Riapri la scheda in eBird");

    // The answer carries the position along with the whole tree. The fractional 30.5 must come
    // back as it was sent, without rounding to a whole number.
    auto shown = call(app, "show_app_menu", {{"x", 4}, {"y", 30.5}});
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ((*shown)["x"], 4);
    EXPECT_EQ((*shown)["y"], 30.5);
    EXPECT_EQ((*shown)["submenus"][4]["label"], "Aiuto");
    // An argument of the wrong type is answered with an error that names the argument, the command
    // and the value received, and the full text is compared.
    EXPECT_EQ(call(app, "set_menu_language", {{"lang", 3}}),
              CommandAnswer(std::unexpected(
                  "invalid args `lang` for command `set_menu_language`: invalid type: integer "
                  "`3`, expected a string")));
}

TEST_F(MenuCommands, ChosenItemsSendTheirEvents) {
    struct Case {
        std::string_view id;
        std::string_view event;
        // The payload is JSON text, which is why an absent value is the word null and a string
        // keeps its quotes, as in "\"gbif\"".
        std::string_view payload;
    };
    const Case cases[] = {
        {"undo_app", "menu-undo", "null"},
        {"redo_app", "menu-redo", "null"},
        {"text_bigger", "menu-text-size", "\"text_bigger\""},
        {"text_normal", "menu-text-size", "\"text_normal\""},
        {"open_settings", "menu-open-settings", "null"},
        {"documentation", "menu-open-documentation", "null"},
        {"select_all_grid", "menu-select-all", "null"},
        {"deselect_all_grid", "menu-deselect-all", "null"},
        {"taxonomy_explorer", "menu-open-taxonomy-explorer", "null"},
        {"thesaurus_manager", "menu-open-thesaurus-manager", "null"},
        {"ref_src_gbif", "menu-open-reference-source", "\"gbif\""},
        {"ref_src_", "menu-open-reference-source", "\"\""},
        {"ref_again", "menu-open-reference", "null"}, // no address shown yet
        {"whats_new", "shell://open-tab",
         R"({"label":"whats-new","onlyIfOpen":false,"url":"/app/whats-new.html"})"},
    };
    for (const Case& c : cases) {
        const std::size_t before = events().size();
        // The handler is called directly and no menu is installed, so ids that are not in this
        // tree, such as undo_app, are served here. The menu command in the next test refuses that
        // same id.
        server::on_menu_event(app, state, c.id);
        const auto after = events();
        // Exactly one event may be added by a choice. The assertion also protects the reads of the
        // last element below.
        ASSERT_EQ(after.size(), before + 1) << c.id;
        EXPECT_EQ(after.back().event, c.event) << c.id;
        EXPECT_EQ(after.back().payload, c.payload) << c.id;
    }
    // Predefined entries carry no id of their own; unknown ids do nothing.
    const std::size_t before = events().size();
    server::on_menu_event(app, state, "");
    // Differs from a served id by its capital letter alone, so ids are compared with case.
    server::on_menu_event(app, state, "Text_bigger");
    EXPECT_EQ(events().size(), before);
}

TEST_F(MenuCommands, ChoicesOutsideTheTreeAreRefused) {
    // A menu has to exist first, otherwise each choice would be answered with "no app menu" and
    // the check of the id would not be reached.
    server::install_menu(app);
    EXPECT_EQ(call(app, "menu_item_chosen", {{"id", "nope"}}),
              CommandAnswer(std::unexpected("unknown menu item: nope")));
    // Served by the handler for other menus, but not an item of this one.
    EXPECT_EQ(call(app, "menu_item_chosen", {{"id", "undo_app"}}),
              CommandAnswer(std::unexpected("unknown menu item: undo_app")));
    // An item nested below a submenu is accepted as well, so the check looks through the whole
    // tree. The answer is null and the effect shows in the emitted event.
    EXPECT_EQ(call(app, "menu_item_chosen", {{"id", "ref_src_ebird"}}), CommandAnswer(nullptr));
    EXPECT_EQ(events().back().event, "menu-open-reference-source");
    EXPECT_EQ(events().back().payload, "\"ebird\"");
}

TEST_F(MenuCommands, TermsWithoutAnAddressSayWhy) {
    // The reason is written to stderr, and no event is sent to the page, so the captured text is
    // the one trace of the failed choice.
    testing::internal::CaptureStderr();
    server::on_menu_event(app, state, "terms");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[wrenlo] failed to open Terms of Service: no website address in this build\n");
    EXPECT_TRUE(events().empty());
}

} // namespace
