// Sibling lineages and the written segments of one detection.
#include "core/keywords/siblings.hpp"

#include "core/breed/labels.hpp"
#include "core/common/text.hpp"
#include "core/database/thesaurus_store.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/keywords/effective_species.hpp"
#include "core/keywords/forms.hpp"
#include "core/keywords/photo_lineages.hpp"

#include <algorithm>

namespace keywords {

namespace {

// Works out which keyword segments and thesaurus paths the other detections of a photo account
// for, and which segments one detection may have had written. Sibling lists come either from a
// query or from photo rows already loaded, and both routes apply the same rule for which
// detections count. The lists then feed the lineage and thesaurus collectors, which merge the
// results of the siblings into one collection. The per-language functions repeat the lineage work
// for each spec that written_lang_specs returns. Segment sets built here can be tested with kept,
// which also accepts a match that differs only in case.
void siblings_add_all(SegmentSet& set, const Lineage& lineage) {
    for (const auto& segment : lineage) set.insert(segment);
}

/// Whether a detection's keywords count for its siblings: written, or validated/overridden.
bool siblings_counts(bool written, std::string_view state) {
    // The written flag suffices in any state, and the two decided states suffice without it: a
    // "validated" row with written false still counts, while a row in another state with written
    // false does not.
    return written || state == "validated" || state == "overridden";
}

// Appends only if no equal string is present, so the first offer fixes the position. The
// comparison is exact, which lets "Fox" and "fox" stand side by side.
void siblings_offer(std::vector<std::string>& out, const std::string& segment) {
    if (std::find(out.begin(), out.end(), segment) == out.end()) out.push_back(segment);
}

} // namespace

// The photo id is bound as a parameter, while the left-out ids are integers written straight into
// the SQL text. A failed query gives an empty list, the same result as a photo without counting
// siblings.
std::vector<Sibling> siblings_outside(db::Connection& conn, std::int64_t image_id,
                                      const std::vector<std::int64_t>& left_out) {
    std::string sql = "SELECT COALESCE(candidates, '[]'), validated_species, state, COALESCE(keywords_written, FALSE), "
                      "id FROM detections WHERE image_id = ?";
    // An empty list must skip the clause, since "NOT IN ()" is not valid SQL. Ids 7 and 9 give "
    // AND id NOT IN (7,9)".
    if (!left_out.empty()) {
        sql += " AND id NOT IN (";
        for (std::size_t i = 0; i < left_out.size(); ++i) {
            if (i) sql += ',';
            sql += std::to_string(left_out[i]);
        }
        sql += ')';
    }
    auto rows = conn.execute(sql, {image_id});
    if (!rows) return {};
    std::vector<Sibling> out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto candidates = rows->get_text(r, 0);
        auto state = rows->get_text(r, 2);
        auto written = rows->get_bool(r, 3);
        auto id = rows->get_int64(r, 4);
        // Candidates and the written flag have defaults in the query, but state has none, so a row
        // with a NULL state is dropped here. The validated species may be NULL and is passed on as
        // it is.
        if (!candidates || !state || !written || !id) continue;
        if (!siblings_counts(*written, *state)) continue;
        auto species = effective_species(*candidates, rows->get_text(r, 1), *state);
        if (!species) continue;
        // The species has to be settled first, because whether it is a dog decides how the facts
        // are read. This costs a further read for each sibling that gets this far.
        auto facts = read_detection_facts(conn, *id, breed::is_dog(*species));
        out.push_back({*id, std::move(*candidates), std::move(*species), std::move(facts)});
    }
    return out;
}

// Applies the same selection as siblings_outside to rows already in memory, without touching the
// database. The photo id is not checked, so the rows must all belong to the photo in question.
// Strings and facts are copied, leaving the photo rows intact for further calls.
std::vector<Sibling> siblings_in(const PhotoRows& photo, const std::vector<std::int64_t>& left_out) {
    std::vector<Sibling> out;
    for (const auto& row : photo.rows) {
        if (!row.state || std::find(left_out.begin(), left_out.end(), row.id) != left_out.end()) continue;
        if (!siblings_counts(row.keywords_written, *row.state)) continue;
        auto species = effective_species(row.candidates, row.validated_species, *row.state);
        if (!species) continue;
        out.push_back({row.id, row.candidates, std::move(*species), row.facts});
    }
    return out;
}

