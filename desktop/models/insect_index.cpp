// Insect index installation while the program runs: the shard is downloaded into the models
// folder, the engine reloads its index set, and the held-back boxes are released.
#include "desktop/models/insect_index.hpp"

#include "core/applog/applog.hpp"
#include "core/bioclip/engine.hpp"
#include "core/config/config.hpp"
#include "desktop/models/apply_pending_models.hpp"
#include "desktop/models/download.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/models/bioclip_backlog.hpp"
#include "desktop/models/insect_catchup.hpp"

#include <fmt/core.h>

#include <chrono>
#include <thread>

namespace server {

namespace {

InsectInstallError insect_failure(InsectInstallError::Kind kind, Error cause = {}) {
    InsectInstallError error;
    error.kind = kind;
    error.cause = std::move(cause);
    return error;
}

// Clears the ensure flag however the run ends.
struct InsectRunRelease {
    ~InsectRunRelease() { insect_install_running.store(false); }
};

} // namespace

std::string InsectInstallError::text() const {
    switch (kind) {
    case Kind::BioclipNotLoaded: return "bioclip_not_loaded";
    case Kind::Download: return cause.message;
    case Kind::Reload: return "reload: " + cause.message;
    case Kind::FragmentNotVisible:
        return fmt::format("fragment_not_visible (indexDir={}, installedTo={})", index_dir.string(),
                           installed_to.string());
    }
    return cause.message;
}

std::expected<InsectInstalled, InsectInstallError> install_insect_index(const ServerState& state) {
    using Kind = InsectInstallError::Kind;
    AppState* app = state.app();
    if (!app) return std::unexpected(insect_failure(Kind::BioclipNotLoaded));
    const auto source = app->loaded_index_source.get();
    if (!source) return std::unexpected(insect_failure(Kind::BioclipNotLoaded));
    const std::filesystem::path index_dir = source->first;

    if (auto downloaded = run_download_id("index-insect"); !downloaded)
        return std::unexpected(insect_failure(Kind::Download, downloaded.error()));
    apply_pending_models(state);

    const std::shared_ptr<bioclip::BioclipEngine> engine = app->encoder.get();
    if (!engine) return std::unexpected(insect_failure(Kind::BioclipNotLoaded));
    Result<std::pair<std::size_t, bool>> reloaded = fail(Errc::internal, "reload task failed");
    try {
        reloaded = engine->reload_index(index_dir);
    } catch (const std::exception& e) {
        reloaded = fail(Errc::internal, e.what());
    }
    if (!reloaded) return std::unexpected(insect_failure(Kind::Reload, reloaded.error()));
    if (!reloaded->second) {
        InsectInstallError error = insect_failure(Kind::FragmentNotVisible);
        error.index_dir = index_dir;
        error.installed_to = config::models_cache_dir();
        return std::unexpected(std::move(error));
    }
    const InsectInstalled done{reloaded->first, free_gated_and_track(state).value_or(0)};
    applog::durable(fmt::format("[insectes] fragment installe: {} fragment(s), {} zone(s) "
                                "liberee(s)",
                                done.shards, done.freed));
    resume_bioclip_backlog(state);
    return done;
}

void ensure_insect_index(const ServerState& state, std::string_view reason) {
    if (insect_install_running.exchange(true)) return;
    InsectRunRelease release;
    AppState* app = state.app();
    if (!app) return;
    std::shared_ptr<bioclip::BioclipEngine> engine;
    while (!(engine = app->encoder.get()))
        std::this_thread::sleep_for(std::chrono::seconds(2));
    if (engine->insect_index_present()) return;
    engine.reset();
    auto installed = install_insect_index(state);
    if (installed)
        applog::durable(fmt::format("[insectes] {}: {} fragment(s), {} zone(s) liberee(s)", reason,
                                    installed->shards, installed->freed));
    else
        applog::durable(fmt::format("[insectes] {} echoue: {}", reason, installed.error().text()));
}

} // namespace server
