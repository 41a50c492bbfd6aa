// Which of the shell's built-in operations ("plugin:<area>|<operation>") a page may call: the
// application's one capability, granted to the windows "main" and "whats-new" for pages of the
// application's own origin, and the rule every call passes.
#pragma once

#include <span>
#include <string_view>

namespace shell {

/// One granted operation.
struct Grant {
    std::string_view identifier; ///< "plugin:window|start_dragging"
    /// Window labels the grant applies to.
    std::span<const std::string_view> windows;
    /// The page must come from the application's own origin (never a remote address).
    bool local_only = true;
};

/// Every grant of the application's capability.
std::span<const Grant> grants();

/// Whether a call of `identifier` from the window `window_label`, whose page is of the
/// application's origin when `local_origin`, is allowed: some grant names the identifier, the
/// window and the origin's kind. Never fails.
bool plugin_call_allowed(std::string_view identifier, std::string_view window_label,
                         bool local_origin);

/// Whether the page's own desktop commands (not "plugin:" operations) may be called from
/// `window_label`: only "main" and "whats-new", and only from the application's origin.
bool commands_allowed(std::string_view window_label, bool local_origin);

} // namespace shell
