// Renamed species: former species names linked by a certain synonym to another current name,
// with the current name's ranks, and the search of species by a former name.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/taxonomy/names.hpp"

#include <algorithm>
#include <array>

namespace taxonomy {

// Lists species whose former name a certain synonym links to a differently named current node, and
// searches species by words of a former name. renamed_species resolves the synonym names in chunks
// through current_nodes, keeps those that lead elsewhere, then fetches the higher ranks of the
// nodes found and joins the two in memory. species_by_old_name stands apart from it: one query
// over all synonyms, whatever their confidence. In both, a failed query ends the call with its
// error instead of a partial list.
Result<std::vector<RenamedSpecies>> TaxonomyDb::renamed_species() const {
    auto synonyms = conn_->query(
        "SELECT DISTINCT synonym_name FROM taxon_synonyms WHERE confidence = 'certain' "
        "ORDER BY 1");
    if (!synonyms) return std::unexpected(synonyms.error());
    std::vector<std::string> names;
    for (std::size_t row = 0; row < synonyms->row_count(); ++row)
        if (auto name = synonyms->get_text(row, 0)) names.push_back(std::move(*name));

    // (former name, current node) of the names that a synonym leads elsewhere.
    std::vector<std::pair<std::string, CurrentNode>> kept;
    constexpr std::size_t kNameChunk = 500;
    // With 1200 names the chunks start at 0, 500 and 1000; the min ends the last one at 1200, so
    // the iterator never passes the end of names.
    for (std::size_t start = 0; start < names.size(); start += kNameChunk) {
        std::vector<std::string> chunk(names.begin() + static_cast<std::ptrdiff_t>(start),
                                       names.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                           names.size(), start + kNameChunk)));
        auto nodes = current_nodes(chunk);
        if (!nodes) return std::unexpected(nodes.error());
        // The comparison is by exact bytes, so a synonym that differs from the current name only
        // in case is kept here, while species_by_old_name drops such a pair.
        for (auto& [name, node] : *nodes)
            if (node.via_synonym && node.name != name) kept.emplace_back(name, node);
    }

    std::vector<std::int64_t> ids;
    for (const auto& [name, node] : kept)
        ids.push_back(node.id);
    // Several former names can lead to one node, and unique removes only neighbouring duplicates,
    // hence the sort first: 7, 3, 7 becomes 3, 7 and each node is looked up once.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    // Ranks kingdom..genus of each current node; the ids are integers of our own, written as text.
    std::map<std::int64_t, std::array<std::string, 6>> ranks;
    constexpr std::size_t kIdChunk = 1000;
    for (std::size_t start = 0; start < ids.size(); start += kIdChunk) {
        std::string list;
        for (std::size_t i = start; i < std::min(ids.size(), start + kIdChunk); ++i)
            list += (i == start ? "" : ",") + std::to_string(ids[i]);
        // The recursion climbs parent_id from each listed node and carries start_id along, which
        // tells the ancestors of different species apart in one result. A climb ends where
        // parent_id matches no node, so the parent links must not form a loop.
        auto rows = conn_->query(
            "WITH RECURSIVE chain AS ( SELECT id AS start_id, id, rank, scientific_name, parent_id "
            "FROM nodes WHERE id "
            "IN (" +
            list +
            ") UNION ALL SELECT c.start_id, n.id, n.rank, n.scientific_name, n.parent_id FROM "
            "nodes n JOIN chain c ON "
            "n.id = c.parent_id ) SELECT start_id, rank, scientific_name FROM chain WHERE rank IN "
            "('kingdom','phylum','class','order','family','genus')");
        if (!rows) return std::unexpected(rows.error());
        for (std::size_t row = 0; row < rows->row_count(); ++row) {
            auto start_id = rows->get_int64(row, 0);
            auto rank = rows->get_text(row, 1);
            auto name = rows->get_text(row, 2);
            if (!start_id || !rank || !name)
                return std::unexpected(row_error("renamed species lineage"));
            static constexpr std::string_view slots[] = {"kingdom", "phylum", "class", "order",
                                                         "family"};
            // The query lets through six ranks and slots names five, so a rank that matches none
            // of them is genus, at index 5. A rank added to the query alone would overwrite the
            // genus.
            std::size_t slot = 5;
            for (std::size_t i = 0; i < 5; ++i)
                if (*rank == slots[i]) slot = i;
            // The first row of a node creates six empty strings, so a rank that its lineage lacks
            // stays empty.
            ranks[*start_id][slot] = std::move(*name);
        }
    }

    std::vector<RenamedSpecies> out;
    out.reserve(kept.size());
    for (auto& [name, node] : kept) {
        const auto it = ranks.find(node.id);
        const std::array<std::string, 6> none{};
        // A node with no ancestor at these ranks still gets its entry, with six empty ranks.
        const auto& r = it == ranks.end() ? none : it->second;
        out.push_back(RenamedSpecies{name, node.name, r[0], r[1], r[2], r[3], r[4], r[5]});
    }
    std::stable_sort(out.begin(), out.end(), [](const RenamedSpecies& a, const RenamedSpecies& b) {
        return a.old_name < b.old_name;
    });
    return out;
}

Result<std::vector<std::pair<Taxon, std::string>>>
TaxonomyDb::species_by_old_name(std::string_view query, std::int64_t limit) const {
    using Hits = std::vector<std::pair<Taxon, std::string>>;
    const auto words = split_whitespace(to_lower(trim(query)));
    // Without this return a blank query would add no LIKE condition and match every species that
    // has a differing synonym.
    if (words.empty()) return Hits{};
    std::string sql =
        "SELECT n.id, n.rank, n.scientific_name, " + best_common_sql("n", "en", has_canonical_) +
        " AS common, n.parent_id, min(s.synonym_name) FROM taxon_synonyms s JOIN nodes n ON n.id = "
        "s.node_id WHERE n.rank = 'species' AND lower(s.synonym_name) <> lower(n.scientific_name)";
    std::vector<db::Param> params;
    // Every word must occur in the same synonym, in any order. Each added placeholder gets its
    // parameter in the same step, which keeps the two in line.
    for (const auto& word : words) {
        sql += " AND lower(s.synonym_name) LIKE ?";
        params.emplace_back("%" + word + "%");
    }
    // Grouping by the plain columns gives one row per species, so the limit counts species and not
    // synonyms. If "Felis concolor" and "Felis cougar" both match for one species, min returns
    // "Felis concolor".
    sql += " GROUP BY ALL ORDER BY min(s.synonym_name), n.scientific_name LIMIT ?";
    params.emplace_back(limit);
    auto rows = conn_->execute(sql, params);
    if (!rows) return std::unexpected(rows.error());
    Hits out;
    for (std::size_t row = 0; row < rows->row_count(); ++row) {
        auto taxon = row_to_taxon(*rows, row);
        if (!taxon) return std::unexpected(taxon.error());
        auto matched = rows->get_text(row, 5);
        if (!matched) return std::unexpected(row_error("old-name search"));
        out.emplace_back(std::move(*taxon), std::move(*matched));
    }
    return out;
}

} // namespace taxonomy
