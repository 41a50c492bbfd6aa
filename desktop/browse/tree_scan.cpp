// The browse tree's scan: one streamed statement over `detections` (joined to the photos only
// for a photo-level scope), then per row its section (with a family filter), group and chain.
#include "desktop/browse/tree_scan.hpp"

#include "core/collections/detection_taxonomy.hpp"
#include "core/collections/group_for_taxon.hpp"
#include "core/collections/section_vote.hpp"
#include "core/common/text.hpp"
#include "core/db/chunk_stream.hpp"
#include "core/db/duckdb_connection.hpp"
#include "desktop/store_views/section_sets.hpp"
#include "desktop/store_views/species_key_sql.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>

namespace server {
namespace {

constexpr const char* TOP_RANKS[] = {"kingdom", "phylum", "class",  "order",
                                     "family",  "genus",  "species"};
constexpr std::size_t COLUMNS = 7; // the species key last, with a family filter only

/// One detection as read; the texts are borrowed from the current chunk.
struct TreeRow {
    std::string_view state;
    std::optional<std::string_view> validated_species;
    std::string_view animal_class;
    std::string_view candidates;
    std::array<std::string_view, 7> top;
    std::optional<std::string_view> validated_taxonomy;
    std::optional<std::string_view> species_key;
};

bool confirmed_state(std::string_view state) {
    return state == "validated" || state == "overridden";
}

/// The trimmed text member `name` of the validated taxonomy; "" when absent or not a text.
std::string taxonomy_member(const nlohmann::json& taxonomy, const char* name) {
    if (!taxonomy.is_object()) return {};
    auto found = taxonomy.find(name);
    if (found == taxonomy.end() || !found->is_string()) return {};
    return std::string(common::trim_unicode(found->get_ref<const std::string&>()));
}

/// The section of a row for the family filter: class and family from the validated taxonomy
/// when it names them, else from the top candidate.
std::string section_of_row(const TreeRow& row, const nlohmann::json& taxonomy,
                           const collections::SectionMap& sections,
                           const collections::GearGroupMap& groups) {
    std::string class_name = taxonomy_member(taxonomy, "class");
    if (class_name.empty()) class_name = std::string(common::trim_unicode(row.top[2]));
    std::string family = taxonomy_member(taxonomy, "family");
    if (family.empty()) family = std::string(common::trim_unicode(row.top[4]));
    return collections::section_of(sections, row.species_key, groups, class_name, family,
                                   row.animal_class);
}

/// The group: a confirmed detection's by the shared rule (its validated taxonomy alone when that
/// has a class, so that the candidates are not parsed), any other's from its top candidate, the
/// detector's label when neither gives one.
std::string group_of_row(const TreeRow& row, bool confirmed, const nlohmann::json& taxonomy) {
    if (!confirmed)
        return collections::group_for_taxon(row.top[2], row.top[4])
            .value_or(std::string(row.animal_class));
    const std::string class_name = taxonomy_member(taxonomy, "class");
    if (!class_name.empty())
        return collections::group_for_taxon(class_name, taxonomy_member(taxonomy, "family"))
            .value_or(std::string(row.animal_class));
    return collections::group_for_detection(row.state, row.validated_species, row.candidates,
                                            row.animal_class, row.validated_taxonomy);
}

TaxonChain chain_of_row(const TreeRow& row) {
    const std::string_view genus = row.top[5];
    const std::string_view epithet = row.top[6];
    std::string species = !genus.empty() && !epithet.empty()
                              ? fmt::format("{} {}", genus, epithet)
                              : std::string(epithet);
    species_current::RankChain chain{std::string(row.top[0]), std::string(row.top[1]),
                                     std::string(row.top[2]), std::string(row.top[3]),
                                     std::string(row.top[4]), std::string(genus),
                                     std::move(species)};
    return collections::taxonomy_chain_for_detection(row.state, row.validated_species,
                                                     std::move(chain), row.validated_taxonomy);
}

struct Tally {
    const CardScope& scope;
    const collections::GearGroupMap& groups;
    std::optional<collections::SectionMap> sections;
    std::map<TaxonChain, std::pair<std::uint64_t, std::uint64_t>> chains;
    TreeScan out;

