// Keyword lineages of a photo's detections.
#include "core/keywords/photo_lineages.hpp"

#include "core/breed/labels.hpp"
#include "core/database/thesaurus_store.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/keywords/effective_species.hpp"
#include "core/keywords/forms.hpp"
#include "core/keywords/lineage.hpp"
#include "core/taxonomy/names.hpp"
#include "core/taxonomy/taxonomy_db.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace keywords {

// A linear scan that keeps first-seen order. The thesaurus code passes its KeywordPath lists here
// too, so Lineage and KeywordPath have to stay the same type.
void push_unique_path(std::vector<Lineage>& list, Lineage path) {
    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(std::move(path));
}

// Gives the bare species lineage, without dog name, form or breed leaf. detection_lineage_of adds
// those, and legacy_lineages compares older shapes against this bare form.
Lineage resolve_lineage_detail(std::string_view candidates, std::string_view species,
                               const taxonomy::TaxonomyDb* tax, std::string_view spec, KeywordDetail detail) {
    auto lineage = lineage_for_species_chosen(candidates, species, tax, spec, detail, std::nullopt);
    // The first call also gives nothing when the list is invalid or has no candidate labelled with
    // the species, for instance after a user picked a species that was not proposed. The taxonomy
    // can still know it, but only when a handle was given.
    if (lineage.empty() && tax) lineage = lineage_from_taxonomy_chosen(*tax, species, spec, detail, std::nullopt);
    return lineage;
}

Lineage resolve_lineage(std::string_view candidates, std::string_view species, const taxonomy::TaxonomyDb* tax,
                        std::string_view spec) {
    return resolve_lineage_detail(candidates, species, tax, spec, KeywordDetail::Extended);
}

Lineage detection_lineage(db::Connection& conn, std::int64_t detection_id, std::string_view candidates,
                          std::string_view species, const taxonomy::TaxonomyDb* tax, std::string_view spec,
                          KeywordDetail detail) {
    // The facts read depends on whether the species is a dog, so the species must be settled
    // before this call.
    return detection_lineage_of(conn, read_detection_facts(conn, detection_id, breed::is_dog(species)), candidates,
                                species, tax, spec, detail);
}

// Builds the leaf end in a fixed order: dog name, then form, then breed leaf. plan_form_detail and
// plan_breed_detail repeat these steps with one edited value, so a change to the order here has to
// be made there as well.
Lineage detection_lineage_of(db::Connection& conn, const DetectionFacts& facts, std::string_view candidates,
                             std::string_view species, const taxonomy::TaxonomyDb* tax, std::string_view spec,
                             KeywordDetail detail) {
    auto lineage =
        dog_named_with(facts.breed, species, resolve_lineage_detail(candidates, species, tax, spec, detail), tax, spec);
    // Stays empty without a stored form, and with_form is still called with the empty value.
    std::optional<FormParts> form;
    if (facts.form) form = form_parts_for(&conn, *facts.form, species, tax, spec);
    lineage = with_form(std::move(lineage), form, species, detail);
    // A breed leaf alone is no lineage.
    if (auto breed = breed_leaf_of(facts.leaf_breed, facts.breed_prob, species); breed && !lineage.empty())
        lineage.push_back(std::move(*breed));
    return lineage;
}

Lineage lineage_for_detection(db::Connection& conn, std::int64_t detection_id, std::string_view species,
                              const taxonomy::TaxonomyDb* tax, std::string_view spec, KeywordDetail detail) {
    // This default survives a failed query, a missing row and a NULL text, so the lineage then
    // rests on the taxonomy alone.
    std::string candidates = "[]";
    // NULLIF turns an empty place-ranked list into NULL so that COALESCE moves on. With
    // candidates_geo '[]' and a filled candidates column, the second is used; with both NULL the
    // result is '[]'.
    auto rows = conn.execute("SELECT COALESCE(NULLIF(candidates_geo, '[]'), candidates, '[]') FROM detections "
                             "WHERE id = ?",
                             {detection_id});
    if (rows && rows->row_count() > 0)
        if (auto text = rows->get_text(0, 0)) candidates = std::move(*text);
    return detection_lineage(conn, detection_id, candidates, species, tax, spec, detail);
}

