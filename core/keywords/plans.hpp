// Keyword plans of the detection edits: each reads the detection as stored, before the edit
// changes it, and answers the keyword change of its photo. Keyword delivery is not part of this
// build, so no plan produces an action yet; the keywords-written values are the stored ones.
#pragma once

#include "core/keywords/keyword_detail.hpp"
#include "core/keywords/kw_action.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace taxonomy {
class TaxonomyDb;
} // namespace taxonomy

namespace keywords {

/// What a plan reads of a detection before the change.
struct PriorDetection {
    std::string candidates;
    std::string state;
    std::optional<std::string> validated_species;
    std::int64_t image_id = 0;
    bool keywords_written = false;
};

/// The detection as stored; nothing for a missing row, a NULL photo or state, or any error.
std::optional<PriorDetection> prior_detection(db::Connection& conn, std::int64_t detection_id);

/// The plan of a validation with `species` (none: the validation is withdrawn) and the value
/// `keywords_written` takes: false without a species or without a row, else the stored value.
std::pair<std::optional<KwAction>, bool>
plan_validate_detail(db::Connection& conn, std::int64_t detection_id,
                     const std::optional<std::string>& species, bool write_now,
                     const taxonomy::TaxonomyDb* tax, std::string_view spec, KeywordDetail detail);

/// The plan of a regional-form edit (none or blank: no form); no action in this build.
std::optional<KwAction> plan_form_detail(db::Connection& conn, std::int64_t detection_id,
                                         const std::optional<std::string>& form, bool write_now,
                                         const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                         KeywordDetail detail);

/// The plan of a breed edit; no action in this build.
std::optional<KwAction> plan_breed_detail(db::Connection& conn, std::int64_t detection_id,
                                          const std::optional<std::string>& breed,
                                          std::optional<float> probability, bool write_now,
                                          const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                          KeywordDetail detail);

/// The plan when boxes of one photo lose their decision; no action in this build.
std::optional<KwAction> plan_revert_boxes(db::Connection& conn,
                                          const std::vector<std::int64_t>& detection_ids,
                                          const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                          KeywordDetail detail);

/// The plan of deleting one detection, read before its row goes: nothing when the row is
/// missing, its keywords were never written, or it has no species or photo; otherwise the removal
/// of its species keywords that no sibling box of the photo still needs. No action in this build.
std::optional<KwAction> plan_delete_detail(db::Connection& conn, std::int64_t detection_id,
                                           const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                           KeywordDetail detail);

/// The imported thesaurus paths that apply to the detection's species (and regional form).
/// Thesaurus paths are not delivered in this build: always empty.
std::vector<KeywordPath> detection_thesaurus_paths(db::Connection& conn, std::int64_t detection_id,
                                                   std::string_view species,
                                                   const taxonomy::TaxonomyDb* tax);

} // namespace keywords
