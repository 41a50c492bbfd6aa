// The library's catalogs as a partner sees them ("sources"), and sources a partner declares.
//
// GET  /v1/sources -> 200 {"sources":[{"active","declaredBy","id","kind","label","links","path",
//      "photoCount","reachable","scanArmed"}]}
// POST /v1/sources/declare {"kind","catalog_path"?,"havrel_source_uuid"?,"label"?}
//      -> 200 {"created","id","kind"} | 400 "path_required" | "havrel_source_uuid_required"
//      | "insert_failed"
#pragma once

#include "core/common/result.hpp"
#include "core/havrel_link/declared.hpp"
#include "desktop/server/request.hpp"

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

/// Every catalog row as the resolution sees it, in the database's order; empty when the
/// statement fails.
std::vector<havrel_link::KnownCatalog> known_catalogs(db::Connection& conn);

/// A declaration as a partner sends it.
struct DeclareBody {
    havrel_link::HostKind kind = havrel_link::HostKind::lightroom;
    std::optional<std::string> catalog_path;
    std::optional<std::string> havrel_source_uuid;
    std::string label;
};

/// The catalog a declaration resolved to, and whether its row was created for it.
struct DeclaredCatalog {
    std::string name;
    bool created = false;
};

/// Resolves `body` against the catalogs of `conn` (the writer connection, held by the caller)
/// and creates the row of a new catalog, declared by 'havrel', unarmed when it is a folder; then
/// records the partner's source link when a source uuid came with it. `path_exists` tells
/// whether a recorded catalog path is still on disk. Fails with the error code
/// "path_required", "havrel_source_uuid_required" or "insert_failed"; nothing is written then.
std::expected<DeclaredCatalog, std::string>
declare(db::Connection& conn, const DeclareBody& body,
        const std::function<bool(std::string_view)>& path_exists);

Result<Response> sources(ServerState& state, const Request& request);
Result<Response> declare_source(ServerState& state, const Request& request);

} // namespace server