// Each sibling contributes several variants: the lineage built from its stored facts, the old
// epithet if there is one, the lineage from candidates and species alone, and the legacy lineages.
// A segment found in just one variant therefore still counts as in use.
SegmentSet sibling_lineages(db::Connection& conn, const std::vector<Sibling>& siblings,
                            const taxonomy::TaxonomyDb* tax, std::string_view spec, KeywordDetail detail) {
    SegmentSet set;
    for (const auto& sibling : siblings) {
        siblings_add_all(set, detection_lineage_of(conn, sibling.facts, sibling.candidates, sibling.species, tax, spec,
                                                   detail));
        if (auto epithet = old_epithet(sibling.species, detail)) set.insert(std::move(*epithet));
        siblings_add_all(set, resolve_lineage_detail(sibling.candidates, sibling.species, tax, spec, detail));
        for (const auto& legacy : legacy_lineages(sibling.candidates, sibling.species, tax, spec, detail))
            siblings_add_all(set, legacy);
    }
    return set;
}

SegmentSet other_lineages_detail(db::Connection& conn, std::int64_t image_id, std::int64_t detection_id,
                                 const taxonomy::TaxonomyDb* tax, std::string_view spec, KeywordDetail detail) {
    return sibling_lineages(conn, siblings_outside(conn, image_id, {detection_id}), tax, spec, detail);
}

SegmentSet other_lineages(db::Connection& conn, std::int64_t image_id, std::int64_t detection_id,
                          const taxonomy::TaxonomyDb* tax, std::string_view spec) {
    return other_lineages_detail(conn, image_id, detection_id, tax, spec, KeywordDetail::Extended);
}

SegmentSet other_lineages_written_langs(db::Connection& conn, std::int64_t image_id, std::int64_t detection_id,
                                        const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                        KeywordDetail detail) {
    return sibling_lineages_written_langs(conn, siblings_outside(conn, image_id, {detection_id}), tax, spec, detail);
}

// Takes the union over the written specs, so a segment that a sibling needs in one language is
// present whichever language is being edited. Without siblings it returns before the specs are
// worked out.
SegmentSet sibling_lineages_written_langs(db::Connection& conn, const std::vector<Sibling>& siblings,
                                          const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                          KeywordDetail detail) {
    SegmentSet out;
    if (siblings.empty()) return out;
    for (const auto& one : written_lang_specs(spec)) out.merge(sibling_lineages(conn, siblings, tax, one, detail));
    return out;
}

std::vector<KeywordPath> sibling_thesaurus_paths(db::Connection& conn, const std::vector<Sibling>& siblings,
                                                 const taxonomy::TaxonomyDb* tax) {
    std::vector<KeywordPath> out;
    for (const auto& sibling : siblings)
        for (auto& path : thesaurus_paths(conn, sibling.species, nonblank_form(sibling.facts), tax))
            push_unique_path(out, std::move(path));
    return out;
}

// Takes the thesaurus leaves as an argument instead of a connection, so one loaded list can serve
// several calls.
std::vector<KeywordPath> sibling_thesaurus_paths_in(const std::vector<database_migrations::LeafPathRow>& leaves,
                                                    const std::vector<Sibling>& siblings,
                                                    const taxonomy::TaxonomyDb* tax) {
    std::vector<KeywordPath> out;
    for (const auto& sibling : siblings)
        for (auto& path : thesaurus_paths_in(leaves, sibling.species, nonblank_form(sibling.facts), tax))
            push_unique_path(out, std::move(path));
    return out;
}

std::vector<std::string> lineage_in_written_langs_with_form(db::Connection& conn, std::int64_t detection_id,
                                                            const std::optional<std::string>& form,
                                                            std::string_view candidates, std::string_view species,
                                                            const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                                            KeywordDetail detail) {
    return lineage_in_written_langs_of(conn, read_detection_facts(conn, detection_id, breed::is_dog(species)), form,
                                       candidates, species, tax, spec, detail);
}

