// A full server state over a fresh migrated database in a temporary folder, for benchmarks,
// optionally with a taxonomy and served over loopback HTTP; the folder is removed with the bed.
#pragma once

#include "core/database/database.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/database_handles.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/local_auth.hpp"
#include "desktop/server/serve.hpp"
#include "desktop/server/server_state.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bench_bed {

struct StateBed {
    std::filesystem::path dir;
    std::optional<server::CreatedState> created;
    std::unique_ptr<server::HttpServer> server;
    std::string token;
    std::uint16_t port = 0;

    /// Makes the bed's empty folder, named after `name`, and points the log into it; a caller
    /// that lays files into the folder calls it before `start_in_folder`.
    const std::filesystem::path& open_folder(const std::string& name) {
        dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        return dir;
    }

    /// Builds the state in a new folder named after `name`; `fill` runs on the database first.
    /// False when the database cannot be opened, migrated or filled.
    bool start(const std::string& name, const std::vector<std::string>& fill = {}) {
        open_folder(name);
        return start_in_folder(fill);
    }

    /// The same in the folder `open_folder` made, with the taxonomy given.
    bool start_in_folder(const std::vector<std::string>& fill,
                         std::optional<taxonomy::TaxonomyDb> taxonomy = std::nullopt) {
        // Opened as the program opens it (its engine settings and migrations).
        auto conn = database::open(dir / "wrenlo.duckdb");
        if (!conn) return false;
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
        token = server::token(dir / "app-support");
        return true;
    }

    /// Serves the state on a loopback port of the system's choosing, without background work.
    bool serve() {
        server::ServeConfig config;
        config.port = 0;
        config.background_work = false;
        auto started = server::start_server(created->state, config);
        if (!started) return false;
        server = std::move(*started);
        port = server->port();
        return true;
    }

    ~StateBed() {
        if (server) server->stop();
        created.reset();
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    server::ServerState& state() { return created->state; }
    server::AppState& app() { return *created->state.app(); }
};

} // namespace bench_bed
