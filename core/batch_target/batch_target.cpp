// Box matching of a batch validation.
#include "core/batch_target/batch_target.hpp"

#include "core/common/text.hpp"
#include "core/rank_level/rank_level.hpp"
#include "core/taxonomy/names.hpp"

#include <algorithm>

namespace batch_target {
namespace {

// The first whitespace-separated word of `text` (empty when there is none).
std::string batch_target_first_word(std::string_view text) {
    auto words = taxonomy::split_whitespace(text);
    return words.empty() ? std::string{} : words.front();
}

// The validated species, when there is one, replaces the label as the name compared, so a box
// overridden to another species no longer matches on its old label. Both sides must already be
// keys made by `species_key`.
bool batch_target_box_matches(const PendingBox& box, std::string_view target_key,
                              const std::optional<std::string>& rank_stem) {
    const std::string& name = box.validated ? *box.validated : box.label;
    const std::string name_key = species_key(name);
    if (name_key == target_key) return true;
    if (!rank_stem) return false;
    // A rank-level target matches on the first word of the name: the stem "Parus" takes a box
    // keyed "parus major".
    if (batch_target_first_word(name_key) == common::lower_unicode(*rank_stem)) return true;
    // The ranks belong to the top candidate, not to the validated species, so they must not decide
    // for a validated box.
    if (box.validated) return false;
    return std::any_of(box.ranks.begin(), box.ranks.end(), [&](const std::string& rank) {
        return common::equals_ascii_nocase(common::trim_unicode(rank), *rank_stem);
    });
}

} // namespace

std::string species_key(std::string_view label) {
    auto cut = label.find(" (");
    if (cut != std::string_view::npos) label = label.substr(0, cut);
    return common::lower_unicode(common::trim_unicode(label));
}

std::optional<std::vector<std::int64_t>>
boxes_to_validate(const std::vector<PendingBox>& boxes, std::string_view target, bool all_boxes) {
    std::vector<std::int64_t> ids;
    // An empty list means "nothing to do"; `nullopt` is kept for several boxes without a match.
    if (boxes.empty()) return ids;
    if (all_boxes || common::trim_unicode(target).empty()) {
        for (const PendingBox& box : boxes)
            ids.push_back(box.id);
        return ids;
    }
    const std::string target_key = species_key(target);
    const std::optional<std::string> rank_stem = rank_level::base_name(target);
    for (const PendingBox& box : boxes)
        if (batch_target_box_matches(box, target_key, rank_stem)) ids.push_back(box.id);
    if (!ids.empty()) return ids;
    // A lone box is taken even when its label disagrees with the target, since there is no other
    // box it could be confused with.
    if (boxes.size() == 1) return std::vector<std::int64_t>{boxes.front().id};
    return std::nullopt;
}

std::size_t left_to_review(const std::vector<PendingBox>& boxes,
                           const std::vector<std::int64_t>& ids) {
    return static_cast<std::size_t>(
        std::count_if(boxes.begin(), boxes.end(), [&](const PendingBox& box) {
            // A box leaves the count either by being validated already or by being listed in
            // `ids`.
            return !box.validated && std::find(ids.begin(), ids.end(), box.id) == ids.end();
        }));
}

} // namespace batch_target
