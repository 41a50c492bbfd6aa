// Keyword shapes of a photo.
#include "core/keyword_rewrite/shapes.hpp"

#include "core/breed/labels.hpp"
#include "core/common/text.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/group_label/group_label.hpp"
#include "core/keywords/effective_species.hpp"
#include "core/keywords/forms.hpp"
#include "core/keywords/keyword_lang.hpp"
#include "core/keywords/lineage.hpp"
#include "core/keywords/photo_lineages.hpp"
#include "core/taxonomy/names.hpp"
#include "core/taxonomy/taxonomy_db.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace keyword_rewrite {

namespace {

// A failed statement and a missing row both give nothing, so a store that cannot answer costs the
// caller this one shape and not the whole photo.
std::optional<std::string> shapes_text_of(db::Connection& conn, std::string_view sql, std::int64_t id) {
    auto rows = conn.execute(sql, {id});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    return rows->get_text(0, 0);
}

/// The lineage and its older shapes for one candidate text, species, spec and detail.
std::vector<Segments> shapes_lineages(std::string_view candidates, std::string_view species,
                                      const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                      keywords::KeywordDetail detail) {
    std::vector<Segments> out;
    // The present lineage goes in before the legacy ones, and the shape lists keep first-insertion
    // order, so present shapes come first there too.
    out.push_back(keywords::resolve_lineage_detail(candidates, species, tax, spec, detail));
    for (auto& legacy : keywords::legacy_lineages(candidates, species, tax, spec, detail))
        out.push_back(std::move(legacy));
    return out;
}

// Precondition: `count` is at most the lineage's size, since nothing checks it here. The callers
// pass n - 1 after testing n >= 2, or i and i + 1 for an index found in the lineage.
Segments shapes_prefix(const Segments& lineage, std::size_t count) {
    return Segments(lineage.begin(), lineage.begin() + static_cast<std::ptrdiff_t>(count));
}

/// The candidates' own common names of the species whose base name is `base`.
void shapes_candidate_names(std::string_view candidates, const std::string& base, WrenloShapes& shapes) {
    // Parsing with exceptions off turns malformed text into a discarded value, so a damaged
    // candidate list adds no names instead of throwing.
    auto list = nlohmann::json::parse(candidates, nullptr, false);
    if (list.is_discarded() || !list.is_array()) return;
    for (const auto& element : list) {
        if (!element.is_object()) continue;
        auto label = element.find("label");
        if (label == element.end() || !label->is_string()) continue;
        // The label is cut to its base name before the comparison, so "Vulpes vulpes (Red Fox)"
        // matches the base "Vulpes vulpes". The comparison is exact, letter case included.
        if (taxonomy::binomial_of_label(label->get_ref<const std::string&>()) != base) continue;
        auto name = element.find("commonName");
        // The second spelling is tried only when the first key is absent. A "commonName" that is
        // present but not text skips the candidate.
        if (name == element.end()) name = element.find("common_name");
        if (name == element.end() || !name->is_string()) continue;
        std::string trimmed(common::trim_unicode(name->get_ref<const std::string&>()));
        if (!trimmed.empty()) WrenloShapes::push_unique(shapes.leaves, std::move(trimmed));
    }
}

} // namespace

