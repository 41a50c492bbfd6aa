// Anonymous usage statistics, recording side: the consent flag and device id read at start, and
// the events queued in memory (at most 500) for the sender to take in batches.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

/// Starts recording from the stored settings: `enabled_setting` is "usage_stats_enabled" ("1"
/// switches recording on), `stored_device` is "usage_stats_device". Drops every queued event.
/// When recording is on and the stored id is not 36 hexadecimal digits and "-", a new random
/// id is taken and returned for the caller to store; nothing otherwise.
std::optional<std::string> init_usage_stats(std::string_view enabled_setting,
                                            std::string_view stored_device);

/// Whether events are recorded.
bool enabled();

/// A new random device id: a version-4 UUID, 8-4-4-4-12 lower-case hexadecimal digits.
std::string new_device();

/// The user's switch: stores "usage_stats_enabled" "1" or "0". On: keeps a stored
/// "usage_stats_device" of 36 hexadecimal digits and "-" or makes and stores a new one, and
/// queues "stats_enabled" {"channel":"direct"} when recording was off. Off: forgets the device,
/// empties the queue and stores "usage_stats_device" as "". Storage failures are ignored.
void set_enabled(db::Connection& conn, bool on);

/// A properties object from up to four (name, value) pairs, for the emitters.
nlohmann::json props(std::initializer_list<std::pair<std::string_view, nlohmann::json>> pairs);

/// Queues one event when recording is on: {"device","ev","props","t","ver"}. A name that is not
/// 2 to 40 characters (a lower-case letter, then lower-case letters, digits or "_") is dropped;
/// properties keep the first 10 acceptable ones in key order (booleans, finite numbers, texts of
/// 1 to 40 letters, digits, "-", "." or "_"). A full queue drops the event. Never fails.
void track_usage(std::string_view name, const nlohmann::json& properties);

/// `track`, only for the first use of `once_key` in this run while recording is on (the key is
/// not remembered while it is off); true when the key was new.
bool track_once(std::string_view once_key, std::string_view name, const nlohmann::json& properties);

/// Takes up to 50 queued events, oldest first.
std::vector<nlohmann::json> take_batch();

/// Events waiting in the queue.
std::size_t queued();

/// Duration bucket of whole seconds: "1-10" (0 included), "11-60", "61-600", "601-3600",
/// "3600+".
std::string_view seconds_bucket(std::uint64_t seconds);
/// Photo-count bucket: "0", "1-50", "51-500", "501-5000", "5000+".
std::string_view photos_bucket(std::uint64_t photos);

/// Follows the current batch (identified by its start, seconds since 1970; 0 = none) from the
/// plug-in's heartbeats: a batch seen running and later seen done gives one "analysis_done"
/// event {kind, photos, seconds}; a batch never seen running gives none. Nothing while
/// recording is off.
void watch_batch(std::uint64_t started_at, bool running, bool done, std::string_view kind,
                 std::uint64_t photos_done, std::uint64_t now);

} // namespace server
