// The application's one capability: the core default sets plus five window actions, for the
// windows "main" and "whats-new", local pages only. Nothing of the dialog, store, updater and
// deep-link plug-ins is granted.
#include "desktop/shell/capabilities.hpp"

#include <algorithm>

namespace shell {

namespace {

// Decides which page calls are allowed by comparing the operation, the window label and the page's
// origin with constant tables. plugin_call_allowed searches the grant table for built-in
// operations, while commands_allowed needs only the label list and the origin, because it never
// sees a command name. Both rest on the same two labels, so a change to that list moves both
// rules. Nothing here changes at run time, so the checks need no lock.
constexpr std::string_view page_window_labels[] = {"main", "whats-new"};
// Each grant below shares this view. It points into an array with static storage, so copies of a
// Grant stay valid for the whole run.
constexpr std::span<const std::string_view> page_windows{page_window_labels};

// Names match exactly, with no wildcards: "plugin:window|set_size" is absent and therefore
// refused, although "plugin:window|inner_size" is granted. The entries leave out local_only, so
// each takes its default of true. A line added here only permits a call; the shell must still give
// it an effect, and BrowserShell::invoke answers null to granted names it does not treat
// specially.
constexpr Grant granted[] = {
    {"plugin:app|bundle_type", page_windows},
    {"plugin:app|identifier", page_windows},
    {"plugin:app|name", page_windows},
    {"plugin:app|version", page_windows},
    {"plugin:app|shell_version", page_windows},
    {"plugin:app|register_listener", page_windows},
    {"plugin:app|remove_listener", page_windows},
    {"plugin:app|supports_multiple_windows", page_windows},
    {"plugin:event|emit", page_windows},
    {"plugin:event|emit_to", page_windows},
    {"plugin:event|listen", page_windows},
    {"plugin:event|unlisten", page_windows},
    {"plugin:image|from_bytes", page_windows},
    {"plugin:image|from_path", page_windows},
    {"plugin:image|new", page_windows},
    {"plugin:image|rgba", page_windows},
    {"plugin:image|size", page_windows},
    {"plugin:menu|append", page_windows},
    {"plugin:menu|create_default", page_windows},
    {"plugin:menu|get", page_windows},
    {"plugin:menu|insert", page_windows},
    {"plugin:menu|is_checked", page_windows},
    {"plugin:menu|is_enabled", page_windows},
    {"plugin:menu|items", page_windows},
    {"plugin:menu|new", page_windows},
    {"plugin:menu|popup", page_windows},
    {"plugin:menu|prepend", page_windows},
    {"plugin:menu|remove", page_windows},
    {"plugin:menu|remove_at", page_windows},
    {"plugin:menu|set_accelerator", page_windows},
    {"plugin:menu|set_as_app_menu", page_windows},
    {"plugin:menu|set_as_help_menu_for_nsapp", page_windows},
    {"plugin:menu|set_as_window_menu", page_windows},
    {"plugin:menu|set_as_windows_menu_for_nsapp", page_windows},
    {"plugin:menu|set_checked", page_windows},
    {"plugin:menu|set_enabled", page_windows},
    {"plugin:menu|set_icon", page_windows},
    {"plugin:menu|set_text", page_windows},
    {"plugin:menu|text", page_windows},
    {"plugin:path|basename", page_windows},
    {"plugin:path|dirname", page_windows},
    {"plugin:path|extname", page_windows},
    {"plugin:path|is_absolute", page_windows},
    {"plugin:path|join", page_windows},
    {"plugin:path|normalize", page_windows},
    {"plugin:path|resolve", page_windows},
    {"plugin:path|resolve_directory", page_windows},
    {"plugin:resources|close", page_windows},
    {"plugin:tray|get_by_id", page_windows},
    {"plugin:tray|new", page_windows},
    {"plugin:tray|remove_by_id", page_windows},
    {"plugin:tray|set_icon", page_windows},
    {"plugin:tray|set_icon_as_template", page_windows},
    {"plugin:tray|set_icon_with_as_template", page_windows},
    {"plugin:tray|set_menu", page_windows},
    {"plugin:tray|set_show_menu_on_left_click", page_windows},
    {"plugin:tray|set_temp_dir_path", page_windows},
    {"plugin:tray|set_title", page_windows},
    {"plugin:tray|set_tooltip", page_windows},
    {"plugin:tray|set_visible", page_windows},
    {"plugin:webview|get_all_webviews", page_windows},
    {"plugin:webview|internal_toggle_devtools", page_windows},
    {"plugin:webview|webview_position", page_windows},
    {"plugin:webview|webview_size", page_windows},
    {"plugin:window|activity_name", page_windows},
    {"plugin:window|available_monitors", page_windows},
    {"plugin:window|current_monitor", page_windows},
    {"plugin:window|cursor_position", page_windows},
    {"plugin:window|get_all_windows", page_windows},
    {"plugin:window|inner_position", page_windows},
    {"plugin:window|inner_size", page_windows},
    {"plugin:window|is_always_on_top", page_windows},
    {"plugin:window|is_closable", page_windows},
    {"plugin:window|is_decorated", page_windows},
    {"plugin:window|is_enabled", page_windows},
    {"plugin:window|is_focused", page_windows},
    {"plugin:window|is_fullscreen", page_windows},
    {"plugin:window|is_maximizable", page_windows},
    {"plugin:window|is_maximized", page_windows},
    {"plugin:window|is_minimizable", page_windows},
    {"plugin:window|is_minimized", page_windows},
    {"plugin:window|is_resizable", page_windows},
    {"plugin:window|is_visible", page_windows},
    {"plugin:window|monitor_from_point", page_windows},
    {"plugin:window|outer_position", page_windows},
    {"plugin:window|outer_size", page_windows},
    {"plugin:window|primary_monitor", page_windows},
    {"plugin:window|scale_factor", page_windows},
    {"plugin:window|scene_identifier", page_windows},
    {"plugin:window|theme", page_windows},
    {"plugin:window|title", page_windows},
    {"plugin:window|internal_toggle_maximize", page_windows},
    {"plugin:window|start_dragging", page_windows},
    {"plugin:window|minimize", page_windows},
    {"plugin:window|toggle_maximize", page_windows},
    {"plugin:window|close", page_windows},
    {"plugin:window|set_focus", page_windows},
};

} // namespace

// Returns a view of the same table the check searches, not a copy. It stays valid for the whole
// run, and its elements cannot be changed through it.
std::span<const Grant> grants() {
    return granted;
}

bool plugin_call_allowed(std::string_view identifier, std::string_view window_label,
                         bool local_origin) {
    // One single entry has to satisfy all three conditions; a name from one grant and a window
    // from another do not add up. An unknown name matches nothing and gives false.
    return std::any_of(std::begin(granted), std::end(granted), [&](const Grant& grant) {
        // For "plugin:window|close" from "main" with local_origin true, the name matches, the
        // origin passes and the label is found, so the result is true. With local_origin false the
        // same entry fails at !local_only before its windows are searched. From "reference" the
        // label search reaches the end and the result is false.
        return grant.identifier == identifier && (local_origin || !grant.local_only) &&
               std::find(grant.windows.begin(), grant.windows.end(), window_label) !=
                   grant.windows.end();
    });
}

bool commands_allowed(std::string_view window_label, bool local_origin) {
    // A foreign origin ends the check before any label is compared. Labels are case-sensitive, so
    // "Main" is refused. A true result says only that the window may send commands; whether the
    // command exists is left to the handler.
    return local_origin &&
           std::find(std::begin(page_window_labels), std::end(page_window_labels),
                     window_label) != std::end(page_window_labels);
}

} // namespace shell
