// The catalog and photo id of a partner's frame, and the self-sync verdict of a source.
#include "desktop/v1/frame_identity.hpp"

#include "core/db/duckdb_connection.hpp"
#include "core/havrel_link/ids.hpp"
#include "core/lrcat/facts.hpp"
#include "core/platform/path_text.hpp"
#include "core/source_scan/file_facts.hpp"
#include "desktop/lightroom/lr_link.hpp"
#include "desktop/lightroom/lr_liveness.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/v1/api_error.hpp"
#include "desktop/v1/partner_sources.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <vector>

namespace server {

namespace {

using Refusal = std::unexpected<Response>;

// An empty string counts the same as an absent key, so a partner that sends "" gets the fallback
// or the refusal meant for a missing value.
bool non_empty(const std::optional<std::string>& text) {
    return text && !text->empty();
}

std::string_view without_trailing_separators(std::string_view text) {
    while (!text.empty() && (text.back() == '/' || text.back() == '\\'))
        text.remove_suffix(1);
    return text;
}

// A path with a trailing slash iterates with an empty last part. Dropping it makes "/photos/" and
// "/photos" equal in a comparison by component.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> out;
    for (const auto& part : path)
        if (!part.empty()) out.push_back(part);
    return out;
}

} // namespace

// Both ways of naming the catalog end in the same row lookup, so a freshly declared source passes
// the same kind check as a named one.
std::expected<FrameCatalog, Response> frame_catalog(db::Connection& conn, const FrameMeta& meta) {
    const FrameHost& host = meta.host;
    // Required even when the catalog is named, because it is compared with the stored kind below.
    if (!host.kind)
        return Refusal(api_error(400, "host_kind_required", "host.kind is required"));
    std::string name;
    if (non_empty(host.catalog)) {
        name = *host.catalog;
    } else {
        DeclareBody body;
        body.kind = *host.kind;
        body.catalog_path = host.catalog_path;
        body.havrel_source_uuid = host.havrel_source_uuid;
        body.label = host.label.value_or("");
        // The error_code form of `status` keeps a failed probe from throwing; `declare` receives
        // false instead.
        auto declared = declare(conn, body, [](std::string_view path) {
            std::error_code ec;
            (void)std::filesystem::status(std::filesystem::path(path), ec);
            return !ec;
        });
        // The declaration's error is itself the code of the answer, passed on unchanged.
        if (!declared)
            return Refusal(
                api_error(400, declared.error(), "the frame's host cannot be declared"));
        name = declared->name;
    }
    auto row = conn.execute("SELECT COALESCE(kind, 'lightroom'), path FROM catalogs WHERE name = ?",
                            {name});
    // A failed query is answered like a missing row.
    if (!row || row->row_count() == 0)
        return Refusal(api_error(404, "source_not_found",
                                     "declare the source first (POST /v1/sources/declare)"));
    FrameCatalog catalog{name, row->get_text(0, 0).value_or("lightroom"), row->get_text(0, 1)};
    // For example, a host kind of "folder" on a catalog stored as "lightroom" gives 409 with
    // catalogKind "lightroom", before any photo id is derived by the wrong rule.
    if (catalog.kind != havrel_link::host_kind_text(*host.kind))
        return Refusal(api_error_details(409, "host_kind_mismatch",
                                             "the frame's host kind is not the catalog's kind",
                                             {{"catalogKind", catalog.kind}}));
    return catalog;
}

