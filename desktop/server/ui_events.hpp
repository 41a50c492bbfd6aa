// Events that tell the page something changed, the channel they travel on and the task that
// forwards them to the desktop shell.
#pragma once

#include "desktop/rt/broadcast.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace shell {
class Shell;
} // namespace shell

namespace server {

struct DetectionsChanged {
    std::string lr_id;
};
struct SpeciesIdentified {
    std::string lr_id;
};
struct HiresReady {
    std::string lr_id;
};
struct ThumbnailUpdated {
    std::string lr_id;
};
struct DataChanged {};
struct GeoVerdicts {
    std::vector<std::string> lr_ids;
};
struct OpenIn {
    std::vector<std::string> lr_ids;
    std::optional<std::string> focus;
    std::optional<std::string> origin;
};
struct BringToFront {};
struct OpenHome {
    std::optional<std::string> origin;
};
struct FilesWritten {
    std::string lr_id;
};
struct LrOpenResult {
    std::uint64_t found = 0;
    std::vector<std::string> missing;
    std::string catalog;
};
struct MobilePresence {
    std::string devices_json;
}; ///< the devices value as JSON text

/// One change announced to the page.
using UIEvent =
    std::variant<DetectionsChanged, SpeciesIdentified, HiresReady, ThumbnailUpdated,
                 DataChanged, GeoVerdicts, OpenIn, BringToFront, OpenHome,
                 FilesWritten, LrOpenResult, MobilePresence>;

/// Capacity of the event channel; a receiver further behind loses the oldest events.
inline constexpr std::size_t ui_event_capacity = 256;

using UiEventSender = rt::BroadcastSender<UIEvent>;
using UiEventReceiver = rt::BroadcastReceiver<UIEvent>;

/// The page event of `event`: its name ("wrenlo://...") and its JSON payload, whose keys come in
/// sorted order. Never fails (devices text that does not parse is passed as null).
std::pair<std::string, nlohmann::json> page_event(const UIEvent& event);

/// Whether the event asks for the main window to be shown first (OpenIn, BringToFront,
/// OpenHome).
bool shows_main_window(const UIEvent& event);

/// Forwards every event of `receiver` to `shell` until every sender is gone. After a lag
/// (events lost because the task fell behind) it sends one "wrenlo://data-changed" so the page
/// refreshes instead of staying stale. Emission failures are ignored.
void forward_ui_events(shell::Shell& shell, UiEventReceiver receiver);

} // namespace server
