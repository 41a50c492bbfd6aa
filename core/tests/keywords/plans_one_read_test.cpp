// The keyword plans read a photo's rows in one statement; before, each field of each detection
// was its own statement in every keyword language. The earlier plans are kept here as they
// were, and both must answer alike on generated photos: every plan, detail and language.
#include "core/keywords/plans.hpp"

#include "core/breed/labels.hpp"
#include "core/common/text.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/group_label/group_label.hpp"
#include "core/keywords/effective_species.hpp"
#include "core/keywords/forms.hpp"
#include "core/keywords/lineage.hpp"
#include "core/keywords/siblings.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "core/tests/keywords/keyword_store.hpp"
#include "core/tests/keywords/keywords_test_support.hpp"
#include "core/tests/support/small_db.hpp"

#include <algorithm>
#include <ostream>
#include <set>

#include <gtest/gtest.h>

namespace earlier_plans {

using namespace keywords;

// Only the breed plan asks this. A detection whose keywords are not written yet gets a breed
// written just when its species has been decided.
bool plans_is_decided(std::string_view state) {
    return state == "validated" || state == "overridden";
}

/// The written segments that the keep set does not hold, in order.
std::vector<std::string> plans_filtered(const std::vector<std::string>& written,
                                        const SegmentSet& keep) {
    // Repeats in the written list are passed through. Where the new lineage must be spared as
    // well, the caller adds its segments to the keep set first. With Aves and Parus written and
    // Aves in the keep set, the result is Parus.
    std::vector<std::string> out;
    for (const auto& segment : written)
        if (!kept(keep, segment)) out.push_back(segment);
    return out;
}

/// Removal list of a leaf edit: written segments that are neither listed yet, nor (ASCII case
/// aside) part of the new lineage, nor kept for a sibling.
std::vector<std::string> plans_filtered_against(const std::vector<std::string>& written,
                                                const SegmentSet& keep, const Lineage& lineage) {
    std::vector<std::string> out;
    for (const auto& segment : written) {
        // Checking the result first makes each text appear once, since the written list may repeat
        // a segment from one language to the next.
        if (std::find(out.begin(), out.end(), segment) != out.end()) continue;
        // If the new lineage holds "Great Tit", a written "great tit" is spared as well. Removing
        // it could take away the keyword that the same plan is about to write.
        if (std::any_of(lineage.begin(), lineage.end(), [&](const std::string& own) {
                return common::equals_ascii_nocase(own, segment);
            }))
            continue;
        if (kept(keep, segment)) continue;
        out.push_back(segment);
    }
    return out;
}

// The first list is taken by value, so the caller's copy stays intact. The plans pass their list
// of added paths here and still return that list unchanged.
std::vector<KeywordPath> plans_concat(std::vector<KeywordPath> first,
                                      const std::vector<KeywordPath>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The form plan compares this text with the edited form to see whether anything changes, so it is
// returned without trimming. A failed query and a missing row both read as no form.
std::optional<std::string> plans_stored_form_raw(db::Connection& conn, std::int64_t detection_id) {
    auto rows = conn.execute("SELECT validated_form FROM detections WHERE id = ?", {detection_id});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    return rows->get_text(0, 0);
}

// The first part is the plan, if there is anything to do. The second tells whether the keywords
// count as written afterwards: false once the species is cleared, true when a lineage is added,
// and otherwise the flag the row had before.
std::pair<std::optional<KwAction>, bool>
plan_validate_detail(db::Connection& conn, std::int64_t detection_id,
                     const std::optional<std::string>& species, bool write_now,
                     const taxonomy::TaxonomyDb* tax, std::string_view spec, KeywordDetail detail) {
    auto prior = prior_detection(conn, detection_id);
    if (!prior) return {std::nullopt, false};
    // An empty species text counts as no species, so there is nothing of it to remove and a new
    // species is not a change from it.
    const bool has_old = prior->validated_species && !prior->validated_species->empty();

    // Clearing the species can only remove. It needs keywords that were written and an old species
    // to work out which ones they were.
    if (!species) {
        if (!prior->keywords_written || !has_old) return {std::nullopt, false};
        auto lr_id = lr_id_for_image(conn, prior->image_id);
        if (!lr_id) return {std::nullopt, false};
        const auto& old = *prior->validated_species;
        // Segments that other detections of the photo still need are kept, in each written
        // language. Without this, clearing one of two birds would strip "Aves" from the photo
        // although the second bird still needs it.
        auto keep =
            other_lineages_written_langs(conn, prior->image_id, detection_id, tax, spec, detail);
        auto form = detection_form(conn, detection_id);
        KwAction action;
        action.lr_id = std::move(*lr_id);
        // The names to remove are computed from the old species and the stored form, because those
        // were the basis of what was written.
        action.remove_names =
            plans_filtered(lineage_in_written_langs_with_form(
                               conn, detection_id, form, prior->candidates, old, tax, spec, detail),
                           keep);
        auto siblings = siblings_outside(conn, prior->image_id, {detection_id});
        // Thesaurus paths follow the same rule as the segments: a path that a sibling still uses
        // stays.
        action.thesaurus_remove = paths_minus(thesaurus_paths(conn, old, form, tax),
                                              sibling_thesaurus_paths(conn, siblings, tax));
        // When the siblings need everything, there is nothing to send. The flag is false all the
        // same, since this detection no longer has a species.
        if (action.remove_names.empty() && action.thesaurus_remove.empty())
            return {std::nullopt, false};
        return {std::move(action), false};
    }

    const std::string& chosen = *species;
    auto lineage =
        detection_lineage(conn, detection_id, prior->candidates, chosen, tax, spec, detail);
    // A first validation is not a change, because there is no old species to replace.
    const bool changed = has_old && *prior->validated_species != chosen;
    // Keywords that are already written follow a change of species even without the request to
    // write now. An unwritten tit changed to a wolf with write_now false gives no plan, and the
    // flag stays false.
    const bool add = write_now || (changed && prior->keywords_written);
    const bool remove_old = changed && prior->keywords_written;
    if (!add) return {std::nullopt, prior->keywords_written};
    auto lr_id = lr_id_for_image(conn, prior->image_id);
    // Without a catalogue id for the photo nothing can be addressed, so the flag is reported as it
    // was and not as written.
    if (!lr_id) return {std::nullopt, prior->keywords_written};

    KwAction action;
    action.lr_id = std::move(*lr_id);
    const auto form = detection_form(conn, detection_id);
    if (remove_old) {
        auto keep =
            other_lineages_written_langs(conn, prior->image_id, detection_id, tax, spec, detail);
        // The new lineage joins the keep set, so shared ranks are not removed by the plan that
        // adds them. From Parus major to Strix aluco in simple French both paths start with
        // "Oiseaux": that segment stays, and "Paridés" may go.
        for (const auto& segment : lineage)
            keep.insert(segment);
        action.remove_names = plans_filtered(
            lineage_in_written_langs_with_form(conn, detection_id, form, prior->candidates,
                                               *prior->validated_species, tax, spec, detail),
            keep);
    }
    // The stored form belongs to the old species once the species changes.
    action.thesaurus_add = thesaurus_paths(conn, chosen, changed ? std::nullopt : form, tax);
    if (remove_old) {
        auto siblings = siblings_outside(conn, prior->image_id, {detection_id});
        // The paths about to be added count as needed, next to those of the siblings. Otherwise a
        // leaf shared by the old and the new species would be added and removed in one plan.
        auto needed =
            plans_concat(action.thesaurus_add, sibling_thesaurus_paths(conn, siblings, tax));
        // The removal uses the old species together with its stored form, while the addition above
        // leaves the form out after a change.
        action.thesaurus_remove =
            paths_minus(thesaurus_paths(conn, *prior->validated_species, form, tax), needed);
    }
    // Only the simple detail starts with a group label such as "Oiseaux". An extended lineage
    // starts with the kingdom, so its first segment has no such aliases to look for.
    if (detail == KeywordDetail::Simple && !lineage.empty()) {
        // A group label written in another keyword language goes when the group is written anew.
        for (auto& alias : group_label::aliases_of_label(lineage.front())) {
            // The label being written is among its own aliases and must not end up in the removal
            // list.
            if (alias == lineage.front()) continue;
            // The list may already hold the alias from the old species' segments, and a name is to
            // be listed once.
            if (std::find(action.remove_names.begin(), action.remove_names.end(), alias) !=
                action.remove_names.end())
                continue;
            action.remove_names.push_back(std::move(alias));
        }
    }
    // The lineage is moved out last, because the group label step above still reads its first
    // segment.
    action.lineage = std::move(lineage);
    // Set for every added species without looking at the lineage. The form and breed plans below
    // tie it to a lineage that is not empty.
    action.writes = true;
    return {std::move(action), true};
}

// Plans the change of a form while the species stays. The row still holds the old form at this
// point, so the new lineage is built from the argument and the removal list from what is stored.
std::optional<KwAction> plan_form_detail(db::Connection& conn, std::int64_t detection_id,
                                         const std::optional<std::string>& form, bool write_now,
                                         const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                         KeywordDetail detail) {
    auto prior = prior_detection(conn, detection_id);
    if (!prior) return std::nullopt;
    // The effective species may come from the candidates when none was validated. Without one
    // there is no lineage to hang a form on.
    auto species = effective_species(prior->candidates, prior->validated_species, prior->state);
    if (!species) return std::nullopt;
    const auto old_form = plans_stored_form_raw(conn, detection_id);
    std::optional<std::string> new_form;
    // A form of blanks alone means the same as no form, so both clear the stored one.
    if (form) {
        std::string trimmed(common::trim_unicode(*form));
        if (!trimmed.empty()) new_form = std::move(trimmed);
    }
    // No form before and none now is no change, and neither is the same text. The comparison uses
    // the stored text as it is: a stored form of two blanks that is cleared counts as a change.
    const bool changed = old_form ? !(new_form && *new_form == *old_form) : new_form.has_value();
    // A real change still gives no plan if the keywords are unwritten and nobody asked to write
    // them now.
    if (!changed || !(write_now || prior->keywords_written)) return std::nullopt;
    auto lr_id = lr_id_for_image(conn, prior->image_id);
    if (!lr_id) return std::nullopt;

    // The order of the steps shapes the path: first the dog's name is settled, then the form is
    // worked in, and the breed goes last as the deepest leaf.
    auto lineage = dog_named(conn, detection_id, *species,
                             resolve_lineage_detail(prior->candidates, *species, tax, spec, detail),
                             tax, spec);
    std::optional<FormParts> parts;
    if (new_form) parts = form_parts_for(&conn, *new_form, *species, tax, spec);
    lineage = with_form(std::move(lineage), parts, *species, detail);
    // A breed is appended to an existing lineage only. On an empty one it would become a top-level
    // keyword without its species.
    if (auto breed = breed_leaf(conn, detection_id, *species); breed && !lineage.empty())
        lineage.push_back(std::move(*breed));

    KwAction action;
    action.lr_id = std::move(*lr_id);
    // Removal works from the form as the keyword code reads it, not from the raw text that served
    // to detect the change.
    const auto stored_form = detection_form(conn, detection_id);
    // With nothing written there is nothing to take back, so the comparatively costly look at
    // siblings and languages is left out.
    if (prior->keywords_written) {
        auto keep =
            other_lineages_written_langs(conn, prior->image_id, detection_id, tax, spec, detail);
        action.remove_names = plans_filtered_against(
            lineage_in_written_langs_with_form(conn, detection_id, stored_form, prior->candidates,
                                               *species, tax, spec, detail),
            keep, lineage);
    }
    // A plan that neither writes nor removes a name is dropped before the thesaurus is consulted.
    if (lineage.empty() && action.remove_names.empty()) return std::nullopt;
    if (!lineage.empty()) action.thesaurus_add = thesaurus_paths(conn, *species, new_form, tax);
    if (prior->keywords_written) {
        auto siblings = siblings_outside(conn, prior->image_id, {detection_id});
        // The general leaf of a species applies with and without a form, so it can be in both the
        // old and the new set. Listing the added paths as needed keeps it on the photo.
        auto needed =
            plans_concat(action.thesaurus_add, sibling_thesaurus_paths(conn, siblings, tax));
        action.thesaurus_remove =
            paths_minus(thesaurus_paths(conn, *species, stored_form, tax), needed);
    }
    // This has to be read before the lineage is moved into the plan on the next line.
    action.writes = !lineage.empty();
    action.lineage = std::move(lineage);
    return action;
}

// Plans a change of breed from the arguments, as the row may still hold the previous one. It
// applies to dogs alone.
std::optional<KwAction> plan_breed_detail(db::Connection& conn, std::int64_t detection_id,
                                          const std::optional<std::string>& breed,
                                          std::optional<float> probability, bool write_now,
                                          const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                          KeywordDetail detail) {
    auto prior = prior_detection(conn, detection_id);
    if (!prior) return std::nullopt;
    auto species = effective_species(prior->candidates, prior->validated_species, prior->state);
    if (!species || !breed::is_dog(*species)) return std::nullopt;
    // Written keywords are brought up to date in any state. Unwritten ones need both the request
    // to write now and a decided species, so a detection still to be reviewed gets no keywords
    // through its breed.
    if (!prior->keywords_written && !(write_now && plans_is_decided(prior->state)))
        return std::nullopt;
    auto lr_id = lr_id_for_image(conn, prior->image_id);
    if (!lr_id) return std::nullopt;

    // The breed is handed in and not read from the row, which is the difference from the form
    // plan's naming step.
    auto lineage = dog_named_with(
        breed, *species, resolve_lineage_detail(prior->candidates, *species, tax, spec, detail),
        tax, spec);
    lineage = with_form(std::move(lineage), confirmed_form(conn, detection_id, *species, tax, spec),
                        *species, detail);
    // The breed becomes a leaf from a probability of 0.3 upwards: 0.8 adds it and 0.2 does not.
    // "wolf" is not added as a breed, and a missing probability counts as not sure enough.
    if (breed && !breed->empty() && *breed != "wolf" && probability && *probability >= 0.3f &&
        !lineage.empty())
        lineage.push_back(breed::pretty_label(*breed));

    KwAction action;
    action.lr_id = std::move(*lr_id);
    if (prior->keywords_written) {
        auto keep =
            other_lineages_written_langs(conn, prior->image_id, detection_id, tax, spec, detail);
        // The new lineage is spared along with the siblings' segments, so changing the breed does
        // not touch the ranks that the dog keeps.
        action.remove_names =
            plans_filtered_against(lineage_in_written_langs(conn, detection_id, prior->candidates,
                                                            *species, tax, spec, detail),
                                   keep, lineage);
    }
    if (lineage.empty() && action.remove_names.empty()) return std::nullopt;
    // Species and form stay as they are, so their thesaurus paths stay valid. They are added again
    // if need be, and none is listed for removal.
    if (!lineage.empty())
        action.thesaurus_add = detection_thesaurus_paths(conn, detection_id, *species, tax);
    action.writes = !lineage.empty();
    action.lineage = std::move(lineage);
    return action;
}

// Must be planned while the detection's row still exists, since species, form and photo are all
// read from it. A detection without written keywords needs no plan.
std::optional<KwAction> plan_delete_detail(db::Connection& conn, std::int64_t detection_id,
                                           const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                           KeywordDetail detail) {
    auto prior = prior_detection(conn, detection_id);
    if (!prior || !prior->keywords_written) return std::nullopt;
    // The effective species is used, not the validated one alone, because keywords may have been
    // written from the candidates.
    auto species = effective_species(prior->candidates, prior->validated_species, prior->state);
    if (!species) return std::nullopt;
    auto lr_id = lr_id_for_image(conn, prior->image_id);
    if (!lr_id) return std::nullopt;
    auto keep =
        other_lineages_written_langs(conn, prior->image_id, detection_id, tax, spec, detail);
    auto form = detection_form(conn, detection_id);
    KwAction action;
    action.lr_id = std::move(*lr_id);
    // What the remaining detections of the photo share with this one stays, and the rest of its
    // written segments go.
    action.remove_names = plans_filtered(
        lineage_in_written_langs_with_form(conn, detection_id, form, prior->candidates, *species,
                                           tax, spec, detail),
        keep);
    auto siblings = siblings_outside(conn, prior->image_id, {detection_id});
    action.thesaurus_remove = paths_minus(thesaurus_paths(conn, *species, form, tax),
                                          sibling_thesaurus_paths(conn, siblings, tax));
    // When siblings cover every segment and path, deleting the box leaves the keywords as they
    // are.
    if (action.remove_names.empty() && action.thesaurus_remove.empty()) return std::nullopt;
    return action;
}

// Undoes several boxes in one plan. Their segments are collected first and checked against the
// siblings once at the end, because boxes that go together must not protect each other's keywords.
std::optional<KwAction> plan_revert_boxes(db::Connection& conn,
                                          const std::vector<std::int64_t>& detection_ids,
                                          const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                          KeywordDetail detail) {
    std::optional<std::int64_t> photo;
    std::vector<std::string> removal;
    std::vector<KeywordPath> paths;
    std::set<std::pair<std::string, std::optional<std::string>>> looked_up;
    for (const auto id : detection_ids) {
        auto prior = prior_detection(conn, id);
        if (!prior) continue;
        // The photo comes from the first known id, before the test for written keywords, so a box
        // with nothing to remove can still set it. The boxes are expected to belong to one photo.
        if (!photo) photo = prior->image_id;
        // The validated species is required here. A species known from the candidates alone does
        // not count, unlike in the delete plan.
        if (!prior->validated_species || prior->validated_species->empty() ||
            !prior->keywords_written)
            continue;
        const auto& species = *prior->validated_species;
        auto form = detection_form(conn, id);
        // Two boxes of one species give the same segments, so each is added once and the order of
        // first appearance is kept.
        for (auto& segment : lineage_in_written_langs_with_form(conn, id, form, prior->candidates,
                                                                species, tax, spec, detail))
            if (std::find(removal.begin(), removal.end(), segment) == removal.end())
                removal.push_back(std::move(segment));
        // The insertion tells whether this pair of species and form is new. Three tits without a
        // form ask the thesaurus once.
        if (looked_up.emplace(species, form).second)
            for (auto& path : thesaurus_paths(conn, species, form, tax))
                push_unique_path(paths, std::move(path));
    }
    if (!photo || (removal.empty() && paths.empty())) return std::nullopt;
    // All the listed boxes are left out, not just the current one. If both tits of a photo are
    // reverted, neither is a sibling and their keywords go; if one is reverted, the other keeps
    // them.
    const auto siblings = siblings_outside(conn, *photo, detection_ids);
    SegmentSet keep;
    // The keep set is the union over all written languages, matching the removal list, which also
    // covers them all. With no siblings it stays empty.
    if (!siblings.empty())
        for (const auto& one : written_lang_specs(spec))
            keep.merge(sibling_lineages(conn, siblings, tax, one, detail));
    KwAction action;
    action.remove_names = plans_filtered(removal, keep);
    auto lr_id = lr_id_for_image(conn, *photo);
    if (!lr_id) return std::nullopt;
    action.lr_id = std::move(*lr_id);
    action.thesaurus_remove = paths_minus(paths, sibling_thesaurus_paths(conn, siblings, tax));
    // Checked again after the siblings have been subtracted, since the earlier test saw the full
    // lists.
    if (action.remove_names.empty() && action.thesaurus_remove.empty()) return std::nullopt;
    return action;
}

} // namespace earlier_plans

namespace plans_one_read_test {

using keywords::KeywordDetail;
using keywords::KwAction;
using keywords_test::DetectionRow;

/// Every field of a plan, so that two plans compare as one text and a difference shows.
std::string describe(const std::optional<KwAction>& action) {
    // No plan and an empty plan are different answers, so the missing one gets a word of its own.
    if (!action) return "none";
    // Each item ends with a separator, so an empty list prints as [] and a list with one empty
    // text as [|].
    auto list = [](const std::vector<std::string>& items) {
        std::string out = "[";
        for (const auto& item : items)
            out += item + "|";
        return out + "]";
    };
    std::string out = "lr_id=" + action->lr_id + " writes=" + (action->writes ? "1" : "0");
    out += "\n lineage=" + list(action->lineage) + "\n remove=" + list(action->remove_names);
    // Paths are printed in their order, so two plans with the same paths in a different order
    // count as different.
    for (const auto& path : action->thesaurus_add)
        out += "\n add path " + list(path);
    for (const auto& path : action->thesaurus_remove)
        out += "\n remove path " + list(path);
    return out;
}

// The flag is part of the text as well, which catches a wrong flag even when both sides plan
// nothing.
std::string describe(const std::pair<std::optional<KwAction>, bool>& plan) {
    return describe(plan.first) + (plan.second ? "\n written" : "\n not written");
}

/// Species of the generated photos: known and unknown to the taxonomy, a dog, a fox, a gull
/// with regional forms, a species without a genus, species added to the taxonomy.
struct Species {
    // The label may carry a qualifier in brackets, as for the dog and the fox. An empty common
    // name is left out of the candidate list.
    std::string label;
    std::string common;
};
const std::vector<Species>& species_pool() {
    static const std::vector<Species> pool{
        {"Parus major", "Great Tit"},
        {"Canis lupus", "Gray Wolf"},
        {"Canis lupus (Domestic Dog)", "Domestic Dog"},
        {"Vulpes vulpes (Red Fox)", "Red Fox"},
        {"Larus michahellis", "Yellow-legged Gull"},
        {"Orphanus solitarius", ""},
        {"Ptilostomus afer", "Piapiac"},
        {"Parus oneread1", ""},
        {"Parus oneread2", "Read Tit 2"},
        {"Fakus inventus", "Made-up Bird"},
    };
    return pool;
}

// Adds four tits, oneread0 to oneread3, with ids 300000 to 300003. Each gets an English and a
// French name whose ids are 300000 + 2 * i + k, so they run without collision up to 300007. The
// pool uses numbers 1 and 2.
const char* kGeneratedSpecies = R"sql(
INSERT INTO nodes SELECT 300000 + i, 'species', 'Parus oneread' || i, 6, 'accepted', NULL, 'Animalia',
    'Chordata', 'Aves', 'Passeriformes', 'Paridae', 'Parus', 'oneread' || i, false, NULL, NULL, NULL
    FROM range(4) t(i);
INSERT INTO vernacular_names SELECT 300000 + 2 * i + k, 300000 + i,
    CASE k WHEN 0 THEN 'Read Tit ' ELSE 'Mésange lue ' END || i,
    CASE k WHEN 0 THEN 'en' ELSE 'fr' END, 'ioc', true, 1, true
    FROM range(4) t(i), range(2) u(k);
)sql";

// The fixture type takes its options as a function at compile time, so the additional rows need a
// function of their own. The keyword rows come first and these are appended.
testing_support::TaxonomyFixtureOptions one_read_options() {
    auto options = keywords_test::keyword_options();
    options.extra_taxonomy_sql.push_back(kGeneratedSpecies);
    return options;
}

// Holds the store and the generator that fills it. Both belong to the single test object, so each
// test starts from an empty store and the same seed.
class PlansReadOnce : public taxonomy_test::TaxonomyFixtureOf<one_read_options> {
protected:
    keywords_test::KeywordStore store;
    // A fixed start value makes the photos repeatable: a failing detection id names the same row
    // in the next run.
    std::uint32_t seed = 20261219;

