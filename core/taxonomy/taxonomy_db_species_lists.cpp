// The proposal queries of the species-list generator: GBIF keys through the cross-reference,
// GBIF names through scientific names and synonyms, and map areas through the range cells.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/geo_prior/place.hpp"
#include "core/species_lists/active_list.hpp"

#include <algorithm>
#include <unordered_map>

namespace taxonomy {
namespace {

// Keys bound in one cross-reference query.
constexpr std::size_t kGbifKeyChunk = 1000;

// All three placeholders take the same name. A species that bears it as its scientific name comes
// before one reached through a synonym, and the lowest id settles a tie. Homonym synonyms are left
// out, since they would lead to another species.
constexpr std::string_view kByNameSql =
    "SELECT n.id, n.scientific_name, n.class, n.bioclip_catalog_id IS NOT NULL FROM nodes n "
    "WHERE n.rank = 'species' AND (lower(n.scientific_name) = lower(?) OR n.id IN (SELECT "
    "s.node_id FROM taxon_synonyms s WHERE lower(s.synonym_name) = lower(?) AND s.change_type "
    "<> 'homonym')) ORDER BY (lower(n.scientific_name) = lower(?)) DESC, n.id LIMIT 1";

// A count of 3 gives "?,?,?". Zero gives an empty string and so an empty IN list, which is why
// callers come here with at least one key.
std::string proposal_placeholders(std::size_t count) {
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i)
        out += i == 0 ? "?" : ",?";
    return out;
}

// A proposal from the columns (id, name, class, identifiable) starting at `first`.
Result<species_lists::Proposal> proposal_row(const db::QueryResult& rows, std::size_t row,
                                             std::size_t first, std::uint64_t records) {
    // The offset lets a query put columns of its own before the four. A null id, name or
    // identifiable flag is an error, while a null class is passed on as it is.
    auto id = rows.get_int64(row, first);
    auto name = rows.get_text(row, first + 1);
    auto identifiable = rows.get_bool(row, first + 3);
    if (!id || !name || !identifiable) return std::unexpected(row_error("species proposals"));
    return species_lists::Proposal{*id, std::move(*name), rows.get_text(row, first + 2), records,
                                   *identifiable};
}

} // namespace

// Collects the species of all keys first, then walks the pairs in their given order, so each pair
// ends up either as a proposal with its count or in the unmatched list.
Result<std::pair<std::vector<species_lists::Proposal>, std::vector<species_lists::GbifPair>>>
TaxonomyDb::species_list_proposals_for_gbif(
    const std::vector<species_lists::GbifPair>& pairs) const {
    std::unordered_map<std::int64_t, species_lists::Proposal> by_key;
    for (std::size_t first = 0; first < pairs.size(); first += kGbifKeyChunk) {
        const std::size_t end = std::min(pairs.size(), first + kGbifKeyChunk);
        std::vector<db::Param> keys;
        keys.reserve(end - first);
        for (std::size_t i = first; i < end; ++i)
            keys.emplace_back(pairs[i].first);
        // The rows come back in no set order and unknown keys give none, so gbif_key is selected
        // as well to tie each row to its request.
        const std::string sql =
            "SELECT g.gbif_key, n.id, n.scientific_name, n.class, n.bioclip_catalog_id IS NOT "
            "NULL FROM gbif_xref g JOIN nodes n ON n.id = g.node_id WHERE n.rank = 'species' AND "
            "g.gbif_key IN (" +
            proposal_placeholders(keys.size()) + ")";
        auto rows = conn_->execute(sql, keys);
        if (!rows) return std::unexpected(rows.error());
        for (std::size_t row = 0; row < rows->row_count(); ++row) {
            auto key = rows->get_int64(row, 0);
            if (!key) return std::unexpected(row_error("gbif proposals"));
            // A key linked to several nodes gives several rows; the first one read is kept, so its
            // records count for one species only.
            if (by_key.contains(*key)) continue;
            // The zero is filled in below, because the count belongs to the pair and not to the
            // key's species.
            auto proposal = proposal_row(*rows, row, 1, 0);
            if (!proposal) return std::unexpected(proposal.error());
            by_key.emplace(*key, std::move(*proposal));
        }
    }
    std::vector<species_lists::Proposal> proposals;
    std::vector<species_lists::GbifPair> unmatched;
    for (const auto& [key, count] : pairs) {
        auto found = by_key.find(key);
        if (found == by_key.end()) {
            unmatched.emplace_back(key, count);
            continue;
        }
        // Copied and not moved, because a key may occur in more than one pair: counts of 3 and 4
        // give two proposals of the same species, each with its own count.
        species_lists::Proposal proposal = found->second;
        proposal.records = count;
        proposals.push_back(std::move(proposal));
    }
    // Different keys can also lead to one node, so the list is merged before it is returned.
    return std::pair{species_lists::merge_proposals(std::move(proposals)), std::move(unmatched)};
}