std::vector<Lineage> legacy_lineages(std::string_view candidates, std::string_view species,
                                     const taxonomy::TaxonomyDb* tax, std::string_view spec, KeywordDetail detail) {
    // The yardstick for every older shape below: a shape equal to it is no older shape and is left
    // out.
    const auto current = resolve_lineage_detail(candidates, species, tax, spec, detail);
    std::vector<Lineage> out;
    // Parsing with exceptions switched off yields a discarded value for malformed text, which the
    // next check turns into "no candidates" rather than a throw.
    auto list = nlohmann::json::parse(candidates, nullptr, false);
    if (!list.is_discarded() && list.is_array()) {
        for (const auto& candidate : list) {
            if (!candidate.is_object()) continue;
            auto label = candidate.find("label");
            // The type test comes before get_ref, which needs a string. The label must match the
            // species byte for byte.
            if (label == candidate.end() || !label->is_string() || label->get_ref<const std::string&>() != species)
                continue;
            auto own = candidate_lineage(candidate, species, tax, spec, detail, std::nullopt);
            if (!own.empty() && own != current) out.push_back(std::move(own));
            // Only the first candidate with this label counts, even when its lineage was empty or
            // equal to the current one.
            break;
        }
    }
    if (detail == KeywordDetail::Extended && tax) {
        auto ranks = taxonomy_ranks(*tax, species);
        // The key genus_from_name marks a genus that was derived from the species name and not
        // found in the tree. A genus from the tree itself gives no older shape here.
        if (ranks && ranks->ranks.contains("genus_from_name")) {
            if (auto genus = ranks->ranks.find("genus"); genus != ranks->ranks.end()) {
                // Copies the current lineage without any segment equal to the genus. For example,
                // {Birds, Corvidae, Corvus, Rook} with genus Corvus gives {Birds, Corvidae, Rook}.
                // If the genus is not in the lineage, the copy equals it and is dropped below.
                Lineage without;
                for (const auto& segment : current)
                    if (segment != genus->second) without.push_back(segment);
                // The candidate's own lineage may already have this shape, hence the unique
                // append.
                if (without != current) push_unique_path(out, std::move(without));
            }
        }
    }
    return out;
}

std::vector<std::string> thesaurus_names(std::string_view species, const taxonomy::TaxonomyDb* tax) {
    // Without a binomial there is no name to look up, and the callers below then return no paths
    // without touching the store.
    std::string binomial = taxonomy::binomial_of_label(species);
    if (binomial.empty()) return {};
    std::vector<std::string> names{binomial};
    if (tax) {
        // The taxonomy does not change under its handle: its answer is kept there.
        auto current = tax->memo<std::string>("keywords_thesaurus_current", binomial, [&]() -> Result<std::string> {
            auto found = tax->thesaurus_current({binomial});
            if (!found) return std::unexpected(found.error());
            auto it = found->find(binomial);
            // A name the thesaurus does not list counts as its own current name, so the lookup
            // succeeds and no second name is added below.
            return it != found->end() ? it->second.name : binomial;
        });
        // A failed lookup leaves the binomial as the only name. The inequality keeps an unchanged
        // name from being listed twice.
        if (current && *current != binomial) names.push_back(*current);
    }
    return names;
}

std::vector<KeywordPath> thesaurus_paths(db::Connection& conn, std::string_view species,
                                         const std::optional<std::string>& form, const taxonomy::TaxonomyDb* tax) {
    auto names = thesaurus_names(species, tax);
    if (names.empty()) return {};
    return database_migrations::thesaurus_paths_for(conn, names, form);
}

std::vector<KeywordPath> thesaurus_paths_in(const std::vector<database_migrations::LeafPathRow>& leaves,
                                            std::string_view species, const std::optional<std::string>& form,
                                            const taxonomy::TaxonomyDb* tax) {
    // Needs no connection: the store was read beforehand, so several species can be matched
    // against one read.
    auto names = thesaurus_names(species, tax);
    if (names.empty()) return {};
    return database_migrations::thesaurus_paths_among(leaves, names, form);
}

