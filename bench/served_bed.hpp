// A bench's running server: the stand-in models in a temporary folder, a migrated store under a
// server state with those models, and that state's server on a free port without background work.
#pragma once

#include "bench/tiny_model_bed.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/local_auth.hpp"
#include "desktop/server/serve.hpp"
#include "desktop/server/server_state.hpp"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace bench_bed {

struct ServedBed {
    std::filesystem::path dir;
    TinyModels models;
    std::optional<server::CreatedState> created;
    std::unique_ptr<server::HttpServer> server;
    std::uint16_t port = 0;
    std::string token; ///< the local token the server asks for
    std::string error; ///< what failed; empty when the server runs

    /// The bed in <temp>/<name>-<pid>, its species index of `index_rows` rows; `fill` seeds the
    /// store before the state opens it.
    ServedBed(std::string_view name, std::size_t index_rows,
              const std::function<void(db::Connection&)>& fill = {}) {
        dir = std::filesystem::temp_directory_path() /
              (std::string(name) + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        models = make_tiny_models(dir, index_rows);
        if (!models.error.empty()) {
            error = models.error;
            return;
        }
        created.emplace(make_bench_state(dir, fill));
        install_tiny_models(app(), models);
        token = server::token(dir / "app-support");
        server::ServeConfig config;
        config.port = 0;
        config.background_work = false;
        auto started = server::start_server(created->state, config);
        if (!started) {
            error = started.error().message;
            return;
        }
        server = std::move(*started);
        port = server->port();
    }
    ~ServedBed() {
        if (server) server->stop();
        created.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    ServedBed(const ServedBed&) = delete;
    ServedBed& operator=(const ServedBed&) = delete;

    server::AppState& app() { return *created->state.app(); }
};

} // namespace bench_bed
