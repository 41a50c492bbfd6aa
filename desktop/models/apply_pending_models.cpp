// Hot placement of parked model files, through the species engine when it holds the index.
#include "desktop/models/apply_pending_models.hpp"

#include "core/applog/applog.hpp"
#include "core/bioclip/engine.hpp"
#include "core/bioclip/species_index.hpp"
#include "core/config/config.hpp"
#include "core/download/pending.hpp"
#include "desktop/server/app_state.hpp"

#include <fmt/format.h>

#include <exception>

namespace server {
namespace {

// Checks the parked files first, then places them by one of two routes. apply_pending_models
// gathers the folder, the parked list, the engine and its index source, and place_parked picks the
// route from them. A refused check or a failed replacement comes back as a Result and a standard
// exception is caught, so each ends as one log line.
constexpr auto INDEX_RELEASE_WAIT = std::chrono::seconds(10);

Result<void> place_parked(const std::vector<std::filesystem::path>& parked,
                          const std::shared_ptr<bioclip::BioclipEngine>& engine,
                          const std::optional<std::pair<std::filesystem::path, bool>>& source,
                          const std::filesystem::path& folder) {
    // An index file that does not open keeps everything parked until the next launch.
    if (auto checked = bioclip::check_parked_indexes(parked); !checked)
        return std::unexpected(checked.error());
    // Both are needed: an engine with no recorded index source takes the direct route below. On
    // this route the wait is passed in milliseconds, so 10 seconds become 10000.
    if (engine && source) {
        auto replaced = engine->replace_index_files(
            source->first,
            std::chrono::duration_cast<std::chrono::milliseconds>(INDEX_RELEASE_WAIT), folder);
        if (!replaced) return std::unexpected(replaced.error());
        return {};
    }
    download::apply_pending(folder);
    return {};
}

} // namespace

void apply_pending_models(const ServerState& state) {
    const auto folder = config::models_cache_dir();
    const auto parked = download::pending_in(folder);
    if (parked.empty()) return;
    std::shared_ptr<bioclip::BioclipEngine> engine;
    std::optional<std::pair<std::filesystem::path, bool>> source;
    if (AppState* app = state.app()) {
        // The local shared_ptr keeps this engine alive until placement ends, even if the
        // application's slot receives another one meanwhile.
        engine = app->encoder.get();
        source = app->loaded_index_source.get();
    }
    try {
        if (auto placed = place_parked(parked, engine, source, folder); !placed)
            applog::durable(
                fmt::format("[models] pose à chaud impossible : {}", placed.error().message));
    } catch (const std::exception& e) {
        applog::durable(fmt::format("[models] pose à chaud interrompue : {}", e.what()));
    }
}

} // namespace server
