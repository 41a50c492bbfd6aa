// Keyword plans of the detection edits.
#include "core/keywords/plans.hpp"

#include "core/breed/labels.hpp"
#include "core/common/text.hpp"
#include "core/database/thesaurus_store.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/group_label/group_label.hpp"
#include "core/keywords/effective_species.hpp"
#include "core/keywords/detection_facts.hpp"
#include "core/keywords/forms.hpp"
#include "core/keywords/siblings.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <set>

namespace keywords {

namespace {

// These two states mean a user decision on the species. plan_breed_detail asks for one before it
// writes keywords for a detection that has none yet.
bool plans_is_decided(std::string_view state) { return state == "validated" || state == "overridden"; }

/// The prior record of a row read with its photo (its state is known to be there).
PriorDetection plans_prior(const PhotoRows& photo, const PlanRow& row) {
    PriorDetection prior;
    prior.image_id = photo.image_id;
    prior.candidates = row.candidates;
    prior.validated_species = row.validated_species;
    prior.state = *row.state;
    prior.keywords_written = row.keywords_written;
    return prior;
}

/// The confirmed form parts of a row's stored form.
std::optional<FormParts> plans_confirmed_form(db::Connection& conn, const PlanRow& row, std::string_view species,
                                              const taxonomy::TaxonomyDb* tax, std::string_view spec) {
    // No stored form means no form parts, and no lookup of the user's form names.
    if (!row.facts.form) return std::nullopt;
    return form_parts_for(&conn, *row.facts.form, species, tax, spec);
}

/// The written segments that the keep set does not hold, in order.
std::vector<std::string> plans_filtered(const std::vector<std::string>& written, const SegmentSet& keep) {
    // Repeated segments stay repeated here; plans_filtered_against also drops duplicates.
    std::vector<std::string> out;
    for (const auto& segment : written)
        if (!kept(keep, segment)) out.push_back(segment);
    return out;
}

/// Removal list of a leaf edit: written segments that are neither listed yet, nor (ASCII case
/// aside) part of the new lineage, nor kept for a sibling.
std::vector<std::string> plans_filtered_against(const std::vector<std::string>& written, const SegmentSet& keep,
                                                const Lineage& lineage) {
    // The new lineage is a second guard beside the keep set. With written {Dog, Beagle, Poodle}
    // and new lineage {dog, Poodle}, only Beagle is removed: Dog matches dog apart from case, and
    // Poodle is about to be written again.
    std::vector<std::string> out;
    for (const auto& segment : written) {
        if (std::find(out.begin(), out.end(), segment) != out.end()) continue;
        if (std::any_of(lineage.begin(), lineage.end(),
                        [&](const std::string& own) { return common::equals_ascii_nocase(own, segment); }))
            continue;
        if (kept(keep, segment)) continue;
        out.push_back(segment);
    }
    return out;
}

// The first list is taken by value and extended, so the caller's own list, such as a plan's
// thesaurus_add, is unchanged.
std::vector<KeywordPath> plans_concat(std::vector<KeywordPath> first, const std::vector<KeywordPath>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

/// What a plan reads before it decides: the photo's rows, the detection's own row among them.
struct PlanInput {
    PhotoRows photo;
    // Points into photo above, so it is valid only as long as that photo's rows are kept.
    const PlanRow* row = nullptr;
    PriorDetection prior;
};

/// The saved thesaurus leaves of every species the photos' rows (and `more`) name, in one read;
/// none when it fails, as a failed read finds no paths.
std::vector<database_migrations::LeafPathRow> plans_leaves(db::Connection& conn,
                                                           const std::vector<const PhotoRows*>& photos,
                                                           const std::vector<std::string>& more,
                                                           const taxonomy::TaxonomyDb* tax) {
    // The set collapses species shared by several rows. Both the validated and the effective
    // species go in because the plans look up paths by either one, and a species left out here
    // would later seem to have no thesaurus paths.
    std::set<std::string> species(more.begin(), more.end());
    for (const PhotoRows* photo : photos) {
        for (const auto& row : photo->rows) {
            if (row.validated_species) species.insert(*row.validated_species);
            // effective_species needs a state, so a row without one adds only its validated
            // species.
            if (row.state)
                if (auto effective = effective_species(row.candidates, row.validated_species, *row.state))
                    species.insert(std::move(*effective));
        }
    }
    std::vector<std::string> names;
    for (const auto& one : species)
        for (auto& name : thesaurus_names(one, tax)) names.push_back(std::move(name));
    // A failed read means the plan adds and removes no thesaurus paths, while its plain keywords
    // are still planned.
    return database_migrations::thesaurus_leaf_paths(conn, names)
        .value_or(std::vector<database_migrations::LeafPathRow>{});
}

/// The photo's rows in one read; nothing as `prior_detection` gives nothing.
std::optional<PlanInput> plans_read(db::Connection& conn, std::int64_t detection_id) {
    auto photo = read_photo_rows(conn, detection_id);
    if (!photo) return std::nullopt;
    // The photo is moved into the input first and the row looked up afterwards, so the pointer
    // refers to the rows the input owns.
    PlanInput input{std::move(*photo), nullptr, {}};
    input.row = input.photo.find(detection_id);
    input.prior = plans_prior(input.photo, *input.row);
    return input;
}

} // namespace

std::optional<PriorDetection> prior_detection(db::Connection& conn, std::int64_t detection_id) {
    auto rows = conn.execute("SELECT image_id, COALESCE(candidates, '[]'), validated_species, "
                             "state, COALESCE(keywords_written, FALSE) FROM detections WHERE id = ?",
                             {detection_id});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    auto image_id = rows->get_int64(0, 0);
    auto state = rows->get_text(0, 3);
    // A row without photo or state cannot be planned for and is treated like a missing one.
    if (!image_id || !state) return std::nullopt;
    PriorDetection prior;
    prior.image_id = *image_id;
    prior.candidates = rows->get_text(0, 1).value_or("[]");
    // NULL stays absent here, whereas an empty text is passed on. Users of the record test for
    // both.
    prior.validated_species = rows->get_text(0, 2);
    prior.state = std::move(*state);
    prior.keywords_written = rows->get_bool(0, 4).value_or(false);
    return prior;
}

std::optional<std::string> lr_id_for_image(db::Connection& conn, std::int64_t image_id) {
    auto rows = conn.execute("SELECT lr_id FROM images WHERE id = ?", {image_id});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    // Absent both for an unknown image and for an image whose lr_id is NULL.
    return rows->get_text(0, 0);
}

std::vector<KeywordPath> paths_minus(const std::vector<KeywordPath>& paths,
                                     const std::vector<KeywordPath>& taken_out) {
    // Paths match apart from ASCII case, so {Animals, Rook} and {animals, rook} are the same. That
    // is looser than push_unique_path, which compares bytes.
    auto same = [](const KeywordPath& a, const KeywordPath& b) {
        // The lengths must be compared first: this form of std::equal reads as many elements from
        // b as a has, and would run past the end of a shorter b.
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(),
                          [](const std::string& x, const std::string& y) { return common::equals_ascii_nocase(x, y); });
    };
    std::vector<KeywordPath> out;
    for (const auto& path : paths)
        if (std::none_of(taken_out.begin(), taken_out.end(), [&](const KeywordPath& other) { return same(path, other); }))
            out.push_back(path);
    return out;
}

// An absent species clears the validation, a given one sets it. The flag in the result is false
// after clearing, the previous written flag when nothing is to be added, and true when a lineage
// is planned.
std::pair<std::optional<KwAction>, bool>
plan_validate_detail(db::Connection& conn, std::int64_t detection_id, const std::optional<std::string>& species,
                     bool write_now, const taxonomy::TaxonomyDb* tax, std::string_view spec, KeywordDetail detail) {
    auto input = plans_read(conn, detection_id);
    if (!input) return {std::nullopt, false};
    const PriorDetection& prior = input->prior;
    const PlanRow& row = *input->row;
    // An empty validated species counts as none.
    const bool has_old = prior.validated_species && !prior.validated_species->empty();

    if (!species) {
        // Clearing only has something to take away when keywords were written for a validated
        // species.
        if (!prior.keywords_written || !has_old) return {std::nullopt, false};
        if (!input->photo.lr_id) return {std::nullopt, false};
        const auto& old = *prior.validated_species;
        // The siblings are the photo's other detections. Keywords belong to the whole photo, so a
        // segment a sibling still needs must outlive this detection.
        const auto siblings = siblings_in(input->photo, {detection_id});
        auto keep = sibling_lineages_written_langs(conn, siblings, tax, spec, detail);
        auto form = nonblank_form(row.facts);
        KwAction action;
        action.lr_id = *input->photo.lr_id;
        // The old lineage is rebuilt from the stored facts in the languages keywords were written
        // in, because the written words themselves are not read here.
        action.remove_names = plans_filtered(
            lineage_in_written_langs_of(conn, row.facts, form, prior.candidates, old, tax, spec, detail), keep);
        const auto leaves = plans_leaves(conn, {&input->photo}, {}, tax);
        // The same subtraction for whole paths: a path that a sibling's species also has stays on
        // the photo.
        action.thesaurus_remove = paths_minus(thesaurus_paths_in(leaves, old, form, tax),
                                              sibling_thesaurus_paths_in(leaves, siblings, tax));
        // When siblings need everything, no action is left to carry out.
        if (action.remove_names.empty() && action.thesaurus_remove.empty()) return {std::nullopt, false};
        return {std::move(action), false};
    }

    const std::string& chosen = *species;
    auto lineage = detection_lineage_of(conn, row.facts, prior.candidates, chosen, tax, spec, detail);
    const bool changed = has_old && *prior.validated_species != chosen;
    // An earlier write makes a species change write again even without write_now. With old species
    // A written and B chosen, add and remove_old are both true. Confirming A again gives add only
    // with write_now, and remove_old stays false.
    const bool add = write_now || (changed && prior.keywords_written);
    const bool remove_old = changed && prior.keywords_written;
    if (!add) return {std::nullopt, prior.keywords_written};
    // Without an lr_id the action has no target, so the flag keeps its previous value.
    if (!input->photo.lr_id) return {std::nullopt, prior.keywords_written};

    KwAction action;
    action.lr_id = *input->photo.lr_id;
    const auto form = nonblank_form(row.facts);
    // Declared out here because the thesaurus removal further down needs the same siblings. It
    // stays empty unless old keywords are to go, and is not read in that case.
    std::vector<Sibling> siblings;
    if (remove_old) {
        siblings = siblings_in(input->photo, {detection_id});
        auto keep = sibling_lineages_written_langs(conn, siblings, tax, spec, detail);
        // Segments shared by the old and new lineage must not be removed. From {Birds, Corvidae,
        // Rook} to {Birds, Corvidae, Jackdaw}, only Rook goes, provided no sibling needs it.
        for (const auto& segment : lineage) keep.insert(segment);
        action.remove_names = plans_filtered(lineage_in_written_langs_of(conn, row.facts, form, prior.candidates,
                                                                         *prior.validated_species, tax, spec, detail),
                                             keep);
    }
    // The stored form belongs to the old species once the species changes.
    const auto leaves = plans_leaves(conn, {&input->photo}, {chosen}, tax);
    // The chosen species was handed to plans_leaves because it may not be named by any row of the
    // photo yet; without that, its paths would be missing from the leaves.
    action.thesaurus_add = thesaurus_paths_in(leaves, chosen, changed ? std::nullopt : form, tax);
    // This comes after thesaurus_add is filled, since a path both species share would otherwise be
    // added and removed by the same action.
    if (remove_old) {
        auto needed = plans_concat(action.thesaurus_add, sibling_thesaurus_paths_in(leaves, siblings, tax));
        action.thesaurus_remove =
            paths_minus(thesaurus_paths_in(leaves, *prior.validated_species, form, tax), needed);
    }
    // In the simple hierarchy the first segment is the group keyword. This also runs when the
    // species is unchanged, so a plain rewrite can clear old group labels.
    if (detail == KeywordDetail::Simple && !lineage.empty()) {
        // A group label written in another keyword language goes when the group is written anew.
        for (auto& alias : group_label::aliases_of_label(lineage.front())) {
            // The label about to be written is among its own aliases and has to stay.
            if (alias == lineage.front()) continue;
            if (std::find(action.remove_names.begin(), action.remove_names.end(), alias) != action.remove_names.end())
                continue;
            action.remove_names.push_back(std::move(alias));
        }
    }
    // Moved last because the alias step above still reads the lineage's first segment.
    action.lineage = std::move(lineage);
    action.writes = true;
    return {std::move(action), true};
}

std::pair<std::optional<KwAction>, bool> plan_validate(db::Connection& conn, std::int64_t detection_id,
                                                       const std::optional<std::string>& species, bool write_now,
                                                       const taxonomy::TaxonomyDb* tax, std::string_view spec) {
    return plan_validate_detail(conn, detection_id, species, write_now, tax, spec, KeywordDetail::Extended);
}

std::optional<KwAction> plan_form_detail(db::Connection& conn, std::int64_t detection_id,
                                         const std::optional<std::string>& form, bool write_now,
                                         const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                         KeywordDetail detail) {
    // Plans a change of the regional form while the species stays the same. The row still holds
    // the old form, which tells what to remove; the parameter tells what to add.
    auto input = plans_read(conn, detection_id);
    if (!input) return std::nullopt;
    const PriorDetection& prior = input->prior;
    const PlanRow& row = *input->row;
    auto species = effective_species(prior.candidates, prior.validated_species, prior.state);
    if (!species) return std::nullopt;
    const auto& old_form = row.facts.form;
    // Trimming comes before the comparison, so a blank text clears the form and " x " against a
    // stored "x" is no change.
    std::optional<std::string> new_form;
    if (form) {
        std::string trimmed(common::trim_unicode(*form));
        if (!trimmed.empty()) new_form = std::move(trimmed);
    }
    // With a stored form, anything but the same text is a change, including clearing it. Without
    // one, only a new form is.
    const bool changed = old_form ? !(new_form && *new_form == *old_form) : new_form.has_value();
    // An unwritten detection gets keywords only on write_now; a written one is brought up to date
    // in any case.
    if (!changed || !(write_now || prior.keywords_written)) return std::nullopt;
    if (!input->photo.lr_id) return std::nullopt;

    // The steps of detection_lineage_of are spelled out because that function would take the form
    // from the row's facts, which is still the old one.
    auto lineage = dog_named_with(row.facts.breed, *species,
                                  resolve_lineage_detail(prior.candidates, *species, tax, spec, detail), tax, spec);
    std::optional<FormParts> parts;
    if (new_form) parts = form_parts_for(&conn, *new_form, *species, tax, spec);
    lineage = with_form(std::move(lineage), parts, *species, detail);
    // The breed leaf follows the form segments, and is not added to an empty lineage.
    if (auto breed = breed_leaf_of(row.facts.leaf_breed, row.facts.breed_prob, *species); breed && !lineage.empty())
        lineage.push_back(std::move(*breed));

    KwAction action;
    action.lr_id = *input->photo.lr_id;
    const auto stored_form = nonblank_form(row.facts);
    // Filled only when keywords were written, and used again for the thesaurus paths below.
    std::vector<Sibling> siblings;
    if (prior.keywords_written) {
        siblings = siblings_in(input->photo, {detection_id});
        auto keep = sibling_lineages_written_langs(conn, siblings, tax, spec, detail);
        // Rebuilds the lineage with the stored form and takes out what the new one still contains.
        // As the species is the same, its rank segments usually survive and the old form's
        // segments go.
        action.remove_names = plans_filtered_against(
            lineage_in_written_langs_of(conn, row.facts, stored_form, prior.candidates, *species, tax, spec, detail),
            keep, lineage);
    }
    // Nothing to write and nothing to take away, so the thesaurus is not read either.
    if (lineage.empty() && action.remove_names.empty()) return std::nullopt;
    const auto leaves = plans_leaves(conn, {&input->photo}, {}, tax);
    // Thesaurus paths accompany a lineage and are not added on their own.
    if (!lineage.empty()) action.thesaurus_add = thesaurus_paths_in(leaves, *species, new_form, tax);
    if (prior.keywords_written) {
        // Paths that do not depend on the form can turn up for both the old and the new one;
        // counting the added ones as needed keeps them.
        auto needed = plans_concat(action.thesaurus_add, sibling_thesaurus_paths_in(leaves, siblings, tax));
        action.thesaurus_remove = paths_minus(thesaurus_paths_in(leaves, *species, stored_form, tax), needed);
    }
    // Must be read before the next line moves the lineage away. An action without a lineage only
    // removes.
    action.writes = !lineage.empty();
    action.lineage = std::move(lineage);
    return action;
}

std::optional<KwAction> plan_breed_detail(db::Connection& conn, std::int64_t detection_id,
                                          const std::optional<std::string>& breed, std::optional<float> probability,
                                          bool write_now, const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                          KeywordDetail detail) {
    // Plans a change of a dog's breed. The row's facts still carry the previous breed, so the old
    // keywords come from them and the new ones from the parameters.
    auto input = plans_read(conn, detection_id);
    if (!input) return std::nullopt;
    const PriorDetection& prior = input->prior;
    const PlanRow& row = *input->row;
    auto species = effective_species(prior.candidates, prior.validated_species, prior.state);
    // Breed leaves exist only for dogs; for another species there is nothing to plan.
    if (!species || !breed::is_dog(*species)) return std::nullopt;
    // Written keywords are updated in any case. Otherwise both write_now and a decided state are
    // required, so an undecided detection gets no keywords through its breed.
    if (!prior.keywords_written && !(write_now && plans_is_decided(prior.state))) return std::nullopt;
    if (!input->photo.lr_id) return std::nullopt;

    // Uses the new breed for the dog name, where detection_lineage_of would use the stored one.
    auto lineage = dog_named_with(breed, *species,
                                  resolve_lineage_detail(prior.candidates, *species, tax, spec, detail), tax, spec);
    lineage = with_form(std::move(lineage), plans_confirmed_form(conn, row, *species, tax, spec), *species, detail);
    // The leaf needs a named breed other than "wolf" and a probability of at least 0.3: 0.3f
    // passes, 0.29 does not, and a missing probability gives no leaf.
    if (breed && !breed->empty() && *breed != "wolf" && probability && *probability >= 0.3f && !lineage.empty())
        lineage.push_back(breed::pretty_label(*breed));

    KwAction action;
    action.lr_id = *input->photo.lr_id;
    if (prior.keywords_written) {
        auto keep = sibling_lineages_written_langs(conn, siblings_in(input->photo, {detection_id}), tax, spec, detail);
        // The facts bring back the previous breed leaf, which then drops out unless it is also in
        // the new lineage or needed by a sibling.
        action.remove_names = plans_filtered_against(
            lineage_in_written_langs_of(conn, row.facts, nonblank_form(row.facts), prior.candidates, *species, tax,
                                        spec, detail),
            keep, lineage);
    }
    if (lineage.empty() && action.remove_names.empty()) return std::nullopt;
    // There is no thesaurus removal here: the paths depend on species and form, and a breed edit
    // changes neither.
    if (!lineage.empty())
        action.thesaurus_add = thesaurus_paths_in(plans_leaves(conn, {&input->photo}, {}, tax), *species,
                                                  nonblank_form(row.facts), tax);
    // Set before the lineage is moved.
    action.writes = !lineage.empty();
    action.lineage = std::move(lineage);
    return action;
}

std::optional<KwAction> plan_delete_detail(db::Connection& conn, std::int64_t detection_id,
                                           const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                           KeywordDetail detail) {
    auto input = plans_read(conn, detection_id);
    // A detection whose keywords were not written leaves nothing on the photo to take back. The
    // row must still exist at this point, as the plan is built from it.
    if (!input || !input->prior.keywords_written) return std::nullopt;
    const PriorDetection& prior = input->prior;
    const PlanRow& row = *input->row;
    auto species = effective_species(prior.candidates, prior.validated_species, prior.state);
    if (!species) return std::nullopt;
    if (!input->photo.lr_id) return std::nullopt;
    // The deleted detection is left out of the siblings; otherwise it would keep its own keywords
    // alive.
    const auto siblings = siblings_in(input->photo, {detection_id});
    auto keep = sibling_lineages_written_langs(conn, siblings, tax, spec, detail);
    auto form = nonblank_form(row.facts);
    KwAction action;
    action.lr_id = *input->photo.lr_id;
    // Only segments that no remaining detection needs. If two boxes show the same species with the
    // same leaves, deleting one removes nothing.
    action.remove_names = plans_filtered(
        lineage_in_written_langs_of(conn, row.facts, form, prior.candidates, *species, tax, spec, detail), keep);
    const auto leaves = plans_leaves(conn, {&input->photo}, {}, tax);
    // The stored form selects the same paths as the thesaurus lookup did when they were added for
    // this species and form.
    action.thesaurus_remove = paths_minus(thesaurus_paths_in(leaves, *species, form, tax),
                                          sibling_thesaurus_paths_in(leaves, siblings, tax));
    if (action.remove_names.empty() && action.thesaurus_remove.empty()) return std::nullopt;
    return action;
}

std::optional<KwAction> plan_delete(db::Connection& conn, std::int64_t detection_id,
                                    const taxonomy::TaxonomyDb* tax, std::string_view spec) {
    return plan_delete_detail(conn, detection_id, tax, spec, KeywordDetail::Extended);
}

std::optional<KwAction> plan_revert_boxes(db::Connection& conn, const std::vector<std::int64_t>& detection_ids,
                                          const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                          KeywordDetail detail) {
    // The boxes are one photo's: its rows are read once (another photo's box reads its own).
    std::deque<PhotoRows> photos;
    // Finds a box among the photos read so far and reads its photo only on a miss. A row without a
    // state is treated as not found. The pointers returned stay valid because push_back on a deque
    // does not move existing elements, which a vector would do.
    auto row_of = [&](std::int64_t id) -> const PlanRow* {
        for (const auto& photo : photos)
            if (const PlanRow* row = photo.find(id)) return row->state ? row : nullptr;
        auto read = read_photo_rows(conn, id);
        if (!read) return nullptr;
        photos.push_back(std::move(*read));
        return photos.back().find(id);
    };
    const PhotoRows* photo = nullptr;
    std::vector<const PlanRow*> rows;
    for (const auto id : detection_ids) {
        const PlanRow* row = row_of(id);
        if (!row) continue;
        // The first box found decides the photo whose siblings and lr_id are used below.
        if (!photo)
            for (const auto& one : photos)
                if (one.find(id) == row) photo = &one;
        rows.push_back(row);
    }
    std::vector<const PhotoRows*> read;
    for (const auto& one : photos) read.push_back(&one);
    // One read covers the species of all photos collected above, and is skipped when no box was
    // found.
    const auto leaves =
        rows.empty() ? std::vector<database_migrations::LeafPathRow>{} : plans_leaves(conn, read, {}, tax);
    std::vector<std::string> removal;
    std::vector<KeywordPath> paths;
    // Boxes often share species and form, and each such pair needs only one path lookup.
    std::set<std::pair<std::string, std::optional<std::string>>> looked_up;
    for (const PlanRow* row : rows) {
        // Only the keywords of a written and validated box are taken back.
        if (!row->validated_species || row->validated_species->empty() || !row->keywords_written) continue;
        const auto& species = *row->validated_species;
        auto form = nonblank_form(row->facts);
        // The segments of all boxes are merged into one list without exact duplicates, in the
        // order they are first met.
        for (auto& segment :
             lineage_in_written_langs_of(conn, row->facts, form, row->candidates, species, tax, spec, detail))
            if (std::find(removal.begin(), removal.end(), segment) == removal.end()) removal.push_back(std::move(segment));
        if (looked_up.emplace(species, form).second)
            for (auto& path : thesaurus_paths_in(leaves, species, form, tax)) push_unique_path(paths, std::move(path));
    }
    // Ends early when no box was found or none of them had anything written.
    if (!photo || (removal.empty() && paths.empty())) return std::nullopt;
    // All reverted boxes are excluded at once. Leaving out one at a time would let two boxes of
    // the same species protect each other's keywords, and neither would go.
    const auto siblings = siblings_in(*photo, detection_ids);
    SegmentSet keep = sibling_lineages_written_langs(conn, siblings, tax, spec, detail);
    KwAction action;
    action.remove_names = plans_filtered(removal, keep);
    if (!photo->lr_id) return std::nullopt;
    action.lr_id = *photo->lr_id;
    // Paths still needed by a box that is not reverted stay, as with the segments above.
    action.thesaurus_remove = paths_minus(paths, sibling_thesaurus_paths_in(leaves, siblings, tax));
    // Tested again after the subtraction, since the siblings may need everything that was
    // collected.
    if (action.remove_names.empty() && action.thesaurus_remove.empty()) return std::nullopt;
    return action;
}

} // namespace keywords
