// Common names over the taxonomy's own: the user's chosen species names and the current name of
// each former scientific name.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <string>
#include <vector>

namespace db {
class Connection;
} // namespace db
namespace taxonomy {
class TaxonomyDb;
} // namespace taxonomy

namespace server {

/// name -> current scientific name, for each of `names` that the taxonomy reaches through
/// another accepted name; names that are current themselves are left out. A failed lookup gives
/// the empty object. Never fails.
nlohmann::json renamed_map(const taxonomy::TaxonomyDb& tax, const std::vector<std::string>& names);

/// Puts the user's chosen name over `names_map[name]` for each of `names` with a choice, read on
/// `conn` (a connection the caller took before the taxonomy lock): the first code of the
/// expanded `cascade` with a choice wins, replacing the taxonomy's name or adding one. A failed
/// lookup or read leaves the map unchanged. Never fails.
void apply_name_choices(db::Connection& conn, const taxonomy::TaxonomyDb& tax,
                        const std::vector<std::string>& names,
                        const std::vector<std::string>& cascade,
                        std::map<std::string, std::string>& names_map);

} // namespace server
