// The open Lightroom catalog as reported by the plug-in.
#include "desktop/lightroom/open_catalog_note.hpp"

#include "core/applog/applog.hpp"
#include "core/database/database_migrations.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/lightroom/lrcat_paths.hpp"

#include <fmt/format.h>

#include <mutex>

namespace server {
namespace {

/// Whether the row `name` already points at another catalog file that still exists: the two
/// catalogs would then share the photos stored under one name.
bool catalog_row_moves_between_files(db::Connection& conn, std::string_view name,
                                     const std::string& new_path) {
    auto rows = conn.execute("SELECT path FROM catalogs WHERE name = ?", {std::string(name)});
    if (!rows || rows->row_count() == 0) return false;
    std::optional<std::string> old_path = rows->get_text(0, 0);
    if (!old_path || old_path->empty()) return false;
    return catalogue_lrcat_valide(*old_path) && !same_catalog_file(*old_path, new_path);
}

/// The name of the Lightroom row that holds `path` (same file), if any.
std::optional<std::string> lightroom_row_of_path(db::Connection& conn, const std::string& path) {
    auto rows = conn.query("SELECT name, path FROM catalogs WHERE kind = 'lightroom' AND path IS "
                           "NOT NULL ORDER BY name");
    if (!rows) return std::nullopt;
    for (std::size_t i = 0; i < rows->row_count(); ++i) {
        auto row_path = rows->get_text(i, 1);
        if (row_path && same_catalog_file(*row_path, path)) return rows->get_text(i, 0);
    }
    return std::nullopt;
}

/// The kind of the row `name`; absent when there is none.
std::optional<std::string> kind_of_row(db::Connection& conn, std::string_view name) {
    auto rows = conn.execute("SELECT coalesce(kind, 'lightroom') FROM catalogs WHERE name = ?",
                             {std::string(name)});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    return rows->get_text(0, 0).value_or("lightroom");
}

// A row of another kind under the catalog's name (a folder source) is never repointed: the
// catalog is found by kind and path, or gets a row of its own under a free name.
void upsert_open_catalog(const ServerState& state, std::string_view name,
                         const std::optional<std::string>& path) {
    AppState* app = state.app();
    auto writer = app->db.writer.lock();
    db::Connection& conn = *writer;
    const auto kind = kind_of_row(conn, name);
    if (kind && *kind != "lightroom") {
        // Without a path the catalog cannot be told apart from the other source.
        if (!path) return;
        if (auto known = lightroom_row_of_path(conn, *path)) {
            (void)conn.execute("UPDATE catalogs SET last_seen = now() WHERE name = ?", {*known});
            return;
        }
        (void)conn.execute("INSERT INTO catalogs (name, path, kind, last_seen) VALUES (?, ?, "
                           "'lightroom', now())",
                           {dedupe_catalog_name(conn, name), *path});
        return;
    }
    if (path && catalog_row_moves_between_files(conn, name, *path)) {
        const std::string key = fmt::format("lr_catalog_name_clash_v1:{}", name);
        if (database_migrations::get_setting(conn, key, "") != "1" &&
            database_migrations::set_setting(conn, key, "1"))
            applog::durable(fmt::format(
                "Lightroom catalog name clash: {} now names another existing catalog file {}",
                applog::escape_control(name), applog::escape_control(*path)));
    }
    (void)conn.execute(
        "INSERT INTO catalogs (name, path, kind, last_seen) VALUES (?, ?, 'lightroom', now()) "
        "ON CONFLICT (name) DO UPDATE SET path = coalesce(excluded.path, catalogs.path), "
        "last_seen = now()",
        {std::string(name), db::Param(path)});
}

/// Whether `path` differs from the last refused path; the heartbeat repeats the same path every
/// few seconds and one line per refused path is enough.
bool refused_path_is_new(std::string_view path) {
    static std::mutex mutex;
    static std::string last;
    std::lock_guard lock(mutex);
    if (last == path) return false;
    last = std::string(path);
    return true;
}

} // namespace

bool note_open_catalog(const ServerState& state, std::string_view name,
                       std::optional<std::string_view> path) {
    if (name.empty() || name == "unknown") return false;
    AppState* app = state.app();
    if (!app) return false;
    if (path && path->empty()) path.reset();
    std::optional<std::string> accepted;
    if (path) {
        if (catalogue_lrcat_valide(*path))
            accepted = std::string(*path);
        else if (refused_path_is_new(*path))
            applog::durable(fmt::format("open catalog path refused: {} (catalog {})",
                                        applog::escape_control(*path),
                                        applog::escape_control(name)));
    }
    bool changed = false;
    app->lr_open_catalog.with([&](std::optional<std::string>& open_name) {
        app->lr_catalog_path.with([&](std::optional<std::string>& open_path) {
            changed = open_name != name || (accepted && open_path != accepted);
            open_name = std::string(name);
            if (accepted) open_path = accepted;
        });
    });
    if (changed) upsert_open_catalog(state, name, accepted);
    return true;
}

std::string dedupe_catalog_name(db::Connection& conn, std::string_view name) {
    auto taken = [&conn](const std::string& candidate) {
        auto rows = conn.execute("SELECT 1 FROM catalogs WHERE name = ?", {candidate});
        return rows && rows->row_count() > 0;
    };
    std::string candidate(name);
    for (std::uint64_t n = 2; taken(candidate); ++n) candidate = fmt::format("{} ({})", name, n);
    return candidate;
}

} // namespace server