std::vector<KeywordPath> detection_thesaurus_paths(db::Connection& conn, std::int64_t detection_id,
                                                   std::string_view species, const taxonomy::TaxonomyDb* tax) {
    return thesaurus_paths(conn, species, detection_form(conn, detection_id), tax);
}

std::vector<Lineage> lineages_where_impl(db::Connection& conn, std::int64_t image_id, const taxonomy::TaxonomyDb* tax,
                                         std::string_view spec, KeywordDetail detail, std::string_view condition,
                                         std::vector<KeywordPath>* thesaurus) {
    std::string sql = "SELECT id, COALESCE(candidates, '[]'), validated_species, state FROM detections "
                      "WHERE image_id = ? AND ";
    // The condition is pasted in after an AND, so one that contains OR must bring its own
    // parentheses. The image id stays a bound parameter.
    sql += condition;
    sql += " ORDER BY id";
    auto rows = conn.execute(sql, {image_id});
    // A failed query looks the same to the caller as a photo without matching detections.
    if (!rows) return {};
    std::vector<Lineage> out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_int64(r, 0);
        auto candidates = rows->get_text(r, 1);
        auto state = rows->get_text(r, 3);
        if (!id || !candidates || !state) continue;
        auto species = effective_species(*candidates, rows->get_text(r, 2), *state);
        // Without an effective species there is nothing to build a lineage from, so the row adds
        // neither a lineage nor a path.
        if (!species) continue;
        const auto facts = read_detection_facts(conn, *id, breed::is_dog(*species));
        // The thesaurus is consulted only when the caller passes a list for its paths. A detection
        // with paths adds nothing to the returned lineages; one without them falls through to its
        // normal lineage.
        if (thesaurus) {
            auto paths = thesaurus_paths(conn, *species, nonblank_form(facts), tax);
            if (!paths.empty()) {
                for (auto& path : paths) push_unique_path(*thesaurus, std::move(path));
                continue;
            }
        }
        auto lineage = detection_lineage_of(conn, facts, *candidates, *species, tax, spec, detail);
        // Two detections of the same species with the same leaves give one entry.
        if (!lineage.empty()) push_unique_path(out, std::move(lineage));
    }
    return out;
}

namespace {
// A NULL flag counts as not written.
constexpr std::string_view kWrittenCondition = "COALESCE(keywords_written, FALSE)";
// The outer parentheses are needed because AND binds tighter than OR in SQL. Without them,
// "image_id = ? AND written OR state IN (...)" would also select validated detections of other
// photos.
constexpr std::string_view kWrittenOrValidatedCondition =
    "(COALESCE(keywords_written, FALSE) OR state IN ('validated','overridden'))";
} // namespace

std::vector<Lineage> written_lineages(db::Connection& conn, std::int64_t image_id, const taxonomy::TaxonomyDb* tax,
                                      std::string_view spec, KeywordDetail detail) {
    return lineages_where_impl(conn, image_id, tax, spec, detail, kWrittenCondition, nullptr);
}

std::vector<Lineage> written_and_validated_lineages(db::Connection& conn, std::int64_t image_id,
                                                    const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                                    KeywordDetail detail) {
    return lineages_where_impl(conn, image_id, tax, spec, detail, kWrittenOrValidatedCondition, nullptr);
}

std::pair<std::vector<Lineage>, std::vector<KeywordPath>>
written_keywords_with_thesaurus(db::Connection& conn, std::int64_t image_id, const taxonomy::TaxonomyDb* tax,
                                std::string_view spec, KeywordDetail detail, bool with_validated) {
    // Filled through the pointer while the lineages are collected, so the call has to finish
    // before the pair is built.
    std::vector<KeywordPath> paths;
    auto lineages = lineages_where_impl(conn, image_id, tax, spec, detail,
                                        with_validated ? kWrittenOrValidatedCondition : kWrittenCondition, &paths);
    return {std::move(lineages), std::move(paths)};
}

} // namespace keywords