// The path is tested twice, first as written and then with links resolved, but the result is built
// from the written form. "/photos/2024/may/a.jpg" under "/photos/" gives "2024/may".
std::optional<std::string> relative_folder(std::string_view master_path,
                                           const std::optional<std::string>& catalog_path) {
    // "<folder>/sub/../../x.jpg" names a file outside the folder: compared once ".." is gone.
    const std::filesystem::path master = std::filesystem::path(master_path).lexically_normal();
    const std::filesystem::path parent = master.parent_path();
    // A bare file name such as "a.jpg" has no folder to compare.
    if (parent.empty()) return std::nullopt;
    const auto inside = components(parent);
    std::size_t skipped = 0;
    if (catalog_path) {
        const std::filesystem::path folder(without_trailing_separators(*catalog_path));
        const auto root = components(folder.lexically_normal());
        // Also guards the loop below, which indexes `inside` by the positions of `root`.
        if (root.size() > inside.size()) return std::nullopt;
        // Whole components are compared, so "/photos2/a.jpg" is not under "/photos", though the
        // text starts the same.
        for (; skipped < root.size(); ++skipped)
            if (root[skipped] != inside[skipped]) return std::nullopt;
        // And once links are resolved: a link in the folder may point at any file.
        std::error_code ec;
        // Both sides are resolved, so a source folder that is itself a link still matches its own
        // files. The weak form accepts a path whose last parts do not exist on this machine.
        const std::filesystem::path real_folder = std::filesystem::weakly_canonical(folder, ec);
        if (ec) return std::nullopt;
        const std::filesystem::path real_master = std::filesystem::weakly_canonical(master, ec);
        if (ec || !platform::strictly_inside(real_master, real_folder)) return std::nullopt;
    }
    std::filesystem::path rest;
    for (std::size_t i = skipped; i < inside.size(); ++i)
        rest /= inside[i];
    std::string text = rest.generic_string();
    // Without a catalog path nothing was skipped and the root is still in front:
    // "/photos/2024/a.jpg" gives "photos/2024". When nothing is left, the answer is an empty
    // string, not a refusal.
    const auto first = text.find_first_not_of("/\\");
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::expected<std::string, Response>
frame_photo_id(db::Connection& conn, const FrameMeta& meta, std::string_view catalog_kind,
               const std::optional<std::string>& catalog_path) {
    // Returned before the host is looked at, so none of the rules per kind apply to an id the
    // partner gives.
    if (non_empty(meta.photo_id)) return *meta.photo_id;
    const FrameHost& host = meta.host;
    const auto external_id_required = [] {
        return Refusal(api_error(400, "external_id_required",
                                     "host.external_id is required for this host"));
    };
    if (catalog_kind == "lightroom") {
        if (!non_empty(host.external_id)) return external_id_required();
        return *host.external_id;
    }
    if (catalog_kind == "apple") {
        if (!non_empty(host.external_id)) return external_id_required();
        // The prefix keeps these ids apart from Lightroom's, which are stored bare: "42" becomes
        // "ap:42".
        return "ap:" + *host.external_id;
    }
    if (catalog_kind == "havrel") {
        // A missing reference and one that does not convert end in the same refusal.
        auto id = meta.havrel_ref ? havrel_link::hv_lr_id(*meta.havrel_ref) : std::nullopt;
        if (!id)
            return Refusal(api_error(400, "havrel_ref_invalid",
                                         "havrel_ref must be the representation's UUID"));
        return *id;
    }
    if (catalog_kind == "folder") {
        const FrameMaster& master = meta.master;
        if (!non_empty(master.path))
            return Refusal(
                api_error(400, "master_path_required", "master.path is required for a folder"));
        // A path already stored keeps its id, even if the file's size or time has changed since.
        // Deriving anew could give the same photo a second id. A failed query or an empty id falls
        // through to the derivation.
        auto known = conn.execute("SELECT lr_id FROM images WHERE lr_path = ?", {*master.path});
        if (known && known->row_count() > 0)
            if (auto id = known->get_text(0, 0)) return *id;
        auto rel = relative_folder(*master.path, catalog_path);
        if (!rel)
            return Refusal(api_error(422, "path_outside_source",
                                         "master.path is not under the folder source"));
        // Numbers the partner did not send go in as 0.
        return source_scan::new_folder_lr_id(
            *rel, *master.path, static_cast<std::uint64_t>(master.ino.value_or(0)),
            master.mtime.value_or(0), static_cast<std::uint64_t>(master.size.value_or(0)));
    }
    return Refusal(api_error(400, "unsupported_host", "unsupported host kind"));
}

// Kinds that cannot sync are answered first, without touching the app or the process list. For
// Lightroom the plugin is tried before the catalog file.
SelfSync can_self_sync(const ServerState& state, std::string_view kind, std::string_view name,
                       const std::optional<std::string>& path) {
    if (kind == "folder") return {false, "folder_needs_user_activation"};
    if (kind == "havrel") return {false, "havrel_owned"};
    if (kind != "lightroom") return {false, "not_a_lightroom_catalog"};
    AppState* app = state.app();
    // The plugin counts only when this very catalog is the open one. With another catalog open, or
    // no app, the check goes on to the running process.
    if (app && lr_is_connected(state)) {
        const bool open_here = app->lr_open_catalog.with(
            [&](const std::optional<std::string>& open) { return open && *open == name; });
        if (open_here) return {true, "lightroom_plugin"};
    }
    // Any probe result other than running is answered as closed.
    const bool lightroom_runs =
        probed_process(state, std::chrono::steady_clock::now()) ==
        Process::running;
    if (lightroom_runs) {
        // A catalog without a stored path cannot be read directly and gets the same reason as one
        // whose previews are not available.
        if (path && lrcat::direct_available(std::filesystem::path(*path)))
            return {true, "lrcat_direct"};
        return {false, "no_readable_previews"};
    }
    return {false, "lightroom_closed"};
}

} // namespace server
