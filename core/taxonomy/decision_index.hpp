// What the species decision reads of the taxonomy, loaded once per handle on the first decision
// and then looked up in memory: the catalogue species with their names and ranks, the splits and
// synonyms of catalogue names, and the range cells of every species (verdicts at a place are
// computed from them with the same arithmetic as the range statement).
#pragma once

#include "core/common/result.hpp"
#include "core/geo_prior/place.hpp"
#include "core/geo_prior/range_status.hpp"
#include "core/taxonomy/records.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace taxonomy {

class CountedConnection;

/// Range cells are kept only up to this many (2 bytes each); beyond, verdicts stay statements.
inline constexpr std::size_t kIndexedCellsLimit = 32'000'000;

struct DecisionIndex {
    struct Species {
        std::int64_t catalog_id = 0;
        std::int64_t node_id = 0;
        std::string name;
        /// Kingdom to species epithet as positions in `texts`; kNoText for NULL.
        std::array<std::uint32_t, 7> ranks{};
    };
    using SplitMember = SplitTarget;
    using Synonym = SynonymTarget;
    static constexpr std::uint32_t kNoText = 0xFFFFFFFFu;

    std::vector<std::string> texts;                     ///< rank texts, each once
    std::vector<Species> species;                       ///< by catalogue id
    std::vector<std::pair<std::int64_t, std::uint32_t>> by_node; ///< node id, position in species
    /// Members of each split catalogue node, nominate first, then by name.
    std::unordered_map<std::int64_t, std::vector<SplitMember>> splits;
    /// Synonym rows whose name is a catalogue node's name ignoring case, by target name.
    std::unordered_map<std::int64_t, std::vector<Synonym>> synonyms;

    /// Whether the cells below hold every range (false: no geo, or too many / odd cells).
    bool cells_indexed = false;
    std::vector<std::int64_t> range_nodes;  ///< ascending
    std::vector<std::uint32_t> cell_begin;  ///< cells of range_nodes[i]: [cell_begin[i], cell_begin[i + 1])
    std::vector<std::uint16_t> cells;       ///< cell keys

    /// The catalogue species carrying `catalog_id`, or null.
    const Species* by_catalog(std::int64_t catalog_id) const;
    /// The catalogue species on node `node_id`, or null.
    const Species* by_node_id(std::int64_t node_id) const;
    /// The ranks of a catalogue species.
    Taxonomy taxonomy_of(const Species& entry) const;
    /// Cells of a node (empty when it has no range). Only with `cells_indexed`.
    std::span<const std::uint16_t> cells_of(std::int64_t node_id) const;
    /// Approximate bytes held.
    std::size_t bytes() const;
};

/// Reads the index from the taxonomy (and its attached geographic file when `with_geo`).
/// Errors of any statement or row.
Result<DecisionIndex> load_decision_index(CountedConnection& conn, bool with_geo);

/// Present / Distant / Unlikely at the place from a node's cells; nothing for no cells.
std::optional<geo_prior::RangeStatus> range_status_at(std::span<const std::uint16_t> cells,
                                                      const geo_prior::Place& place);

} // namespace taxonomy
