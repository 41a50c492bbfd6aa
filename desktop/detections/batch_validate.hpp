// POST "/detections/batch-validate": confirm, change or reset the species of many boxes at once.
//   request  {"lr_ids": [text], "detection_ids": [i64], "species": text|null,
//             "state": text = "validated", "top_candidate": bool, "all_boxes": bool,
//             "scope_species": text|null, "scope_breed": text|null, "expand_stacks": bool = true,
//             "min_conf_by_photo": {lr_id: number}, "reopen": bool, "scope_invert": bool,
//             "dry_run": bool}
//   200      dry run {"boxes", "bySpecies": [{"count", "species"}], "dryRun": true, "ok",
//             "photos", "stackExpanded"}; otherwise {"affected", "fileSync": {"done", "pending",
//             "target"}, "keywordsHeld", "keywordsQueued", "ok", "reopened", "skippedAmbiguous",
//             "stackExpanded", "untouched", "validated", "validatedTaxonomy"}, and "notSaved":
//             [id] when some boxes could not be written; an aborted batch
//             {"error", "ok": false, "stackExpanded"}
//   400      {"error": "unknown state", "ok": false}; body errors as the JSON reader answers them
//   500      {"error": sentence} when no box could be written (nothing changed)
// GET "/validate-progress": {"active", "done", "total"} of the running batch validation.
#pragma once

#include "desktop/server/request.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

/// Widens `lr_ids` in place to the whole stacks of its photos and answers the photos it added,
/// each with whether it may be validated. Never fails. The stacks pass theirs in: the
/// validation knows no stacks.
using StackWidening = std::map<std::string, bool> (*)(ServerState& state, db::Connection& conn,
                                                      std::vector<std::string>& lr_ids);

/// The request of a batch validation.
struct BatchValidateBody {
    std::vector<std::string> lr_ids;
    /// When not empty, only these boxes are targeted and every other targeting key is ignored.
    std::vector<std::int64_t> detection_ids;
    std::optional<std::string> species;
    /// Written verbatim to the target boxes.
    std::string state = "validated";
    bool top_candidate = false;
    bool all_boxes = false;
    std::optional<std::string> scope_species;
    std::optional<std::string> scope_breed;
    bool expand_stacks = true;
    std::map<std::string, double> min_conf_by_photo;
    bool reopen = false;
    bool scope_invert = false;
    bool dry_run = false;
    /// Photos added by the stack expansion and whether each may be validated; never read from
    /// JSON.
    std::map<std::string, bool> stack_eligible;
};

/// Boxes of one photo that receive one species (none resets them).
struct ValidationGroup {
    std::optional<std::string> species;
    std::int64_t image_id = 0;
    std::vector<std::int64_t> detection_ids;
};

/// Appends `detection_id` to the newest group of the same photo and species (two absent
/// species are the same), or to a new group at the end.
void add_to_groups(std::vector<ValidationGroup>& groups, std::int64_t image_id,
                   const std::optional<std::string>& species, std::int64_t detection_id);

/// The body, or the reader's rejection (wrong type, duplicate key, not JSON).
Read<BatchValidateBody> read_batch_validate_body(const Request& request);

/// Builds the groups of the body, then answers the dry run's preview or writes them, routes
/// the keywords of the boxes written and answers the batch's summary: "affected" lists the
/// boxes written, "notSaved" those whose write failed. `started` is the request time in
/// seconds since 1970. Fails (database, with its text) when boxes were to be written and none
/// could be; then no keyword is routed. A state without its database answers {"error", "ok":
/// false}.
Result<nlohmann::json> batch_validate_blocking(ServerState state, BatchValidateBody body,
                                               std::int64_t started);

/// Reads the body, widens it to whole stacks with `widen` (unless it names boxes or turns
/// "expand_stacks" off) and answers the batch; a failed widening leaves the list as it was.
Result<Response> handle_batch_validate(ServerState& state, const Request& request,
                                       StackWidening widen);
/// `handle_batch_validate`, then `track_validation` with the status of its answer.
Result<Response> handle_batch_validate_tracked(ServerState& state, const Request& request,
                                               StackWidening widen);
/// GET "/validate-progress".
Result<Response> handle_validate_progress(ServerState& state, const Request& request);

} // namespace server