// The form comes only from the parameter; the facts supply nothing but breed data. A caller can
// thus ask for the segments of a form other than the stored one. No form means no form parts and
// no separate form leaf.
std::vector<std::string> lineage_in_written_langs_of(db::Connection& conn, const DetectionFacts& facts,
                                                     const std::optional<std::string>& form,
                                                     std::string_view candidates, std::string_view species,
                                                     const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                                     KeywordDetail detail) {
    // Depends on the facts and species but not on the spec, so it is computed once for all
    // languages.
    const auto breed = breed_leaf_of(facts.leaf_breed, facts.breed_prob, species);
    std::vector<std::string> out;
    for (const auto& one : written_lang_specs(spec)) {
        auto species_lineage = resolve_lineage_detail(candidates, species, tax, one, detail);
        std::optional<std::string> lower_leaf;
        const std::string_view trimmed = common::trim_unicode(one);
        // The lowercase variant of the leaf is offered only for specs without the "kw:" prefix and
        // without either latin-leaf suffix; trimming keeps trailing blanks from hiding a suffix.
        // It is taken here because back() is the species leaf only until the breed is appended
        // below. A leaf "Red Fox" yields "red fox", while one already in lowercase yields nothing.
        if (!species_lineage.empty() && !std::string_view(one).starts_with("kw:") &&
            !trimmed.ends_with("+latin-leaf-past") && !trimmed.ends_with("+latin-leaf")) {
            auto lowered = common::lower_unicode(species_lineage.back());
            if (lowered != species_lineage.back()) lower_leaf = std::move(lowered);
        }
        auto dog = dog_named_with(facts.breed, species, species_lineage, tax, one);
        std::optional<FormParts> parts;
        std::optional<std::string> form_leaf;
        if (form) {
            parts = form_parts_for(&conn, *form, species, tax, one);
            // The trinomial stands in when the form has no leaf of its own.
            if (parts) form_leaf = parts->leaf ? *parts->leaf : parts->trinomial;
        }
        auto form_lineage = with_form(dog, parts, species, detail);
        auto epithet = old_epithet(species, detail);
        // Has to follow the steps above, which work on lineages without the breed. Empty lineages
        // are skipped, so a breed never becomes a lineage by itself. With breed "Beagle",
        // {"Canidae", "Dog"} becomes {"Canidae", "Dog", "Beagle"}.
        if (breed) {
            for (Lineage* lineage : {&form_lineage, &dog, &species_lineage})
                if (!lineage->empty()) lineage->push_back(*breed);
        }
        // The order of offers sets the order of the result: the fullest lineage first, then the
        // plainer ones, the single leaves and the legacy segments. Segments shared between
        // lineages or languages appear once, at their first position.
        for (const auto& segment : form_lineage) siblings_offer(out, segment);
        for (const auto& segment : dog) siblings_offer(out, segment);
        for (const auto& segment : species_lineage) siblings_offer(out, segment);
        if (lower_leaf) siblings_offer(out, *lower_leaf);
        if (form_leaf) siblings_offer(out, *form_leaf);
        if (epithet) siblings_offer(out, *epithet);
        for (const auto& legacy : legacy_lineages(candidates, species, tax, one, detail))
            for (const auto& segment : legacy) siblings_offer(out, segment);
    }
    return out;
}

std::vector<std::string> lineage_in_written_langs(db::Connection& conn, std::int64_t detection_id,
                                                  std::string_view candidates, std::string_view species,
                                                  const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                                  KeywordDetail detail) {
    // Uses the form read for this detection, so the result describes its current form.
    return lineage_in_written_langs_with_form(conn, detection_id, detection_form(conn, detection_id), candidates,
                                              species, tax, spec, detail);
}

// Tries the exact lookup first and lowers every member only when that misses. With "Red Fox" in
// the set, "red fox" fails the lookup but matches in the scan. The scan is linear in the size of
// the set.
bool kept(const SegmentSet& set, std::string_view segment) {
    if (set.empty()) return false;
    if (set.contains(std::string(segment))) return true;
    const auto lowered = common::lower_unicode(segment);
    return std::any_of(set.begin(), set.end(),
                       [&](const std::string& member) { return common::lower_unicode(member) == lowered; });
}

} // namespace keywords
