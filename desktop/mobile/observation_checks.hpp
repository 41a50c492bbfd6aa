// The rules a phone observation passes before anything of it is stored, and what each zone
// becomes on the desktop: the species it validates and the candidate list it proposes.
#pragma once

#include "desktop/mobile/observation_records.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace server {
class ServerState;

/// At most this many zones in one observation.
inline constexpr std::size_t MAX_ZONES = 20;

/// Checks the observation and normalises its id and capture time in place; the first problem's
/// message otherwise.
std::expected<void, std::string> check_observation(Observation& observation);

/// One zone's decision: "rejected"; "validated" naming a taxon; "rank" naming one at "genus"
/// or "family".
std::expected<void, std::string> check_decision(std::size_t index, std::string_view state,
                                                const std::optional<TaxonRef>& taxon,
                                                const std::optional<std::string>& rank);

/// "YYYY-MM-DDTHH:MM:SS" from the first 19 characters of the trimmed text (a blank in place of
/// "T" accepted); nothing for any other form.
std::optional<std::string> normalize_captured_at(std::string_view text);

/// The species label a zone validates its detection with; nothing for a rejection or when no
/// name can be found.
std::optional<std::string> zone_species(const ServerState& state, const Zone& zone);

/// The one-candidate list ({confidence, label, source:"phone", taxonomy}) of the zone's
/// suggestion as compact JSON text; nothing without a suggestion or a label.
std::optional<std::string> suggestion_candidates(const ServerState& state, const Zone& zone);

} // namespace server