// Reports no errors: a name that is blank, unknown or whose query fails is left out, and the
// caller gets the proposals of the others.
std::vector<species_lists::Proposal> TaxonomyDb::species_list_proposals_by_names(
    const std::vector<std::pair<std::string, std::uint64_t>>& names) const {
    std::vector<species_lists::Proposal> proposals;
    for (const auto& [name, count] : names) {
        const std::string text = species_lists::collapse_white_space(name);
        if (text.empty()) continue;
        auto rows = conn_->execute(kByNameSql, {text, text, text});
        if (!rows || rows->row_count() == 0) continue;
        auto proposal = proposal_row(*rows, 0, 0, count);
        if (proposal) proposals.push_back(std::move(*proposal));
    }
    return species_lists::merge_proposals(std::move(proposals));
}

Result<std::vector<species_lists::Proposal>>
TaxonomyDb::species_list_proposals_in_area(const species_lists::Area& area) const {
    // The query reads geo.geo_cells, so without has_geo_ the answer is an empty list and not an
    // error.
    if (!has_geo_) return std::vector<species_lists::Proposal>{};
    const std::vector<std::int32_t> cells = area.cells();
    // An area without cells would give an empty IN list.
    if (cells.empty()) return std::vector<species_lists::Proposal>{};
    std::vector<db::Param> keys(cells.begin(), cells.end());
    // Sums the records of each animal species over the cells of the area, so cells with 3 and 4
    // records give 7. The excluded cell is left out even where the area covers it, and the cast
    // gives get_int64 a 64-bit column to read.
    const std::string sql =
        "SELECT n.id, n.scientific_name, n.class, n.bioclip_catalog_id IS NOT NULL, "
        "sum(c.n)::BIGINT FROM (SELECT node_id, cell_key, n FROM geo.geo_cells WHERE cell_key <> " +
        std::to_string(geo_prior::kNullIslandCell) +
        ") c JOIN nodes n ON n.id = c.node_id WHERE c.cell_key IN (" +
        proposal_placeholders(keys.size()) +
        ") AND n.rank = 'species' AND n.kingdom = 'Animalia' GROUP BY 1, 2, 3, 4";
    auto rows = conn_->execute(sql, keys);
    if (!rows) return std::unexpected(rows.error());
    std::vector<species_lists::Proposal> proposals;
    proposals.reserve(rows->row_count());
    for (std::size_t row = 0; row < rows->row_count(); ++row) {
        // A missing sum counts as zero, and the clamp comes before the cast because -1 would turn
        // into a huge unsigned number.
        const std::int64_t records = rows->get_int64(row, 4).value_or(0);
        auto proposal = proposal_row(
            *rows, row, 0, static_cast<std::uint64_t>(std::max<std::int64_t>(records, 0)));
        if (!proposal) return std::unexpected(proposal.error());
        proposals.push_back(std::move(*proposal));
    }
    return species_lists::merge_proposals(std::move(proposals));
}

} // namespace taxonomy
