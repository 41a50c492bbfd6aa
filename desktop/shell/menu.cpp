// The menu tree's JSON, its item lookup and relabelling.
#include "desktop/shell/menu.hpp"

#include <nlohmann/json.hpp>

namespace shell {

namespace {

// Calls itself for the entries of a submenu, so nesting of any depth comes out as nested "items"
// arrays. Each kind writes only its own keys; a predefined entry's accelerator, for example, is
// left out.
nlohmann::json entry_json(const MenuItem& item) {
    switch (item.kind) {
    case MenuItem::Kind::separator:
        return {{"kind", "separator"}};
    case MenuItem::Kind::predefined:
        return {{"kind", "predefined"},
                {"predefined", predefined_name(item.predefined)},
                {"label", item.label}};
    case MenuItem::Kind::submenu: {
        // Starts as an explicit array so that a submenu without entries gives [] and not null.
        nlohmann::json items = nlohmann::json::array();
        for (const MenuItem& child : item.items)
            items.push_back(entry_json(child));
        return {{"kind", "submenu"}, {"id", item.id}, {"label", item.label}, {"items", items}};
    }
    // Plain items leave the switch and are built by the return after it.
    case MenuItem::Kind::item:
        break;
    }
    return {{"kind", "item"},
            {"id", item.id},
            {"label", item.label},
            {"accelerator",
             item.accelerator.empty() ? nlohmann::json(nullptr) : nlohmann::json(item.accelerator)},
            {"enabled", item.enabled}};
}

// Searches depth first and stops at the first match. The id of a submenu itself does not count,
// only those of plain items, so a reserved submenu id is not reported as an item.
bool has_item_in(const std::vector<MenuItem>& items, std::string_view id) {
    for (const MenuItem& item : items) {
        if (item.kind == MenuItem::Kind::item && item.id == id) return true;
        if (item.kind == MenuItem::Kind::submenu && has_item_in(item.items, id)) return true;
    }
    return false;
}

} // namespace

std::string_view predefined_name(Predefined kind) {
    switch (kind) {
    case Predefined::close_window:
        return "close_window";
    case Predefined::quit:
        return "quit";
    case Predefined::undo:
        return "undo";
    case Predefined::redo:
        return "redo";
    case Predefined::cut:
        return "cut";
    case Predefined::copy:
        return "copy";
    case Predefined::paste:
        return "paste";
    case Predefined::minimize:
        return "minimize";
    case Predefined::maximize:
        return "maximize";
    case Predefined::about:
        return "about";
    }
    // Reached only by a value outside the enumeration; the cases above cover every named one.
    return "about";
}

nlohmann::json menu_json(const Menu& menu) {
    nlohmann::json submenus = nlohmann::json::array();
    for (const MenuItem& submenu : menu.submenus)
        submenus.push_back(entry_json(submenu));
    return {{"submenus", submenus}};
}

bool has_item(const Menu& menu, std::string_view id) {
    return has_item_in(menu.submenus, id);
}

// Goes on after a match, because an id may occur more than once: present in two top-level
// submenus, it gives 2. An unknown id gives 0 and leaves the menu as it was.
int relabel(Menu& menu, std::string_view id, const std::string& label) {
    int changed = 0;
    for (MenuItem& submenu : menu.submenus)
        for (MenuItem& item : submenu.items)
            if (item.kind == MenuItem::Kind::item && item.id == id) {
                item.label = label;
                ++changed;
            }
    return changed;
}

} // namespace shell
