// What the Lightroom plug-in reports about the catalog it runs in, and free names for new
// catalogs rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace db {
class Connection;
} // namespace db

namespace server {

class ServerState;

/// Records `name` as the open Lightroom catalog and `path`, when given and naming a readable
/// ".lrcat" file, as its path (a refused path is logged with its control characters escaped and
/// the name kept without a path; an empty path counts as not given). An empty name or
/// "unknown" records nothing and gives false; otherwise true. When the name or the path changed,
/// the catalogs row of that name (kind 'lightroom') is created or updated; a row moved from one
/// existing catalog file to another existing one also raises the setting
/// "lr_catalog_name_clash_v1:{name}". Database failures are ignored.
bool note_open_catalog(const ServerState& state, std::string_view name,
                       std::optional<std::string_view> path);

/// The first of `name`, "name (2)", "name (3)"... that no catalogs row carries; a failing
/// query counts as a free name.
std::string dedupe_catalog_name(db::Connection& conn, std::string_view name);

} // namespace server
