// Menu commands and the menu-event handler.
//   set_ref_source {"source"} → null; set_menu_language {"lang"} → null;
//   show_app_menu {"x", "y"} → {"submenus": [...], "x", "y"} | "no app menu";
//   menu_item_chosen {"id"} → null | "unknown menu item: <id>"; check_update {} → null.
#include "desktop/page/menu_commands.hpp"

#include "core/common/text.hpp"
#include "desktop/page/app_commands.hpp"
#include "desktop/page/desktop_services_of.hpp"
#include "desktop/page/reference_commands.hpp"
#include "desktop/shell/app_menu.hpp"
#include "desktop/updater/update_check.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace server {

namespace {

// Carries out the menu's commands and the effect of a chosen item. The page reports its language
// and reference source, which the menu builder reads back, then asks for the tree to draw and
// names the item picked. That id is checked against the installed menu before it reaches the event
// handler, which emits a page event, opens a window or page, or starts an update check. The
// handler returns nothing, so failures it meets while opening things go to standard error instead
// of the page.
void menu_stderr(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
}

// Page events of plain items: id → event, payload null.
constexpr std::pair<std::string_view, std::string_view> PAGE_EVENTS[] = {
    {"undo_app", "menu-undo"},
    {"redo_app", "menu-redo"},
    {"open_settings", "menu-open-settings"},
    {"documentation", "menu-open-documentation"},
    {"select_all_grid", "menu-select-all"},
    {"deselect_all_grid", "menu-deselect-all"},
    {"taxonomy_explorer", "menu-open-taxonomy-explorer"},
    {"thesaurus_manager", "menu-open-thesaurus-manager"},
};

// Focuses the "whats-new" window when there is one. A failed focus is only logged and does not
// fall through to the tab, so one choice never does both.
void open_whats_new(shell::Shell& app) {
    if (auto window = app.window("whats-new")) {
        if (auto focused = window->set_focus(); !focused)
            menu_stderr("[wrenlo] failed to open What's New window: " + focused.error().message);
        return;
    }
    // The main page opens the tab, or brings forward the one it holds.
    app.emit("shell://open-tab",
             {{"label", "whats-new"}, {"url", WHATS_NEW_URL}, {"onlyIfOpen", false}});
}

// Unlike a page event, this needs state: the address remembered by `open_reference`. Passing false
// for only_if_open makes a hidden reference window appear again.
void reopen_reference(shell::Shell& app) {
    if (auto url = last_ref_url()) {
        if (auto opened = open_reference(app, *url, false); !opened)
            menu_stderr("[wrenlo] reference: reopen failed: " + opened.error().message);
        return;
    }
    // A tab cannot be shown without an address: the page opens the reference it holds.
    app.emit("menu-open-reference", nullptr);
}

void open_terms(const server::ServerState& state) {
    // Both ways to fail, no usable address and a refused opening, end in `refused`, so a single
    // line reports either.
    auto url = terms_url(state);
    std::optional<std::string> refused;
    if (!url)
        refused = url.error().message;
    else
        refused = open_local_target(*server::desktop_services(state), *url);
    if (refused) menu_stderr("[wrenlo] failed to open Terms of Service: " + *refused);
}

void rebuild(shell::Shell& app) {
    app.set_menu(
        app_menu::build_menu(APP_NAME, app_menu::current_lang(), app_menu::current_ref_source()));
}

} // namespace

void install_menu(shell::Shell& app) {
    rebuild(app);
}

Result<std::string> terms_url(const server::ServerState& state) {
    std::string root;
    if (const char* env = std::getenv("WRENLO_WEBSITE_URL"))
        root = std::string(common::trim_unicode(env));
    // The variable is trimmed first, so one holding only spaces counts as unset and the setting is
    // consulted. A non-empty variable wins even if it then fails the https test below; the setting
    // is not tried as a second choice.
    if (root.empty() && state.hooks().get_setting)
        if (auto stored = state.hooks().get_setting("website_url", ""))
            root = std::string(common::trim_unicode(*stored));
    if (root.empty()) return fail(Errc::not_found, "no website address in this build");
    if (!common::ascii_lower(root).starts_with("https://"))
        return fail(Errc::invalid_argument, "the website address is not an https address");
    // TERMS_PATH begins with a slash, so a root ending in "//" loses both and the joined address
    // has exactly one.
    while (root.ends_with('/'))
        root.pop_back();
    return root + std::string(TERMS_PATH);
}

void on_menu_event(shell::Shell& app, const server::ServerState& state, std::string_view id) {
    for (const auto& [item, event] : PAGE_EVENTS)
        if (id == item) return app.emit(event, nullptr);
    // The three sizes share one event, and the id itself is the payload that tells the page which
    // was chosen.
    if (id == "text_bigger" || id == "text_smaller" || id == "text_normal")
        return app.emit("menu-text-size", std::string(id));
    if (id == "whats_new") return open_whats_new(app);
    if (id == "ref_again") return reopen_reference(app);
    if (id == "terms") return open_terms(state);
    if (id == "check_updates") {
        // The check runs on its own thread so the handler returns at once, whereas `check_update`
        // runs the same check on the caller's thread and answers when it ends.
        std::thread([&app] { updater::perform_update_check(app, true); }).detach();
        return;
    }
    constexpr std::string_view source_prefix = "ref_src_";
    // What follows the prefix is the payload: "ref_src_abc" sends "abc".
    if (id.starts_with(source_prefix))
        app.emit("menu-open-reference-source", std::string(id.substr(source_prefix.size())));
}

Outcome set_ref_source(const Call& call) {
    auto source = call.args.text("source");
    if (!source) return reject(source.error());
    app_menu::remember_ref_source(*source);
    const std::string label = app_menu::get_info_again_text(app_menu::current_lang(), *source);
    // With no menu installed the source is still remembered, and the next rebuild asks for it.
    if (auto menu = call.app.menu()) {
        shell::relabel(*menu, "ref_again", label);
        call.app.set_menu(std::move(*menu));
    }
    return nlohmann::json(nullptr);
}

Outcome set_menu_language(const Call& call) {
    auto lang = call.args.text("lang");
    if (!lang) return reject(lang.error());
    const bool changed = app_menu::remember_lang(*lang);
    // An unchanged language leaves the installed menu alone; the second test covers a first call
    // that repeats the current language before a menu exists.
    if (changed || !call.app.menu()) rebuild(call.app);
    return nlohmann::json(nullptr);
}

Outcome show_app_menu(const Call& call) {
    auto x = call.args.number("x");
    if (!x) return reject(x.error());
    auto y = call.args.number("y");
    if (!y) return reject(y.error());
    auto menu = call.app.menu();
    if (!menu) return std::unexpected(std::string(NO_APP_MENU));
    nlohmann::json answer = shell::menu_json(*menu);
    answer["x"] = *x;
    answer["y"] = *y;
    return answer;
}

Outcome menu_item_chosen(const Call& call) {
    auto id = call.args.text("id");
    if (!id) return reject(id.error());
    auto menu = call.app.menu();
    if (!menu) return std::unexpected(std::string(NO_APP_MENU));
    // Without this test an unknown id would be silently ignored by `on_menu_event` and still
    // answered with null.
    if (!shell::has_item(*menu, *id)) return std::unexpected("unknown menu item: " + *id);
    on_menu_event(call.app, call.state, *id);
    return nlohmann::json(nullptr);
}

Outcome check_update(const Call& call) {
    updater::perform_update_check(call.app, true);
    return nlohmann::json(nullptr);
}

} // namespace server
