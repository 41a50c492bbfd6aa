// Keyword plans of the detection edits: each reads the detection as stored, before the edit
// changes it, and answers the keyword change of its photo (no action when nothing changes). A
// plan only reads; the caller stores the edit and then delivers the action.
#pragma once

#include "core/keywords/keyword_detail.hpp"
#include "core/keywords/kw_action.hpp"
#include "core/keywords/photo_lineages.hpp"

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

/// The photo key of the image; none for no row, NULL or an error.
std::optional<std::string> lr_id_for_image(db::Connection& conn, std::int64_t image_id);

/// `paths` without every path equal (same length, segments equal ignoring ASCII case) to one of
/// `taken_out`; order and inner repeats kept.
std::vector<KeywordPath> paths_minus(const std::vector<KeywordPath>& paths,
                                     const std::vector<KeywordPath>& taken_out);

/// The plan of a validation with `species` (none: the validation is withdrawn) and the value
/// `keywords_written` takes with the new decision: the new lineage is added when `write_now` or
/// when a written species changes; a changed species' old segments and thesaurus paths go unless
/// the new lineage or a sibling detection still needs them.
std::pair<std::optional<KwAction>, bool>
plan_validate_detail(db::Connection& conn, std::int64_t detection_id,
                     const std::optional<std::string>& species, bool write_now,
                     const taxonomy::TaxonomyDb* tax, std::string_view spec, KeywordDetail detail);
/// `plan_validate_detail` with the extended detail.
std::pair<std::optional<KwAction>, bool> plan_validate(db::Connection& conn, std::int64_t detection_id,
                                                       const std::optional<std::string>& species, bool write_now,
                                                       const taxonomy::TaxonomyDb* tax, std::string_view spec);

/// The plan of a regional-form edit (none or blank: no form): the lineage with the new form,
/// and, when keywords were written, the old form's segments no one else needs.
std::optional<KwAction> plan_form_detail(db::Connection& conn, std::int64_t detection_id,
                                         const std::optional<std::string>& form, bool write_now,
                                         const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                         KeywordDetail detail);

/// The plan of a breed edit of a wolf-or-dog detection: the lineage with the new breed's leaf
/// (probability at least 0.3, not "wolf") and the old segments no one else needs.
std::optional<KwAction> plan_breed_detail(db::Connection& conn, std::int64_t detection_id,
                                          const std::optional<std::string>& breed,
                                          std::optional<float> probability, bool write_now,
                                          const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                          KeywordDetail detail);

/// The plan when boxes of one photo lose their decision: the written segments and thesaurus
/// paths of the validated, written ones that the photo's other detections do not need. Unknown
/// ids are skipped.
std::optional<KwAction> plan_revert_boxes(db::Connection& conn,
                                          const std::vector<std::int64_t>& detection_ids,
                                          const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                          KeywordDetail detail);

/// The plan of deleting one detection, read before its row goes: nothing when the row is
/// missing, its keywords were never written, or it has no species or photo; otherwise the removal
/// of its species keywords and thesaurus paths that no sibling box of the photo still needs.
std::optional<KwAction> plan_delete_detail(db::Connection& conn, std::int64_t detection_id,
                                           const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                           KeywordDetail detail);
/// `plan_delete_detail` with the extended detail.
std::optional<KwAction> plan_delete(db::Connection& conn, std::int64_t detection_id,
                                    const taxonomy::TaxonomyDb* tax, std::string_view spec);

} // namespace keywords
