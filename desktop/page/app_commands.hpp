// The application's own desktop commands: version and edition, the support address, showing a
// file in the file manager, an HTML document or a link in the browser, the bug report's e-mail
// fall-back and log note, the platform answers (access, accent colour, text scale) and the
// commands other platforms use (window subtitle, privacy settings, native share).
#pragma once

#include "desktop/page/desktop_commands.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace platform {
class DesktopServices;
} // namespace platform

namespace server {

inline constexpr std::string_view REVEAL_REFUSED =
    "reveal_in_finder: not an existing absolute path";
inline constexpr std::string_view LOCAL_TARGET_REFUSED =
    "open_local_target: not an http(s) URL or an existing PDF/HTML file";
inline constexpr std::string_view NO_NATIVE_SHARE = "Native share is only supported on macOS.";
inline constexpr std::string_view NO_SUPPORT_ADDRESS = "no support address in this build";

/// The support address: WRENLO_SUPPORT_EMAIL, else the setting "support_email", trimmed; empty
/// when neither is set (this build carries no address of its own).
std::string support_address(const server::ServerState& state);

/// Opens an http(s) link in the browser, or an existing absolute PDF or HTML file (extension in
/// any letter case) with its program. Nothing on success; else the opener's error text or
/// LOCAL_TARGET_REFUSED.
std::optional<std::string> open_local_target(platform::DesktopServices& desktop,
                                             std::string_view target);

/// The "mailto:" link of a bug report: the subject cut to 200 characters, the body to 1499 and
/// "…" when it has more than 1500, both percent-encoded.
std::string bug_report_mailto(std::string_view address, std::string_view subject,
                              std::string_view body);

Outcome get_version(const Call& call);
Outcome app_edition(const Call& call);
Outcome support_email(const Call& call);
Outcome reveal_in_finder(const Call& call);
Outcome open_html_external(const Call& call);
Outcome open_bug_report_email(const Call& call);
Outcome log_bug_report_failure(const Call& call);
Outcome set_window_subtitle(const Call& call);
Outcome open_privacy_settings(const Call& call);
Outcome share_image(const Call& call);
Outcome share_files(const Call& call);
Outcome grant_access(const Call& call);
Outcome apple_photo_access(const Call& call);
Outcome system_accent_color(const Call& call);
Outcome system_text_scale(const Call& call);

} // namespace server
