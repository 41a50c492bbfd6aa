// The species number key of a detection, and the light tree row of the detection list's tree
// form built from the list statement's rows (the full form is written in row_text.hpp).
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace server {

/// Species number by binomial ("Genus species").
using SpeciesNumbers = std::map<std::string, std::uint32_t, std::less<>>;

/// The binomial a detection's species number is looked up under: for a "validated" or
/// "overridden" state the validated species cut before its first "(" and trimmed; otherwise
/// the first candidate's taxonomy genus and species joined by a blank, or the species alone
/// when the genus is missing or empty. Nothing when no such text is left.
std::optional<std::string> species_number_key(std::string_view state,
                                              const std::optional<std::string>& validated_species,
                                              const std::optional<std::string>& genus,
                                              const std::optional<std::string>& species);

/// The same key as a view of the texts given, for row writers that read borrowed cells: into
/// `validated_species` or `species`, or into `joined` (overwritten) when genus and species are
/// joined.
std::optional<std::string_view>
species_number_key(std::string_view state, std::optional<std::string_view> validated_species,
                   std::optional<std::string_view> genus, std::optional<std::string_view> species,
                   std::string& joined);

/// The tree row of row `r` of the tree statement. Fails with the text of the first column that
/// is NULL where required or not of its type.
Result<nlohmann::json> detection_tree_row(const db::QueryResult& rows, std::size_t r);

} // namespace server
