// The user's relief preferences: five settings with their defaults and limits, the page's changes
// checked as a whole before any is written, and their JSON form.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <string>

namespace db {
class Connection;
}

namespace terrain::prefs {

/// Depth of a stored text that is no finite number, and the limits of every depth.
inline constexpr double DEFAULT_DEPTH = 0.3;
inline constexpr double MIN_DEPTH = 0.25;
inline constexpr double MAX_DEPTH = 3.0;

/// The preferences as read: every field within its accepted values.
struct Prefs {
    std::string engine = "standard"; ///< "standard" or "relief"
    double depth = DEFAULT_DEPTH;     ///< 0.25 to 3.0
    bool shadows = true;
    std::string detail = "full"; ///< "full" or "simplified"
    std::string lut = "wrenlo";  ///< "wrenlo", "relief", "red" or "ink"

    /// {"depth" (a float), "detail", "engine", "lut", "shadows"}. Never fails.
    nlohmann::json to_json() const;
};

/// 0.3 for NaN or an infinity, else `x` limited to 0.25 to 3.0. Never fails.
double clamp_depth(double x);

/// The stored preferences; a missing or unaccepted value reads as its default (a depth out of
/// range is limited). Never fails.
Prefs read(db::Connection& conn);

/// Checks every key of `body` ("engine", "depth", "shadows", "detail", "lut"; others ignored)
/// and only then writes the ones present; returns `read` afterwards. Refused, with nothing
/// written, with "le corps doit être un objet JSON" or the first failing key's message (e.g.
/// "depth : un nombre"). A single failed write is skipped silently.
std::expected<Prefs, std::string> apply(db::Connection& conn, const nlohmann::json& body);

} // namespace terrain::prefs
