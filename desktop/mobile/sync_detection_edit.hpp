// PATCH "/v1/mobile/sync/detections/{id}": the phone corrects one box of a synced photo
// (confirm a species, settle on a genus or family, or reject it).
//   id    the detection id, bare or after leading "det:" prefixes
//   body  {state: "validated"|"rank"|"rejected", taxon: {taxonId, scientificName}|null,
//          rank: "genus"|"family"|null, expected: {state, species}|null}
//   200   {photo: the photo's sync row|null, removed, species}
//   400 "bad_edit", 404 "detection_not_found", 409 "changed_on_mac" {species, state},
//   500 "apply_failed" / "internal".
#pragma once

#include "desktop/mobile/observation_records.hpp"
#include "desktop/server/request.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace taxonomy {
class TaxonomyDb;
} // namespace taxonomy

namespace server {

/// The box as the phone's copy showed it.
struct Expected {
    std::optional<std::string> state;
    std::optional<std::string> species;
};

struct DetectionEdit {
    std::string state;
    std::optional<TaxonRef> taxon;
    std::optional<std::string> rank;
    std::optional<Expected> expected;
};

/// The species value the edit asks for: nothing for a rejection, else the species (a genus or
/// family as "<Name> sp."), or the refusal's message.
std::expected<std::optional<std::string>, std::string> edit_species(const ServerState& state,
                                                                    const DetectionEdit& edit);

/// The detection id of a path segment: leading "det:" prefixes dropped, then a signed 64-bit
/// decimal number; nothing for any other text.
std::optional<std::int64_t> detection_id_of(std::string_view text);

Result<Response> patch_detection(ServerState& state, const Request& request);

/// Test hook: called inside the apply, just before the box is read again (a desktop decision
/// slipped in there must be caught). Empty in the application.
inline std::function<void(std::int64_t detection)> before_apply_for_tests;

} // namespace server