    void add(const TreeRow& row) {
        const bool confirmed = confirmed_state(row.state);
        // Parsed once for the section and the group; not at all when neither reads it.
        const nlohmann::json taxonomy =
            row.validated_taxonomy && (confirmed || sections)
                ? nlohmann::json::parse(*row.validated_taxonomy, nullptr, false)
                : nlohmann::json();
        if (sections) {
            const std::string section = section_of_row(row, taxonomy, *sections, groups);
            if (std::find(scope.fams.begin(), scope.fams.end(), section) == scope.fams.end())
                return;
        }
        GroupCount& group = out.groups[group_of_row(row, confirmed, taxonomy)];
        if (confirmed) ++group.confirmed;
        if (row.state == "to_review") ++group.to_review;
        ++group.total;
        TaxonChain chain = chain_of_row(row);
        if (chain[0].empty() && chain[6].empty()) return;
        auto& counts = chains[std::move(chain)];
        ++(confirmed ? counts.first : counts.second);
    }

    TreeScan finish() && {
        out.chains.reserve(chains.size());
        // The map is ordered by the seven ranks compared as bytes.
        for (auto& [chain, counts] : chains)
            out.chains.push_back({chain, counts.first, counts.second});
        return std::move(out);
    }
};

} // namespace

bool tree_scan_needs_photos(const CardScope& s) {
    return s.catalog || s.from || s.to || !s.lens.empty() || !s.camera.empty() ||
           !s.places.empty() || s.rating || !s.colors.empty() || s.format || s.focal || s.dir ||
           s.session || !s.text_places.empty() || s.individuals || s.species_count;
}

std::string tree_scan_sql(const CardScope& scope, bool with_species_key, bool with_photos) {
    // The candidate list is guarded, so that one damaged row reads as a row without candidates
    // instead of failing the whole tree, and its seven ranks are extracted in one parse.
    std::string paths;
    for (const char* rank : TOP_RANKS)
        paths += fmt::format("{}'$[0].taxonomy.{}'", paths.empty() ? "" : ", ", rank);
    return fmt::format(
        "SELECT s_, vs_, ac_, c_, json_extract_string(g_, [{}]), vt_{} FROM (SELECT d.state AS "
        "s_, d.validated_species AS vs_, d.animal_class AS ac_, COALESCE(d.candidates, '[]') AS "
        "c_, {} AS g_, d.validated_taxonomy AS vt_{} FROM detections d{} WHERE "
        "(d.rtdetr_confidence IS NULL OR d.rtdetr_confidence >= ?) AND COALESCE(d.state, '') <> "
        "'rejected'{})",
        paths, with_species_key ? ", k_" : "", guarded_candidates_sql("d"),
        with_species_key ? ", " + species_key_sql("d") + " AS k_" : std::string(),
        with_photos ? " JOIN images i ON i.id = d.image_id" : "", scope.full_clause());
}

TreeScan tree_scan_with(db::Connection& conn, float min_conf, const CardScope& scope,
                        const collections::GearGroupMap& groups) {
    Tally tally{scope, groups, std::nullopt, {}, {}};
    if (!scope.fams.empty()) tally.sections = scope_section_map(conn, scope, min_conf, groups);
    const bool with_key = tally.sections.has_value();
    auto statement = conn.prepare(tree_scan_sql(scope, with_key, tree_scan_needs_photos(scope)));
    if (!statement) return {};
    if (auto bound = statement->bind_all(scope.full_binds(min_conf)); !bound) return {};
    auto stream = db::execute_streaming(*statement);
    if (!stream) return {};
    const std::size_t columns = with_key ? COLUMNS : COLUMNS - 1;
    while (true) {
        auto chunk = stream->next();
        if (!chunk) return {};
        if (!*chunk) break;
        const db::Chunk& c = **chunk;
        std::array<const db::ColumnView*, COLUMNS> cols{};
        for (std::size_t k = 0; k < columns; ++k) {
            auto column = c.column(k);
            if (!column) return {};
            cols[k] = *column;
        }
        for (std::size_t r = 0; r < c.rows(); ++r) {
            const auto state = cols[0]->text(r);
            const auto animal_class = cols[2]->text(r);
            if (!state || !animal_class) continue;
            TreeRow row;
            row.state = *state;
            row.validated_species = cols[1]->text(r);
            row.animal_class = *animal_class;
            row.candidates = cols[3]->text(r).value_or("[]");
            if (auto ranks = cols[4]->list(r)) {
                const db::ColumnView& rank = cols[4]->child();
                for (std::uint64_t k = 0; k < std::min<std::uint64_t>(ranks->length, 7); ++k)
                    row.top[k] = rank.text(ranks->offset + k).value_or("");
            }
            row.validated_taxonomy = cols[5]->text(r);
            if (with_key) row.species_key = cols[6]->text(r);
            tally.add(row);
        }
    }
    return std::move(tally).finish();
}

} // namespace server