    // Returns a number from 0 up to but not including the bound, which must not be zero. The
    // multiplication wraps around in unsigned arithmetic. The lowest eight bits are dropped
    // because they repeat quickly in this kind of generator.
    std::uint32_t next(std::uint32_t below) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % below;
    }

    // One list in three is empty, one has names alone and one has ranks. The ranks are a tit's for
    // every species, so for a wolf they contradict the taxonomy and exercise that conflict too.
    std::string candidates_for(const Species& species) {
        switch (next(3)) {
        case 0:
            return "[]";
        case 1:
            return keywords_test::candidates_of(species.label, species.common);
        default:
            return keywords_test::candidates_of(species.label, species.common,
                                                {{"kingdom", "Animalia"},
                                                 {"class", "Aves"},
                                                 {"order", "Passeriformes"},
                                                 {"family", "Paridae"},
                                                 {"genus", "Parus"},
                                                 {"species", "made"}});
        }
    }

    /// Photos of one to four detections in every combination of state, written flag, form and
    /// breed; the detection ids, photo by photo.
    std::vector<std::vector<std::int64_t>> generate(int photos) {
        // "validated" stands twice, so about half of the boxes get it, and the other two states
        // about a quarter each.
        static const std::optional<std::string> states[] = {"validated", "overridden", "to_review",
                                                            "validated"};
        // Besides real forms there is a text of two blanks, which is stored but says nothing.
        // Forms are drawn independently of the species, so a wolf may carry a gull's form.
        static const std::optional<std::string> forms[] = {
            std::nullopt, "Larus michahellis atlantis", "  ", "Larus michahellis michahellis",
            std::nullopt};
        static const std::optional<std::string> breeds[] = {std::nullopt, "labrador_retriever",
                                                            "wolf", "beagle"};
        std::vector<std::vector<std::int64_t>> out;
        for (int p = 0; p < photos; ++p) {
            const auto image = store.photo("gen-" + std::to_string(p));
            std::vector<std::int64_t> ids;
            // One to four boxes for each photo, so there are photos with and without siblings.
            const auto boxes = 1 + next(4);
            for (std::uint32_t b = 0; b < boxes; ++b) {
                // The draws depend on their order. Adding, removing or moving a call shifts all
                // the values after it and gives different photos.
                const auto& species = species_pool()[next(species_pool().size())];
                DetectionRow row;
                row.candidates = candidates_for(species);
                // About one box in five has no validated species, which leaves its species to the
                // candidates, if there are any.
                row.validated_species = next(5) == 0 ? std::nullopt : std::optional(species.label);
                row.state = states[next(4)];
                row.written = next(3) != 0;
                row.form = forms[next(5)];
                row.breed = breeds[next(4)];
                // A probability is drawn only where there is a breed. 0.8 lies above the limit of
                // 0.3 for a breed leaf and 0.2 below it.
                if (row.breed) row.breed_prob = next(2) ? 0.8 : 0.2;
                ids.push_back(store.detection(image, row));
            }
            out.push_back(std::move(ids));
        }
        // The leaves cover the tit, one regional form of the gull and the wolf. Other species have
        // no path, so plans with and without thesaurus entries both occur.
        store.thesaurus({{{"Birds", "Tits", "Great Tit"}, "Parus major", std::nullopt},
                         {{"Birds", "Gulls", "Atlantic Gull"},
                          "Larus michahellis",
                          "Larus michahellis atlantis"},
                         {{"Mammals", "Dogs", "Wolf"}, "Canis lupus", std::nullopt}});
        return out;
    }
};

