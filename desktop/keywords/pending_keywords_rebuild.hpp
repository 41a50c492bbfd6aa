// The only way rows leave the pending keyword backlog: a rebuild of the table that keeps the
// rows a typed filter selects (the table is never cleaned with DELETE).
#pragma once

#include "core/common/result.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

/// Which rows of "pending_keywords" a rebuild keeps; every value is bound, never pasted.
struct PendingKeep {
    enum class Kind : std::uint8_t {
        all_but_ids,            ///< drops the rows whose id is listed
        none,                   ///< drops every row
        all_but_catalog,        ///< drops one catalog's rows
        all_but_catalog_photos, ///< drops one catalog's rows of the listed photos
    };
    Kind kind = Kind::none;
    std::vector<std::int64_t> ids;
    std::string catalog;
    std::vector<std::string> lr_ids;

    static PendingKeep all_but_ids(std::vector<std::int64_t> ids);
    static PendingKeep keep_none();
    static PendingKeep all_but_catalog(std::string catalog);
    static PendingKeep all_but_catalog_photos(std::string catalog, std::vector<std::string> lr_ids);
};

/// Rebuilds "pending_keywords" keeping the rows `keep` selects, with its columns, defaults
/// (the id sequence) and primary key, in one transaction: on failure every row is still there
/// and the error text names the step ("create pending_keywords_rb: ...", "copy kept
/// pending_keywords: ...", ...). The caller holds the writer lock on `conn`.
Result<void> rebuild_pending_keywords_keeping(db::Connection& conn, const PendingKeep& keep);

} // namespace server
