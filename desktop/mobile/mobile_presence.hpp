// Which paired phones talk to the desktop right now and how far their sync has come: the
// presence table, its page event, the refresher that makes silent phones disappear, and the
// two routes that read and feed it.
#pragma once

#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace server {
struct AppState;

/// A device older than this (seconds since its last request) is dropped by the next snapshot.
inline constexpr std::uint64_t DEVICE_EXPIRY_SECS = 60;
/// After a phone's own report, the desktop does not estimate its progress for this long.
inline constexpr std::uint64_t REPORT_PRECEDENCE_SECS = 30;
/// A progress older than this is neither continued nor shown.
inline constexpr std::uint64_t PROGRESS_FRESH_SECS = 20;
/// Interval of the refresher.
inline constexpr std::uint64_t REFRESH_PERIOD_SECS = 5;

struct Progress {
    std::string phase;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t at = 0;
    bool from_phone = false;
};

struct Seen {
    std::optional<std::uint64_t> last_report;
    std::string name;
    std::optional<Progress> progress;
    std::uint64_t last_seen = 0;
};

/// The presence table. The table and the last published snapshot have locks of their own,
/// never held together. Calls for a device that is not in the table change nothing.
class Presence {
public:
    /// Adds the device, or refreshes its name and last-seen second.
    void seen(std::string_view id, std::string_view name, std::uint64_t now);
    void forget(std::string_view id);
    /// A phone's own report; "done" clears the progress, `done` is capped at a non-zero total.
    void report(std::string_view id, std::string_view phase, std::uint64_t done,
                std::uint64_t total, std::uint64_t now);
    /// The desktop's estimate from one sync page it served.
    void estimate_page(std::string_view id, bool first_page, bool total_known, std::int64_t total,
                       std::uint64_t page_photos, bool last_page, std::uint64_t now);
    /// The desktop's estimate from one thumbnail it served.
    void estimate_thumb(std::string_view id, std::uint64_t now);
    /// {"devices": [{"id","name","sync"}...]}, most recently seen first, equal seconds by id;
    /// expired devices are dropped first.
    nlohmann::json snapshot(std::uint64_t now);
    /// True, and remembered as the last published one, when `snapshot` differs from it.
    bool changed(const nlohmann::json& snapshot);

private:
    std::mutex devices_mutex_;
    std::map<std::string, Seen, std::less<>> devices_;
    std::mutex published_mutex_;
    /// The last published snapshot as compact JSON text; absent before the first.
    std::optional<std::string> last_published_;
};

/// Sends the page the snapshot taken now when it changed, and starts the refresher when a
/// device is listed and none runs. Nothing for a state without the phone link.
void publish(const ServerState& state);

/// One round of the refresher at `now`: sends the snapshot when it changed; false (and the
/// refresher flag cleared) once no device is listed, or without the phone link.
bool refresh_round(AppState& app, std::uint64_t now);

/// GET "/mobile/presence": 200 with the snapshot taken now. 503 without the phone link.
Result<Response> handle_presence(ServerState& state, const Request& request);

/// POST "/v1/mobile/sync/progress" {phase, done, total}: 204; 400 "bad_request" without a
/// Content-Type, 400 "bad_phase" for another phase, the JSON reader's refusals otherwise.
Result<Response> post_progress(ServerState& state, const Request& request);

} // namespace server