/// The keyword languages the plans are compared in, each its own test (the generated photos are
/// the same in each: the generator's seed is fixed).
struct Language {
    // One spec is paired with one level of detail, so each parameter fixes everything that varies
    // between runs.
    const char* spec;
    KeywordDetail detail;
};
// The three entries cover a single language, one with a fallback and the Latin names, and both
// levels of detail occur.
const Language kLanguages[] = {{"en", KeywordDetail::Extended},
                               {"fr>en", KeywordDetail::Simple},
                               {"kw:latin", KeywordDetail::Extended}};

// Names the language in the test's listing.
void PrintTo(const Language& language, std::ostream* out) {
    *out << language.spec;
}

// A parameterised test needs the parameter interface in its fixture. A class of its own leaves the
// plain fixture free for the tests without parameters.
class PlansReadOnceIn : public PlansReadOnce, public testing::WithParamInterface<Language> {};

INSTANTIATE_TEST_SUITE_P(Languages, PlansReadOnceIn, testing::ValuesIn(kLanguages));

// Runs each plan from both namespaces on the same rows and compares them as text. The plans must
// leave the store unchanged, since every check after the first relies on the generated rows.
TEST_P(PlansReadOnceIn, AnswerAsThePlansThatReadARowAtATime) {
    const auto photos = generate(5);
    struct Validation {
        std::optional<std::string> species;
        bool now;
    };
    // Clearing the species, two species written at once, and one that is not to be written now.
    // The last gives a plan only where a written detection changes its species.
    const Validation validations[] = {{std::nullopt, true},
                                      {"Parus major", true},
                                      {"Canis lupus (Domestic Dog)", true},
                                      {"Larus michahellis", false}};
    // One edit clears the form and the other sets a gull's form, whatever the species. Where the
    // row already holds that value, both sides must agree that nothing is to be done.
    const std::optional<std::string> form_edits[] = {std::nullopt, "Larus michahellis atlantis"};
    auto& conn = store.conn();
    const auto* tax = &db();
    std::size_t planned = 0;
    {
        const auto& [spec, detail] = GetParam();
        for (const auto& ids : photos) {
            for (const auto id : ids) {
                const std::string where = std::string(spec) + " detection " + std::to_string(id);
                for (const auto& [species, now] : validations) {
                    // The result is kept in a variable because it serves twice: for the comparison
                    // and for the count of real plans.
                    const auto before = earlier_plans::plan_validate_detail(conn, id, species, now,
                                                                            tax, spec, detail);
                    EXPECT_EQ(describe(keywords::plan_validate_detail(conn, id, species, now, tax,
                                                                      spec, detail)),
                              describe(before))
                        << where << " validate " << species.value_or("(none)") << " now=" << now;
                    // Only plans that exist are counted. Agreement on "none" everywhere would
                    // otherwise pass as a success.
                    planned += before.first ? 1 : 0;
                }
                for (const auto& form : form_edits)
                    EXPECT_EQ(describe(keywords::plan_form_detail(conn, id, form, true, tax, spec,
                                                                  detail)),
                              describe(earlier_plans::plan_form_detail(conn, id, form, true, tax,
                                                                       spec, detail)))
                        << where << " form " << form.value_or("(none)");
                // A probability of 0.9 lies above the limit, so the breed leaf is part of the
                // comparison for dogs. For other species both sides must give no plan.
                EXPECT_EQ(describe(keywords::plan_breed_detail(conn, id, "labrador retriever", 0.9f,
                                                               true, tax, spec, detail)),
                          describe(earlier_plans::plan_breed_detail(conn, id, "labrador retriever",
                                                                    0.9f, true, tax, spec, detail)))
                    << where << " breed";
                EXPECT_EQ(describe(keywords::plan_delete_detail(conn, id, tax, spec, detail)),
                          describe(earlier_plans::plan_delete_detail(conn, id, tax, spec, detail)))
                    << where << " delete";
            }
            // The whole photo, one box of it with an unknown id, and a box of another photo.
            std::vector<std::vector<std::int64_t>> reverts{
                ids, {ids.front(), 999999}, {photos.front().back(), ids.back()}};
            // For the first photo the last pair names the same box twice, which checks repeated
            // ids. For later photos the first id decides, so siblings are looked up on the first
            // photo.
            for (const auto& boxes : reverts)
                EXPECT_EQ(
                    describe(keywords::plan_revert_boxes(conn, boxes, tax, spec, detail)),
                    describe(earlier_plans::plan_revert_boxes(conn, boxes, tax, spec, detail)))
                    << spec << " revert from " << boxes.front();
        }
    }
    EXPECT_GT(planned, 0u) << "the generated photos planned nothing in " << GetParam().spec;
}

