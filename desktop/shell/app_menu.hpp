// The application menu: its labels in six languages, the language and reference source the page
// reported last, the menu tree, and the graphics-fallback notice texts.
#pragma once

#include "desktop/shell/menu.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace app_menu {

/// Raised the first time the page reports its language; never lowered. Notice threads read it
/// without a lock.
inline std::atomic<bool> LANG_KNOWN{false};

/// The menu's labels in one language. "{app}" stands for the application's name, "{source}" for
/// the display name of a reference source.
struct Labels {
    std::string_view about, settings, check_updates, quit, file, close_window, edit, undo, redo,
        cut, copy, paste, select_all, deselect_all, view, text_bigger, text_smaller, text_normal,
        get_info_again, get_info_again_with, get_info, window, taxonomy_explorer, thesaurus_manager,
        minimize, maximize, help, whats_new, documentation, terms;
};

extern const Labels EN, FR, DE, ES, IT, JA;

/// One of "en", "fr", "de", "es", "it", "ja": the code before the first "_" or "-", trimmed and
/// lower-cased; "en" for anything else.
std::string_view normalize_lang(std::string_view code);

/// Stores the normalised code as the menu language and raises `LANG_KNOWN`; true when the
/// stored code changed.
bool remember_lang(std::string_view code);

/// The stored menu language ("en" at start).
std::string current_lang();

/// The value of `LANG_KNOWN`.
bool lang_known();

/// The label table of `normalize_lang(code)`.
const Labels& labels(std::string_view code);

/// A copy of the reference source the page reported last; nothing before the first.
std::optional<std::string> current_ref_source();

/// Stores `source` (any text, unchanged) as the menu's reference source.
void remember_ref_source(std::string_view source);

/// The label of the "ref_again" item: "Get Info Again with <name>" in `lang` for a non-empty
/// source ("GBIF", "eBird", "iNaturalist" for exactly "gbif", "ebird", "inaturalist", else
/// "Wikipedia"); "Get Info Again" without one.
std::string get_info_again_text(std::string_view lang, const std::optional<std::string>& source);

/// `text` with every "{app}" replaced by `app_name`.
std::string app_text(std::string_view text, std::string_view app_name);

/// The whole menu in `lang` (File, Edit, View, Window, Help), the "ref_again" label computed from
/// `source`, "{app}" filled with `app_name`. Never fails: the tree is data.
shell::Menu build_menu(std::string_view app_name, std::string_view lang,
                       const std::optional<std::string>& source);

/// (title, body) of the notice that species identification moved from the graphics
/// accelerator to the processor, in `normalize_lang(lang)`; `remembered` picks the body that
/// says the choice also holds for later launches.
std::pair<std::string, std::string> gpu_notice(std::string_view lang, bool remembered);

} // namespace app_menu
