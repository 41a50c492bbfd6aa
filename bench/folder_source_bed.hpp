// The bed of the folder-source benches: a migrated store holding the folder source "Photos"
// under a server state, and the figures they read back.
#pragma once

#include "core/database/database_migrations.hpp"
#include "core/db/database_handles.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

namespace bench_bed {

/// A migrated store at home/wrenlo.duckdb with the folder source "Photos" at `root` and the
/// start-up's one-off back-fill marked done (`fill` then runs on it), under a server state whose
/// thumbnails live in home/thumbnails. Aborts on failure.
inline server::CreatedState
folder_source_state(const std::filesystem::path& home, const std::filesystem::path& root,
                    const std::function<void(db::Connection&)>& fill = {}) {
    auto database = db::Database::open(home / "wrenlo.duckdb");
    if (!database) std::abort();
    auto conn = db::Connection::connect(*database);
    if (!conn || !database_migrations::run_migrations(*conn)) std::abort();
    if (!conn->execute("INSERT INTO catalogs (name, path, kind) VALUES ('Photos', ?, 'folder')",
                       {root.string()}) ||
        !database_migrations::set_setting(*conn, "thumb_versions_backfilled", "1"))
        std::abort();
    if (fill) fill(*conn);
    auto handles = db::build_database_handles(std::move(*conn));
    if (!handles) std::abort();
    server::CreateArgs args{std::move(*handles), std::nullopt, home / "thumbnails", {}, {}, {}};
    return server::ServerState::create(std::move(args));
}

/// The middle value (the upper of the two middle ones of an even count); 0 for none.
inline double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

/// The integer in the first cell of `sql`, read on the writer; -1 when there is none.
inline std::int64_t writer_count(server::AppState& app, const char* sql) {
    auto writer = app.db.writer.lock();
    auto rows = writer->execute(sql);
    return rows && rows->row_count() > 0 ? rows->get_int64(0, 0).value_or(-1) : -1;
}

} // namespace bench_bed
