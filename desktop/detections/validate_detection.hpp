// POST "/detections/{id}/validate": confirm, replace, reject or send back to review the species
// of one detection, optionally with its regional form.
//   request  {"species": text|null, "state": text = "validated", "form": text|null}
//   200      {"fileSync": {"status","target"}|null, "keywordsHeld": n, "ok": true,
//             "validatedTaxonomy": text|null}
//   failure  {"error": text} under 400 (unknown state, form refused), 404, 409 or 500.
#pragma once

#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace server {

/// "validated": the state a validation stores when the body names none.
const char* default_validated_state();
/// Whether `state` is one of "to_review", "validated", "overridden" and "rejected".
bool is_detection_state(std::string_view state);

/// Who made a decision: this desktop, or the paired phone of `phone_device`.
struct DecidedBy {
    std::optional<std::string> phone_device;
};

/// Stores `state` and `species` (with its validated taxonomy) on the detection, routes the
/// keyword change, refreshes the photo's rarity scores and applies `form` when given and not
/// blank. Fails with 400 {"error":"unknown state"} for a state outside the four known ones
/// (nothing read or written), 500 with the database's text when the update fails (nothing
/// journaled or routed), or the form step's status and message (the validation stays stored).
/// An id that matches no row succeeds with "fileSync" null. A desktop decision clears
/// `validation_source` and `validation_device`; a phone's sets them to 'phone' and its id in the
/// same write.
std::expected<nlohmann::json, std::pair<int, nlohmann::json>>
validate_detection(ServerState& state, std::int64_t detection_id,
                   const std::optional<std::string>& species, const std::string& new_state,
                   const std::optional<std::string>& form, const DecidedBy& decided_by = {});

/// Counts the first successful validation of this database for the usage statistics: with
/// statistics on and a 2xx `status`, sets `usage_stats_first_validation` to "1" and queues
/// "species_validated" {"first": true} unless it was "1" already. Reports nothing.
void track_validation(ServerState& state, std::uint16_t status);

/// Reads the path id and body and answers `validate_detection`'s result.
Result<Response> handle_validate(ServerState& state, const Request& request);

/// `handle_validate`, then `track_validation` with the status of its answer.
Result<Response> handle_validate_tracked(ServerState& state, const Request& request);

} // namespace server
