// A full server state over a fresh migrated database in a temporary folder, for benchmarks;
// the folder is removed with the bed.
#pragma once

#include "core/database/database_migrations.hpp"
#include "core/db/database_handles.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bench_bed {

struct StateBed {
    std::filesystem::path dir;
    std::optional<server::CreatedState> created;

    /// Builds the state under a folder named after `name`; `fill` runs on the database first.
    /// False when the database cannot be opened, migrated or filled.
    bool start(const std::string& name, const std::vector<std::string>& fill = {},
               std::optional<taxonomy::TaxonomyDb> taxonomy = std::nullopt) {
        dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        auto database = db::Database::open(dir / "wrenlo.duckdb");
        if (!database) return false;
        auto conn = db::Connection::connect(*database);
        if (!conn || !database_migrations::run_migrations(*conn)) return false;
        for (const auto& sql : fill)
            if (!conn->execute(sql)) return false;
        auto handles = db::build_database_handles(std::move(*conn));
        if (!handles) return false;
        server::ServerOptions options;
        options.app_support_dir = dir / "app-support";
        server::CreateArgs args{std::move(*handles),
                                std::move(taxonomy),
                                dir / "thumbnails",
                                std::move(options),
                                {},
                                {}};
        args.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        created.emplace(server::ServerState::create(std::move(args)));
        return true;
    }
    ~StateBed() {
        created.reset();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    server::ServerState& state() { return created->state; }
    server::AppState& app() { return *created->state.app(); }
};

} // namespace bench_bed