TEST_F(PlansReadOnce, AStoreWithoutTheFormAndBreedColumnsAnswersAsBefore) {
    // The plans of a store that lacks columns fall back on reading a field at a time.
    db::Database database = *db::Database::open_memory(testing_support::small_db_options());
    db::Connection conn = *db::Connection::connect(database);
    // The detections table has neither form nor breed columns, nor a place-ranked list. The third
    // row is marked as written but has no species and no state.
    ASSERT_TRUE(conn.exec(
        "CREATE TABLE images (id BIGINT, lr_id TEXT);"
        "INSERT INTO images VALUES (10, 'lr-10');"
        "CREATE TABLE detections (id BIGINT, image_id BIGINT, candidates TEXT, "
        "validated_species TEXT, state TEXT, keywords_written BOOLEAN);"
        "INSERT INTO detections VALUES (1, 10, NULL, 'Parus major', 'validated', TRUE), "
        "(2, 10, NULL, 'Canis lupus', 'validated', TRUE), (3, 10, NULL, NULL, NULL, TRUE)"));
    // Two rows with a species, one without, and id 4, which has no row at all and must give the
    // answer for an unknown detection.
    for (const std::int64_t id : {1, 2, 3, 4}) {
        EXPECT_EQ(
            describe(keywords::plan_validate_detail(conn, id, "Vulpes vulpes (Red Fox)", true,
                                                    &db(), "fr>en", KeywordDetail::Extended)),
            describe(earlier_plans::plan_validate_detail(conn, id, "Vulpes vulpes (Red Fox)", true,
                                                         &db(), "fr>en", KeywordDetail::Extended)))
            << id;
        // Deleting needs the effective species, so the third row, with neither candidates nor a
        // species, checks that both sides give up in the same way.
        EXPECT_EQ(
            describe(keywords::plan_delete_detail(conn, id, &db(), "en", KeywordDetail::Extended)),
            describe(
                earlier_plans::plan_delete_detail(conn, id, &db(), "en", KeywordDetail::Extended)))
            << id;
    }
    // The three ids are all the detections of this photo, so no sibling is left to protect a
    // keyword. The third adds nothing of its own to the removal.
    EXPECT_EQ(
        describe(keywords::plan_revert_boxes(conn, {1, 2, 3}, &db(), "en", KeywordDetail::Simple)),
        describe(
            earlier_plans::plan_revert_boxes(conn, {1, 2, 3}, &db(), "en", KeywordDetail::Simple)));
}

} // namespace plans_one_read_test
