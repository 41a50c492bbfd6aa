// Current accepted names of stored species names: the `species_current` table rewritten from
// the taxonomy's renames, the same list in memory, and the process-wide installed copy.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/db/sql_condition.hpp"
#include "core/taxonomy/records.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace species_current {

/// Kingdom, phylum, class, order, family, genus, species.
using RankChain = std::array<std::string, 7>;

/// Rewrites `species_current` from `renames` in one transaction; 0 without writing when the
/// table already holds exactly these rows. A failed read, delete or insert leaves the old rows
/// and is returned.
Result<std::size_t> refresh(db::Connection& conn,
                            const std::vector<taxonomy::RenamedSpecies>& renames);

/// The rename table in memory.
class CurrentMap {
public:
    /// Reads `species_current`; never fails: an unreadable table gives an empty map and
    /// unreadable rows are left out.
    static CurrentMap load(db::Connection& conn);
    /// Builds the map from rows in memory (later rows replace earlier ones of the same old name).
    static CurrentMap from_rows(const std::vector<taxonomy::RenamedSpecies>& rows);

    /// The current name of `name`, or `name` itself when it is not a former name.
    std::string name(std::string name) const;
    /// The chain of the current name: the species replaced, and each rank replaced where the
    /// stored one is not empty; unchanged when the species is not a former name.
    RankChain chain(RankChain chain) const;
    /// The other names of the same species: its former names in byte order (without `name`),
    /// then the current name when `name` is a former one.
    std::vector<std::string> other_names(const std::string& name) const;
    /// Number of former names.
    std::size_t size() const { return by_old_name_.size(); }

private:
    // old name -> current name, kingdom, phylum, class, order, family, genus
    std::unordered_map<std::string, std::array<std::string, 7>> by_old_name_;
    // current name -> its old names, ascending
    std::unordered_map<std::string, std::vector<std::string>> by_current_name_;
};

/// Makes `map` the process-wide map, replacing the previous one.
void install(CurrentMap map);
/// `CurrentMap::name` of the installed map; `name` itself when none is installed.
std::string current_name(std::string name);
/// `CurrentMap::chain` of the installed map; `chain` unchanged when none is installed.
RankChain current_chain(RankChain chain);
/// `CurrentMap::other_names` of the installed map; [] when none is installed.
std::vector<std::string> other_names(const std::string& name);

/// An SQL expression giving the current name of the species that `expr` yields (a column
/// expression of the caller's own query, fixed at compile time), or `expr`'s own value when
/// it is not a former name.
std::string current_species_sql(db::SqlText expr);
/// The same over an expression that our own code composed from compile-time fragments.
std::string current_species_sql(const db::ComposedSql& expr);

} // namespace species_current
