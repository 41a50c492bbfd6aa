// The application menu's language (remembered from the page) and the graphics-fallback notice
// texts in the menu's six languages.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

namespace app_menu {

/// Raised the first time the page reports its language; never lowered. Notice threads read it
/// without a lock.
inline std::atomic<bool> LANG_KNOWN{false};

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

/// (title, body) of the notice that species identification moved from the graphics
/// accelerator to the processor, in `normalize_lang(lang)`; `remembered` picks the body that
/// says the choice also holds for later launches.
std::pair<std::string, std::string> gpu_notice(std::string_view lang, bool remembered);

} // namespace app_menu