std::vector<SpeciesRow> validated_species(db::Connection& conn, std::int64_t image_id) {
    // The written flag brings in detections that are no longer validated or overridden but whose
    // keywords may still be in the photo. Sorting by id keeps the order of the shapes the same
    // from run to run.
    auto rows = conn.execute("SELECT id, COALESCE(candidates, '[]'), COALESCE(candidates_geo, ''), validated_species, "
                             "state FROM detections WHERE image_id = ? AND (state IN ('validated','overridden') OR "
                             "COALESCE(keywords_written, FALSE)) ORDER BY id",
                             {image_id});
    if (!rows) return {};
    std::vector<SpeciesRow> out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_int64(r, 0);
        auto candidates = rows->get_text(r, 1);
        auto geo = rows->get_text(r, 2);
        auto state = rows->get_text(r, 4);
        // COALESCE fills the two candidate columns, but a row selected by its written flag can
        // still have a NULL state, and it is passed over here.
        if (!id || !candidates || !geo || !state) continue;
        auto species = keywords::effective_species(*candidates, rows->get_text(r, 3), *state);
        if (!species) continue;
        SpeciesRow row{*id, {*candidates}, std::move(*species)};
        // The first text was copied into the row, not moved, because it is compared here. An
        // absent, empty or identical place-ranked list would only repeat the same lineages.
        if (!geo->empty() && *geo != "[]" && *geo != *candidates) row.candidates.push_back(std::move(*geo));
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<std::string> binomials_of(db::Connection& conn, const std::vector<std::int64_t>& image_ids) {
    std::vector<std::string> out;
    // Species are compared after the cut at "(", so photos holding "Vulpes vulpes" and "Vulpes
    // vulpes (Red Fox)" add one entry between them.
    for (const auto id : image_ids)
        for (const auto& row : validated_species(conn, id))
            WrenloShapes::push_unique(out, taxonomy::binomial_of_label(row.species));
    return out;
}

NamesMap common_names_all_langs(const taxonomy::TaxonomyDb* tax, const std::vector<std::string>& names) {
    NamesMap out;
    if (!tax || names.empty()) return out;
    std::vector<std::string> languages;
    if (auto locales = tax->locales())
        for (const auto& locale : *locales) languages.push_back(locale.code);
    // Both a failed locale read and an empty locale list end up here.
    if (languages.empty())
        for (auto code : keywords::kGroupLanguages) languages.emplace_back(code);
    for (const auto& language : languages) {
        auto found = tax->common_names(names, language);
        if (!found) continue;
        for (const auto& [name, common] : *found) {
            // The entry is made before the blank test, so a name whose common names are all blank
            // still appears in the map, with an empty list.
            auto& list = out[name];
            if (common::trim_unicode(common).empty()) continue;
            // Names are stored as the taxonomy gives them, untrimmed, and two that differ only in
            // letter case are both kept.
            if (std::find(list.begin(), list.end(), common) == list.end()) list.push_back(common);
        }
    }
    return out;
}

WrenloShapes shapes_for_photo(db::Connection& conn, std::int64_t image_id, const taxonomy::TaxonomyDb* tax,
                              std::string_view spec, const NamesMap& names) {
    WrenloShapes shapes;
    const auto specs = keywords::written_lang_specs(spec);
    for (const auto& row : validated_species(conn, image_id)) {
        const std::string base = taxonomy::binomial_of_label(row.species);
        const std::string normalized = taxonomy::normalize_scientific(base);
        // The accepted name may differ from the one on the detection, and a lineage may carry
        // either. Without a taxonomy, or when the lookup finds nothing, both variables hold the
        // same text and the search below still works.
        std::string current = normalized;
        if (tax)
            if (auto taxon = tax->by_name_current(base); taxon && *taxon)
                current = taxonomy::normalize_scientific((*taxon)->name);
        // Read once per detection, ahead of the loops over candidates and specs. A blank form
        // needs no test here because `form_parts_for` refuses it.
        const auto form = shapes_text_of(conn, "SELECT validated_form FROM detections WHERE id = ?", row.detection_id);

        std::vector<std::string> labels;
        std::vector<Segments> middles;
        for (const auto& candidates : row.candidates) {
            for (const auto& one : specs) {
                for (const auto& lineage :
                     shapes_lineages(candidates, row.species, tax, one, keywords::KeywordDetail::Extended)) {
                    const std::size_t n = lineage.size();
                    if (n >= 2) {
                        // `matches_rest` expects a shape followed by leaves, so the last segment
                        // is split off: A|B|C|D gives the chain A|B|C and the leaf D.
                        WrenloShapes::push_unique(shapes.chains, shapes_prefix(lineage, n - 1));
                        WrenloShapes::push_unique(shapes.leaves, lineage.back());
                    }
                    auto at = std::find_if(lineage.begin(), lineage.end(), [&](const std::string& segment) {
                        return common::equals_ascii_nocase(segment, normalized) ||
                               common::equals_ascii_nocase(segment, current);
                    });
                    // A lineage without a species segment has already given its chain and leaf
                    // above; the shapes below need the position of the species.
                    if (at == lineage.end()) continue;
                    const auto i = static_cast<std::size_t>(at - lineage.begin());
                    auto words = taxonomy::split_whitespace(*at);
                    if (!words.empty()) {
                        // The species segment is replaced by its first word: A|B|Vulpes vulpes|Red
                        // Fox gives the chain A|B|Vulpes.
                        auto genus = shapes_prefix(lineage, i);
                        genus.push_back(words.front());
                        WrenloShapes::push_unique(shapes.chains, std::move(genus));
                    }
                    // When the species is the next to last segment this equals the chain added
                    // above, and `push_unique` drops it.
                    WrenloShapes::push_unique(shapes.chains, shapes_prefix(lineage, i + 1));
                    if (form) {
                        if (auto parts = keywords::form_parts_for(&conn, *form, row.species, tax, one)) {
                            auto with_form = shapes_prefix(lineage, i + 1);
                            // The form's scientific name is recorded both as the end of a chain
                            // and as a leaf, so it is recognised with or without a common name
                            // after it.
                            with_form.push_back(parts->trinomial);
                            WrenloShapes::push_unique(shapes.chains, std::move(with_form));
                            WrenloShapes::push_unique(shapes.leaves, parts->trinomial);
                            if (parts->leaf) WrenloShapes::push_unique(shapes.leaves, *parts->leaf);
                        }
                    }
                }
                for (const auto& lineage :
                     shapes_lineages(candidates, row.species, tax, one, keywords::KeywordDetail::Simple)) {
                    if (lineage.size() < 2) continue;
                    WrenloShapes::push_unique(shapes.leaves, lineage.back());
                    // A label without known aliases stands for itself, so `labels` gains at least
                    // one entry for each lineage that gets this far.
                    auto aliases = group_label::aliases_of_label(lineage.front());
                    if (aliases.empty()) aliases.push_back(lineage.front());
                    for (auto& alias : aliases) WrenloShapes::push_unique(labels, std::move(alias));
                    // Only what lies between the first and last segments is kept. A lineage of two
                    // segments gives an empty middle, which later becomes a group made of the
                    // label alone.
                    WrenloShapes::push_unique(middles, Segments(lineage.begin() + 1, lineage.end() - 1));
                }
                shapes_candidate_names(candidates, base, shapes);
            }
        }
        // Every label is paired with every middle, across all candidate texts and specs of this
        // detection: 2 labels and 3 middles give up to 6 groups. Both lists start empty for each
        // detection, so the groups of two species do not mix.
        for (const auto& label : labels)
            for (const auto& middle : middles) {
                Segments group{label};
                group.insert(group.end(), middle.begin(), middle.end());
                WrenloShapes::push_unique(shapes.groups, std::move(group));
            }
        if (!base.empty()) WrenloShapes::push_unique(shapes.leaves, base);
        // The map is looked up by the exact base name, so it has to be built from names as
        // `binomials_of` returns them.
        if (auto it = names.find(base); it != names.end())
            for (const auto& name : it->second) WrenloShapes::push_unique(shapes.leaves, name);
        auto breed = shapes_text_of(conn, "SELECT breed FROM detections WHERE id = ?", row.detection_id);
        // The probability is not consulted, unlike in `breed_leaf_of`: a breed below that
        // threshold is still recognised as a leaf. The value "wolf" is not treated as a breed
        // name.
        if (breed && !breed->empty() && *breed != "wolf")
            WrenloShapes::push_unique(shapes.leaves, breed::pretty_label(*breed));
    }
    return shapes;
}

} // namespace keyword_rewrite
