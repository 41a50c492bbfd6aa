// A partner's own ids stored beside this library's: one reference per photo and application
// (`external_refs`) and the source links of a catalog (the JSON array in `catalogs.links`).
//
// PUT  /v1/photos/{id}/links  {"app"?, "ref" | "havrel_ref"} -> 200 {"app","photoId","ref"}
//      | 404 "photo_not_found" | 500 "internal"
// POST /v1/photos/links {"links":[{"photoId","app"?,"ref"}]} -> 200 {"linked":n,"missing":[id]}
//      | 400 "too_many_links" {"max":1000}
// PUT  /v1/sources/{id}/links {"app"?, "source_uuid", "label"?} -> 200 {"changed","id","links"}
//      | 404 "source_not_found" | 400 "source_uuid_required" | 500 "link_failed"
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string_view>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

/// Most items one POST "/v1/photos/links" may carry.
inline constexpr std::size_t MAX_LINKS = 1000;

/// The application a link names when its body names none: "havrel".
std::string_view havrel_app();

/// Stores `ref` as the photo's one reference for `app`, replacing the previous one in a single
/// transaction. False when no photo has this id (nothing written); fails with the database's
/// error when a statement fails, the previous reference then kept. Writer connection.
Result<bool> set_external_ref(db::Connection& conn, std::string_view lr_id, std::string_view app,
                              std::string_view ref);

/// The catalog's links as JSON values; empty when the catalog, its links or the statement is
/// missing, or the text is not a JSON array.
std::vector<nlohmann::json> partner_links_of(db::Connection& conn, std::string_view catalog);

/// Adds the link {"app","label","sourceUuid"} to the catalog, or replaces in place the first one
/// with the same app and source uuid, and journals "catalog_linked". False when that link with
/// that label is there already (nothing written or journaled); fails when the update fails
/// (nothing journaled). Writer connection.
Result<bool> upsert_link(db::Connection& conn, std::string_view catalog, std::string_view app,
                         std::string_view source_uuid, std::string_view label);

Result<Response> link_photo(ServerState& state, const Request& request);
Result<Response> link_photos(ServerState& state, const Request& request);
Result<Response> link_source(ServerState& state, const Request& request);

} // namespace server
