// The user's choice of common name per language, for species (taxonomy node) and regional forms
// (trinomial). The store keeps what it is given; checking names against the taxonomy is the
// callers' work.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace database_migrations {

/// (node id, language in lower case) -> chosen name.
using SpeciesChoices = std::map<std::pair<std::int64_t, std::string>, std::string>;
/// (trinomial in lower case, language in lower case) -> chosen name.
using FormChoices = std::map<std::pair<std::string, std::string>, std::string>;

/// Choices of these nodes in every language; an empty list gives an empty map without a query.
/// Fails with the database error (never a partial map).
Result<SpeciesChoices> species_name_choices(db::Connection& conn,
                                            const std::vector<std::int64_t>& node_ids);
/// Every species choice. Fails with the database error.
Result<SpeciesChoices> species_name_choices_all(db::Connection& conn);
/// Stores (or replaces) the choice; the language is trimmed and lower-cased, the name kept as
/// given. Needs the writer connection. Fails with the database error.
Result<void> set_species_name_choice(db::Connection& conn, std::int64_t node_id,
                                     std::string_view language, std::string_view name);
/// Removes the choice (nothing to remove is a success). Fails with the database error.
Result<void> clear_species_name_choice(db::Connection& conn, std::int64_t node_id,
                                       std::string_view language);
/// Form choices of these trinomials (compared without case); empty list: empty map.
Result<FormChoices> form_name_choices(db::Connection& conn,
                                      const std::vector<std::string>& trinomials);
/// Stores the choice with the trinomial trimmed (case kept) and the language normalised.
Result<void> set_form_name_choice(db::Connection& conn, std::string_view trinomial,
                                  std::string_view language, std::string_view name);
/// Removes every row of the trinomial (any case) in that language.
Result<void> clear_form_name_choice(db::Connection& conn, std::string_view trinomial,
                                    std::string_view language);

} // namespace database_migrations
