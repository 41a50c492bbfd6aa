// Which of the library's catalogs a partner's frame belongs to, which photo id it has, and
// whether a source can be refreshed without the partner pushing frames.
#pragma once

#include "desktop/server/request.hpp"
#include "desktop/v1/frame_form.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace db {
class Connection;
} // namespace db

namespace server {

/// The catalog a frame resolved to.
struct FrameCatalog {
    std::string name;
    std::string kind; ///< "lightroom" for a row without one
    std::optional<std::string> path;
};

/// The frame's catalog: the host's `catalog` when given, else the source its host data declares
/// (the declaration stays even when the frame is refused later). Refusals: 400
/// "host_kind_required", 400 with the declaration's code, 404 "source_not_found", 409
/// "host_kind_mismatch" {"catalogKind"}. Writer connection, held by the caller.
std::expected<FrameCatalog, Response> frame_catalog(db::Connection& conn, const FrameMeta& meta);

/// The photo id: a non-empty `photo_id` unchanged, else derived from the host by the catalog's
/// kind. Refusals: 400 "external_id_required", "havrel_ref_invalid", "master_path_required",
/// "unsupported_host"; 422 "path_outside_source". Writer connection, held by the caller.
std::expected<std::string, Response> frame_photo_id(db::Connection& conn, const FrameMeta& meta,
                                                    std::string_view catalog_kind,
                                                    const std::optional<std::string>& catalog_path);

/// The folder of `master_path` relative to `catalog_path` (compared component by component once
/// "." and ".." are resolved), without leading separators; "" for a file directly in the
/// catalog's folder. Nothing when the path has no parent, its parent is not under the catalog's
/// folder, or it leads outside that folder once links are resolved.
std::optional<std::string> relative_folder(std::string_view master_path,
                                           const std::optional<std::string>& catalog_path);

/// Whether the library can bring a source up to date by itself, with the way ("lightroom_plugin",
/// "lrcat_direct") or the reason it cannot ("folder_needs_user_activation", "havrel_owned",
/// "not_a_lightroom_catalog", "no_readable_previews", "lightroom_closed").
struct SelfSync {
    bool can = false;
    std::string code;
};

/// The self-sync verdict of a catalog. Reads only the shared state and the file system; never
/// fails.
SelfSync can_self_sync(const ServerState& state, std::string_view kind, std::string_view name,
                       const std::optional<std::string>& path);

} // namespace server
