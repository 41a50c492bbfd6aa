// The application menu's commands and its item handler: the page reports its language and
// reference source, asks for the menu tree to draw, and reports the item the user chose.
#pragma once

#include "desktop/page/desktop_commands.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace server {

inline constexpr std::string_view APP_NAME = "Wrenlo";
inline constexpr std::string_view NO_APP_MENU = "no app menu";
inline constexpr std::string_view WHATS_NEW_URL = "/app/whats-new.html";
inline constexpr std::string_view TERMS_PATH = "/en/terms-of-service-wrenlo/";

/// The menu hook: builds the menu in the current language and source and installs it.
void install_menu(shell::Shell& app);

/// The terms-of-service address: WRENLO_WEBSITE_URL, else the setting "website_url" (https only),
/// followed by TERMS_PATH. Fails with the reason when no usable address is configured.
Result<std::string> terms_url(const server::ServerState& state);

/// Acts on the chosen menu item `id`: page events, the What's New and reference tabs, the terms
/// page, a manual update check. Ids it does not know are ignored; failures end in one line on
/// standard error.
void on_menu_event(shell::Shell& app, const server::ServerState& state, std::string_view id);

/// "source": remembers it and relabels the "ref_again" item in place; null.
Outcome set_ref_source(const Call& call);
/// "lang": remembers it; rebuilds the menu when it changed or none is installed; null.
Outcome set_menu_language(const Call& call);
/// "x", "y": the menu tree to draw there ({"submenus", "x", "y"}); rejects with NO_APP_MENU.
Outcome show_app_menu(const Call& call);
/// "id": runs the item's effect; rejects ids that are not items of the installed menu.
Outcome menu_item_chosen(const Call& call);
/// A manual update check, awaited; null.
Outcome check_update(const Call& call);

} // namespace server
