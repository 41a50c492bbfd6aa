// The application menu as data: submenus of items, separators and the shell's predefined entries,
// each with its label and accelerator. The page draws it; choices come back by item id.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

/// The shell's own entries, which act by themselves (the page maps them to its editing commands
/// and window calls).
enum class Predefined {
    close_window,
    quit,
    undo,
    redo,
    cut,
    copy,
    paste,
    minimize,
    maximize,
    about
};

/// One entry of a menu.
struct MenuItem {
    enum class Kind { item, separator, submenu, predefined };
    Kind kind = Kind::item;
    /// The item's id (plain items); reserved ids mark the Window and Help submenus.
    std::string id;
    std::string label;
    /// "CmdOrCtrl+=" and the like; empty for none, "platform" for a predefined entry's own.
    std::string accelerator;
    Predefined predefined = Predefined::about;
    /// Entries of a submenu, in order.
    std::vector<MenuItem> items;
    bool enabled = true;
};

/// The menu bar: its submenus in order.
struct Menu {
    std::vector<MenuItem> submenus;
};

/// The name of a predefined entry in the menu's JSON ("close_window", "about", ...).
std::string_view predefined_name(Predefined kind);

/// The menu as JSON: {"submenus": [{"kind": "submenu", "id", "label", "items": [...]}, ...]}.
/// Items are {"kind": "item", "id", "label", "accelerator"|null, "enabled"}, separators
/// {"kind": "separator"}, predefined entries {"kind": "predefined", "predefined", "label"}.
nlohmann::json menu_json(const Menu& menu);

/// Whether a plain item with exactly this id is anywhere in the menu (submenus searched deep).
bool has_item(const Menu& menu, std::string_view id);

/// Sets `label` on every plain item `id` among the direct items of the top-level submenus;
/// deeper levels are not searched. Answers how many items were relabelled.
int relabel(Menu& menu, std::string_view id, const std::string& label);

} // namespace shell
