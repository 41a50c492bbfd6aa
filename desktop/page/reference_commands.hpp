// The reference window and the documentation shipped with the application: `open_ref_window`
// and the remembered reference address, the PDF guide in the user's language, and the bundled
// references and acknowledgements pages.
#pragma once

#include "desktop/page/desktop_commands.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace server {

inline constexpr std::string_view NO_GUIDE = "Documentation PDF not bundled";

/// The address most recently given to `open_ref_window` (as the page wrote it); nothing before
/// the first. Process-wide.
std::optional<std::string> last_ref_url();

/// The guide's file name for a language tag: "Wrenlo-Guide-FR.pdf" for "fr", "fr-CA", "FR_ca"
/// (likewise de, es, it, ja); "Wrenlo-Guide-EN.pdf" for anything else.
std::string guide_file(std::string_view lang);

/// Shows `url` in the window "reference" of `app`: remembers it first, then (unless
/// `only_if_open` and the window is hidden) navigates, and without `only_if_open` shows and
/// focuses it. Fails with the URL parser's text, "only http(s) URLs allowed" (nothing is
/// remembered then), or the navigation's error. No reference window is no failure.
Result<void> open_reference(shell::Shell& app, const std::string& url, bool only_if_open);

Outcome open_ref_window(const Call& call);
Outcome open_documentation(const Call& call);
Outcome open_bundled_page(const Call& call);

} // namespace server
