// GET /health -> 200 {"appPath": text|null, "bioclipReady": bool, ..., "status": "ok",
// "version": "1.1.0", "webviewCrashes": {...}} (29 keys in ascending order).
#include "desktop/server/health.hpp"

#include "core/bioclip/engine.hpp"
#include "core/database/index_repair.hpp"
#include "core/gpu_adapters/gpu_adapters.hpp"
#include "core/inference/detector.hpp"
#include "desktop/diagnostics/webview_crashes.hpp"
#include "desktop/models/loaded_model.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace server {

namespace {

/// What the model slots and records hold, each read under its own short lock.
struct ModelFacts {
    bool detector_ready = false;
    std::optional<detector_load::DetectorLoadError> load_error;
    std::optional<ep_probe::DetectorEpRecord> ep_record;
    bool encoder_ready = false;
    bool fp_gate = false;
    std::uint64_t fp_rejected = 0;
    bool plant_gate = false;
    std::uint64_t plant_rejected = 0;
    std::optional<LoadedModel> detector;
    std::optional<LoadedModel> encoder;
    bool reloading = false;
};

ModelFacts model_facts(AppState& app) {
    ModelFacts facts;
    facts.detector_ready = app.detector.get() != nullptr;
    // A kept failure no longer counts once a later pass loaded the detector.
    if (!facts.detector_ready) facts.load_error = app.detector_load_error.get();
    facts.ep_record = app.detector_ep_record.get();
    if (const auto engine = app.encoder.get()) {
        facts.encoder_ready = true;
        facts.fp_gate = engine->has_animal_gate();
        facts.fp_rejected = engine->fp_rejected();
        facts.plant_gate = engine->has_plant_gate();
        facts.plant_rejected = engine->plant_rejected();
    }
    facts.detector = app.detector_model.get();
    facts.encoder = app.encoder_model.get();
    const std::uint64_t published = app.models_generation.current();
    facts.reloading = published > std::min(app.detector_models_generation.load(),
                                           app.species_models_generation.load());
    return facts;
}

nlohmann::json record_json(const std::optional<LoadedModel>& model) {
    return model ? nlohmann::json(to_json(*model)) : nlohmann::json();
}

nlohmann::json version_json(const std::optional<LoadedModel>& model) {
    return model && model->version ? nlohmann::json(*model->version) : nlohmann::json();
}

struct TaxonomyFacts {
    bool open = false;
    bool range_maps = false;
    std::optional<std::string> geo_refused;
};

TaxonomyFacts taxonomy_facts(AppState& app) {
    std::lock_guard lock(app.taxonomy_mutex);
    if (!app.taxonomy) return {};
    return {true, app.taxonomy->has_geo(), app.taxonomy->geo_refused()};
}

} // namespace

nlohmann::json handle_health(const ServerState& state) {
    const ServerOptions& options = state.options();
    AppState* app = state.app();
    const ModelFacts models = app != nullptr ? model_facts(*app) : ModelFacts{};
    const TaxonomyFacts taxonomy = app != nullptr ? taxonomy_facts(*app) : TaxonomyFacts{};
    const auto adapter = gpu_adapters::cached_best_adapter();
    // nlohmann::json keeps object keys sorted, which is the order the page expects.
    nlohmann::json health = {
        {"status", "ok"},
        {"version", options.version},
        {"buildCommit", options.build_commit},
        {"edition", "direct"},
        {"channel", options.channel},
        {"platform", "linux"},
        {"appPath", options.app_path ? nlohmann::json(*options.app_path) : nlohmann::json()},
        {"modelReady", models.detector_ready},
        {"bioclipReady", models.encoder_ready},
        {"detectorLoadError",
         models.load_error ? nlohmann::json(to_json(*models.load_error)) : nlohmann::json()},
        {"detectorEp",
         models.ep_record ? nlohmann::json(to_json(*models.ep_record)) : nlohmann::json()},
        {"detectorGpuDisabled", models.ep_record && models.ep_record->ep == "cpu"},
        {"detectorRuntime", nlohmann::json(to_json(inference::detector_runtime_stats()))},
        {"detector", record_json(models.detector)},
        {"speciesId", record_json(models.encoder)},
        {"rtdetrVersion", version_json(models.detector)},
        {"bioclipVersion", version_json(models.encoder)},
        {"fpGateLoaded", models.fp_gate},
        {"fpGateRejected", models.fp_rejected},
        {"plantGateLoaded", models.plant_gate},
        {"plantGateRejected", models.plant_rejected},
        {"modelsReloading", models.reloading},
        {"gpuAccelDegraded", app != nullptr && app->gpu_accel_degraded.load()},
        {"gpuAdapter",
         adapter ? nlohmann::json(gpu_adapters::to_json(*adapter)) : nlohmann::json()},
        {"taxonomyReady", taxonomy.open},
        {"rangeMapsReady", taxonomy.range_maps},
        {"geoRefused",
         taxonomy.geo_refused ? nlohmann::json(*taxonomy.geo_refused) : nlohmann::json()},
        {"dbFatal", db::DB_FATAL.load()},
        {"webviewCrashes", webview_crash_stats()},
    };
    return health;
}

Result<Response> get_health(ServerState& state, const Request&) {
    return Response::json(
        200, handle_health(state).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace server
