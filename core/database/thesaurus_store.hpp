// The stored keyword thesaurus: replace it whole, read it back, and find the keyword paths of a
// confirmed species (and form).
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/thesaurus/mapped_leaf.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace database_migrations {

/// Replaces every stored leaf with `leaves` in one transaction (leaves without segments are
/// skipped; of leaves with the same path key the first wins). Needs the writer connection.
/// On failure the table keeps what it held and the first error is returned.
Result<void> save_thesaurus(db::Connection& conn, const std::vector<thesaurus::MappedLeaf>& leaves);

/// Every stored leaf in path-key order. Fails with the database error.
Result<std::vector<thesaurus::MappedLeaf>> load_thesaurus(db::Connection& conn);

/// Keyword paths of resolved or manual leaves for these scientific names: leaves without a form,
/// plus those of `form` (compared trimmed and without case) when one is given. Never fails: a
/// broken query or row gives fewer paths.
std::vector<std::vector<std::string>> thesaurus_paths_for(db::Connection& conn,
                                                          const std::vector<std::string>& names,
                                                          const std::optional<std::string>& form);

/// One resolved or manual leaf as `thesaurus_paths_among` filters it.
struct LeafPathRow {
    std::string scientific;
    bool has_form = false;
    std::optional<std::string> form_key; ///< the form trimmed and lower-cased by the database
    std::optional<std::string> segments; ///< the stored JSON list
};
/// The resolved or manual leaves of these scientific names (trimmed; blanks skipped). The
/// database's leaves are read once and kept in memory for all its connections until
/// `save_thesaurus` changes them. Fails with the database error.
Result<std::vector<LeafPathRow>> thesaurus_leaf_paths(db::Connection& conn, const std::vector<std::string>& names);
/// `thesaurus_paths_for` over leaves already read (they must cover `names`).
std::vector<std::vector<std::string>> thesaurus_paths_among(const std::vector<LeafPathRow>& leaves,
                                                            const std::vector<std::string>& names,
                                                            const std::optional<std::string>& form);

} // namespace database_migrations
