// GET /health -> 200 {"appPath": text|null, "bioclipReady": bool, ..., "status": "ok",
// "version": "1.1.0", "webviewCrashes": {...}} (31 keys in ascending order).
#include "desktop/server/health.hpp"

#include "core/bioclip/engine.hpp"
#include "core/database/index_repair.hpp"
#include "core/gpu_adapters/gpu_adapters.hpp"
#include "core/inference/detector.hpp"
#include "desktop/diagnostics/webview_crashes.hpp"
#include "desktop/models/loaded_model.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/taxonomy/species_list_open.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

namespace server {

namespace {

/// What the model slots and records hold, each read under its own short lock.
struct ModelFacts {
    bool detector_ready = false;
    std::optional<detector_load::DetectorLoadError> load_error;
    std::optional<detector_load::DetectorLoadError> species_load_error;
    std::optional<ep_probe::DetectorEpRecord> ep_record;
    bool encoder_ready = false;
    bool fp_gate = false;
    std::uint64_t fp_rejected = 0;
    bool plant_gate = false;
    std::uint64_t plant_rejected = 0;
    std::optional<LoadedModel> detector;
    std::optional<LoadedModel> encoder;
    bool reloading = false;
    bool operator==(const ModelFacts&) const = default;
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
    } else {
        facts.species_load_error = app.species_load_error.get();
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
    bool operator==(const TaxonomyFacts&) const = default;
};

TaxonomyFacts taxonomy_facts(AppState& app) {
    std::lock_guard lock(app.taxonomy_mutex);
    if (!app.taxonomy) return {};
    return {true, app.taxonomy->has_geo(), app.taxonomy->geo_refused()};
}

/// Everything the health object is made of besides the fixed options: equal facts give the
/// same object.
struct HealthFacts {
    ModelFacts models;
    TaxonomyFacts taxonomy;
    std::optional<gpu_adapters::GpuAdapterInfo> adapter;
    inference::DetectorRuntimeStats runtime;
    bool gpu_accel_degraded = false;
    bool db_fatal = false;
    bool operator==(const HealthFacts&) const = default;
};

HealthFacts health_facts(const ServerState& state) {
    AppState* app = state.app();
    HealthFacts facts;
    if (app != nullptr) {
        facts.models = model_facts(*app);
        facts.taxonomy = taxonomy_facts(*app);
        facts.gpu_accel_degraded = app->gpu_accel_degraded.load();
    }
    facts.adapter = gpu_adapters::cached_best_adapter();
    facts.runtime = inference::detector_runtime_stats();
    facts.db_fatal = db::DB_FATAL.load();
    return facts;
}

nlohmann::json health_object(const ServerOptions& options, const HealthFacts& facts) {
    const ModelFacts& models = facts.models;
    const TaxonomyFacts& taxonomy = facts.taxonomy;
    const auto& adapter = facts.adapter;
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
        {"speciesLoadError", models.species_load_error
                                 ? nlohmann::json(to_json(*models.species_load_error))
                                 : nlohmann::json()},
        {"detectorEp",
         models.ep_record ? nlohmann::json(to_json(*models.ep_record)) : nlohmann::json()},
        {"detectorGpuDisabled", models.ep_record && models.ep_record->ep == "cpu"},
        {"detectorRuntime", nlohmann::json(to_json(facts.runtime))},
        {"detector", record_json(models.detector)},
        {"speciesId", record_json(models.encoder)},
        {"rtdetrVersion", version_json(models.detector)},
        {"bioclipVersion", version_json(models.encoder)},
        {"fpGateLoaded", models.fp_gate},
        {"fpGateRejected", models.fp_rejected},
        {"plantGateLoaded", models.plant_gate},
        {"plantGateRejected", models.plant_rejected},
        {"modelsReloading", models.reloading},
        {"gpuAccelDegraded", facts.gpu_accel_degraded},
        {"gpuAdapter",
         adapter ? nlohmann::json(gpu_adapters::to_json(*adapter)) : nlohmann::json()},
        {"taxonomyReady", taxonomy.open},
        // Where the page tells the user to put a species list.
        {"taxonomyFolder", species_list_folder_as_typed()},
        {"rangeMapsReady", taxonomy.range_maps},
        {"geoRefused",
         taxonomy.geo_refused ? nlohmann::json(*taxonomy.geo_refused) : nlohmann::json()},
        {"dbFatal", facts.db_fatal},
        {"webviewCrashes", webview_crash_stats()},
    };
    return health;
}

/// The last body written and what it was written from. The options are compared by value, so
/// that states of one process (the tests make many) never share a stale body.
struct WrittenHealth {
    std::mutex mutex;
    std::optional<HealthFacts> facts;
    ServerOptions options;
    std::shared_ptr<const std::string> body;
};

bool same_options(const ServerOptions& a, const ServerOptions& b) {
    return a.version == b.version && a.build_commit == b.build_commit &&
           a.channel == b.channel && a.app_path == b.app_path;
}

} // namespace

nlohmann::json handle_health(const ServerState& state) {
    return health_object(state.options(), health_facts(state));
}

std::shared_ptr<const std::string> health_body(const ServerState& state) {
    static WrittenHealth written;
    HealthFacts facts = health_facts(state);
    const ServerOptions& options = state.options();
    {
        std::lock_guard lock(written.mutex);
        if (written.facts == facts && same_options(written.options, options)) return written.body;
    }
    // Written outside the lock: two requests that see a change at once both write it.
    auto body = std::make_shared<const std::string>(health_object(options, facts).dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace));
    std::lock_guard lock(written.mutex);
    written.facts = std::move(facts);
    written.options.version = options.version;
    written.options.build_commit = options.build_commit;
    written.options.channel = options.channel;
    written.options.app_path = options.app_path;
    written.body = body;
    return body;
}

Result<Response> get_health(ServerState& state, const Request&) {
    return Response::json(200, *health_body(state));
}

} // namespace server
