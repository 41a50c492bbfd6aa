// The species-engine loader: waits for an encoder and an index, guards the accelerated encoder
// build against crashes (a latch keeps later launches on the CPU), builds the engine, attaches the
// optional gates, breeds and advanced focus, publishes everything, starts the work that waited for
// a species engine, and runs again after every change of the model files.
#include "core/animal_gate/animal_gate.hpp"
#include "core/applog/applog.hpp"
#include "core/bioclip/encoder_ep.hpp"
#include "core/bioclip/engine.hpp"
#include "core/bioclip/species_index.hpp"
#include "core/breed/classifier.hpp"
#include "core/common/text.hpp"
#include "core/config/config.hpp"
#include "core/download/manifest.hpp"
#include "core/focus_advanced/focus_advanced.hpp"
#include "core/inference/accelerator.hpp"
#include "core/insect_gate/insect_gate.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/regular_file.hpp"
#include "desktop/models/manifest_fetch.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/models/model_load_tasks.hpp"
#include "desktop/models/model_slots.hpp"
#include "desktop/batch/scan_workers.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace server {

namespace {

using detector_load::DetectorLoadError;

// run_species_engine_loader repeats species_pass, blocking between passes until the model files
// change. A pass reads the settings once, locates the files, lets species_accel_guard decide
// between accelerator and CPU, then tries the folders in order until one engine builds. That
// engine is completed by attach_optional_models while still private to the pass, and
// publish_species_engine then puts it in the AppState slots. What must outlive the process, such
// as the record of a crash, is kept as small marker files in the data folder.
constexpr const char* SPECIES_DIRECTML_TAG = "1.15.4";
// Its path goes to the engine build only when acceleration is armed. If the file is still there
// when the guard next runs, the guard takes it as the trace of a load that crashed.
constexpr const char* CRASH_SENTINEL = "bioclip-accel.attempt";
// While this file exists the encoder stays on the CPU. The guard removes it only when the tag in
// PROBE_TAG differs from SPECIES_DIRECTML_TAG.
constexpr const char* ACCEL_LATCH = "bioclip-accel-disabled.lock";
// Holds the tag the guard last ran with; a missing file reads as empty and so counts as a change.
constexpr const char* PROBE_TAG = "bioclip-accel-probe.tag";
// Marks that the CPU notice was already given, so later passes and launches do not start it again.
constexpr const char* NOTICE_SEEN = "bioclip-accel-notice.seen";

// A lookup error counts as absent. A directory counts as present, since only existence is tested.
bool species_file_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Removing a file that is not there is no error, and a failed removal is ignored, so callers need
// no check beforehand.
void species_remove(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// A missing or unreadable file gives an empty text, the same as an empty file.
std::string species_read_text(const std::filesystem::path& path) {
    return platform::read_regular_file(path).value_or("");
}

// The order is the priority: a list in the data folder wins over one in the resource folder, then
// the resources root, then the development copy. Only existence is tested, so a damaged file in an
// earlier place still hides a good one further on.
std::optional<std::filesystem::path> species_catalog(const ModelLoaderEnv& env) {
    std::vector<std::filesystem::path> candidates{env.data_dir / "taxonomy.duckdb"};
    if (env.resource_dir) candidates.push_back(*env.resource_dir / "taxonomy.duckdb");
    // The folder the page names for a species list placed by hand.
    candidates.push_back(config::resources_root() / "taxonomy.duckdb");
    if (env.dev_catalog) candidates.push_back(*env.dev_catalog);
    for (const auto& path : candidates)
        if (species_file_exists(path)) return path;
    return std::nullopt;
}

// The order of the names decides: when a folder holds several encoders, the one listed first is
// taken.
std::optional<std::filesystem::path> folder_encoder(const std::filesystem::path& folder,
                                                    const std::vector<std::string>& names) {
    for (const auto& name : names)
        if (species_file_exists(folder / name)) return folder / name;
    return std::nullopt;
}

// The two halves may lie in different folders: an index in the first and an encoder in the second
// give true. This matches species_pass, which borrows the missing half from another folder.
bool species_models_present(const std::vector<std::filesystem::path>& folders,
                            const std::vector<std::string>& names) {
    bool index = false;
    bool encoder = false;
    for (const auto& folder : folders) {
        index = index || bioclip::index_source(folder).has_value();
        encoder = encoder || folder_encoder(folder, names).has_value();
    }
    return index && encoder;
}

/// Every place a species pass looks for its encoder, index and catalog.
std::vector<std::filesystem::path> species_files(const ModelLoaderEnv& env) {
    // Pairs each folder with each name, whether or not the file exists, so that a file arriving
    // later is covered too. Two folders, 3 encoder names and 2 index names give 10 paths, plus the
    // catalog if one is found.
    std::vector<std::filesystem::path> out;
    auto names = candidate_filenames(download::Role::Encoder);
    for (auto& name : candidate_filenames(download::Role::Index)) names.push_back(std::move(name));
    for (const auto& folder : model_folders(env))
        for (const auto& name : names) out.push_back(folder / name);
    if (auto catalog = species_catalog(env)) out.push_back(std::move(*catalog));
    return out;
}

/// The version tag, the crash latch and the flags of one pass; true when the encoder must stay
/// on the CPU.
bool species_accel_guard(AppState& app, const ModelLoaderEnv& env, bool request) {
    const auto dir = env.data_dir;
    const std::string tag{common::trim_ascii(species_read_text(dir / PROBE_TAG))};
    // This comes before the crash check so that a sentinel left beside an old latch is gone by
    // then and cannot latch the new build again. A sentinel without a latch is not removed here
    // and still leads to a latch below.
    if (tag != SPECIES_DIRECTML_TAG) {
        if (species_file_exists(dir / ACCEL_LATCH)) {
            species_remove(dir / ACCEL_LATCH);
            species_remove(dir / CRASH_SENTINEL);
            stderr_line(fmt::format(
                "[wrenlo] bundled DirectML changed ({} -> {}) → clearing the GPU-accel latch for "
                "one retry",
                tag.empty() ? "none" : tag, SPECIES_DIRECTML_TAG));
        }
        // Done for any tag change, with or without a latch. The new tag is written last, so a pass
        // cut short before that finds the old tag and repeats the clearing.
        species_remove(bioclip::encoder_ep_record_path(dir));
        (void)platform::write_file_atomic(dir / PROBE_TAG, SPECIES_DIRECTML_TAG);
    }
    // The latch is written before the sentinel is removed. If the process stops between the two
    // steps, the latch is already on disk and the CPU choice holds.
    if (species_file_exists(dir / CRASH_SENTINEL) && !species_file_exists(dir / ACCEL_LATCH)) {
        (void)platform::write_file_atomic(
            dir / ACCEL_LATCH,
            "BioCLIP DirectML load crashed a prior launch; encoder pinned to the CPU EP.\n");
        species_remove(dir / CRASH_SENTINEL);
        stderr_line("[wrenlo] detected a prior BioCLIP DirectML crash → disabling GPU for the "
                    "BioCLIP encoder (CPU fallback)");
    }
    // Read back from disk after both steps above, so it covers a latch from an earlier launch as
    // well as one written just now. The degraded flag follows the latch alone: acceleration
    // switched off in the settings does not set it.
    const bool disable = species_file_exists(dir / ACCEL_LATCH);
    app.gpu_accel_degraded.store(disable);
    // Used here only for the log line; species_pass derives the same value from the returned flag.
    // A request with a latch present gives false.
    const bool arm = request && !disable;
    applog::durable(fmt::format("bioclip accel guard: use_coreml={} disable_gpu_accel={} "
                                "arm_sentinel={}",
                                request, disable, arm));
    if (disable) {
        stderr_line("[wrenlo] BioCLIP encoder on CPU EP (DirectML disabled) — GPU acceleration "
                    "degraded");
        // The marker is written before the notice starts, and even when no notice callback is set.
        if (!species_file_exists(dir / NOTICE_SEEN)) {
            (void)platform::write_file_atomic(dir / NOTICE_SEEN, "1");
            if (env.start_cpu_notice) env.start_cpu_notice();
        }
    }
    return disable;
}

/// The advanced focus files: the ONNX names this platform installs first, then the others.
std::optional<std::filesystem::path> species_focus_file(const std::vector<std::filesystem::path>& folders,
                                                        download::Role role, const char* fallback) {
    // A function-local static, so the embedded manifest is built once and shared by the mask and
    // eye lookups.
    static const download::ModelManifest manifest = download::ModelManifest::embedded();
    if (const auto* spec = manifest.optional_backend_pick(role, false))
        if (auto path = first_model_file(folders, spec->install_as)) return path;
    return first_model_file(folders, fallback);
}

// Each model here is optional: a missing file is skipped, and a failed load is logged while the
// engine goes on without it. The gates and breeds are set on the engine itself, so this must run
// before the engine is published to other threads. The advanced focus engine goes into its own
// AppState slot instead.
void attach_optional_models(AppState& app, bioclip::BioclipEngine& engine,
                            const std::vector<std::filesystem::path>& folders, bool request) {
    if (auto path = first_model_file(folders, "d4a1f8.onnx")) {
        if (auto gate = insect_gate::InsectGate::load(*path); !gate) {
            stderr_line(fmt::format("[wrenlo] portillon insecte indisponible: {}", gate.error().message));
        } else {
            engine.set_insect_gate(*gate);
            stderr_line(fmt::format("[wrenlo] portillon insecte charge (arme: {})",
                                    engine.insect_gate_armed()));
        }
    }
    if (auto path = first_model_file(folders, "9c4e27.onnx")) {
        if (auto gate = animal_gate::AnimalGate::load(*path); !gate) {
            stderr_line(fmt::format("[wrenlo] portillon faux-positif indisponible: {}", gate.error().message));
        } else {
            engine.set_animal_gate(*gate);
            stderr_line("[wrenlo] portillon faux-positif charge (tau 0.99)");
        }
    }
    if (auto path = first_model_file(folders, "67ace5.onnx")) {
        if (auto breed = breed::BreedClassifier::load(*path); !breed) {
            stderr_line(fmt::format("[wrenlo] races indisponibles: {}", breed.error().message));
        } else {
            stderr_line(fmt::format("[wrenlo] races chargees ({} races)", (*breed)->labels().size()));
            engine.set_breed(*breed);
        }
    }
    const auto mask = species_focus_file(folders, download::Role::FocusMask, "6c4f0d.mlmodelc");
    const auto eye = species_focus_file(folders, download::Role::EyeDetector, "2e91a7.mlmodelc");
    const bool enabled = app.settings.with([](const ServerSettings& s) { return s.focus_advanced_enabled; });
    // The mask is required, the eye detector is not. With both files the engine loads even when
    // the setting is off; with the mask alone it loads only when the setting is on; with the eye
    // alone it never loads.
    if (mask && (eye || enabled)) {
        auto focus = focus_advanced::FocusAdvancedEngine::load(*mask, eye, request, scan_workers());
        if (!focus) {
            stderr_line(fmt::format("[wrenlo] focus avancé indisponible: {}", focus.error().message));
        } else {
            // The engine is moved into shared ownership because the slot shares it with its users.
            // The log line reads it before the pointer itself is moved away.
            auto shared = std::make_shared<focus_advanced::FocusAdvancedEngine>(std::move(*focus));
            stderr_line(fmt::format("[wrenlo] focus avancé chargé (œil: {})", shared->has_eye_detector()));
            app.focus_engine.set(std::move(shared));
        }
    }
}

void publish_species_engine(const ServerState& state, AppState& app, const ModelLoaderEnv& env,
                            std::shared_ptr<bioclip::BioclipEngine> engine, BioclipLoadPaths paths) {
    // The first of these names with a recorded accelerator becomes the label. What is kept is the
    // name, not the accelerator, and it stays empty when none has a record.
    std::optional<std::string> label;
    for (const char* candidate : {"BIOCLIP_ENCODER_DML", "BIOCLIP_ENCODER_CPU", "BIOCLIP_ENCODER"})
        if (inference::accelerator(candidate)) {
            label = candidate;
            break;
        }
    // Built before anything is published, because it reads the encoder path and the engine, both
    // of which are moved away below.
    LoadedModel record = LoadedModel::resolve(download::Role::Encoder, paths.encoder,
                                              engine->backend(), engine->model_version(), label);
    const std::size_t entries = engine->dex_numbers().size();
    stderr_line(fmt::format("[wrenlo] BioCLIP ready ({} dex entries, {} {} on {})", entries,
                            record.name, record.version.value_or("(no version)"), record.engine));
    fill_species_numbers(app, engine.get());
    app.encoder_model.set(std::move(record));
    // Clears what an earlier pass, or the wait in this one, had reported.
    app.species_load_error.set(std::nullopt);
    // Copies the index folder out of paths, so it must come before paths is moved on the next
    // line.
    app.loaded_index_source.set(std::make_pair(paths.index_folder, engine->insect_index_present()));
    app.bioclip_load_paths.set(std::move(paths));
    // The engine goes in last, so code that finds it in the slot also finds its record, paths and
    // index source already set.
    app.encoder.set(std::move(engine));

    // The backlog starts after every successful load, the restore once per process: exchange
    // returns the old value, so only the first caller sees false. Without a restore callback the
    // flag is left unset.
    if (env.start_backlog) env.start_backlog(state);
    if (env.start_restore && !INTERRUPTED_RESTORE_STARTED.exchange(true)) env.start_restore(state);
}

void species_pass(const ServerState& state, AppState& app, const ModelLoaderEnv& env,
                  const rt::Watch<std::uint64_t>::Receiver& changes) {
    // Read once per pass, so a change of the setting takes effect at the next pass.
    const bool request = app.settings.with([](const ServerSettings& s) { return s.coreml_enabled; });
    const auto names = candidate_filenames(download::Role::Encoder);
    const auto folders = model_folders(env);
    const auto catalog = species_catalog(env);
    for (const auto& folder : folders)
        stderr_line(fmt::format("[wrenlo] BioCLIP candidate: {} (encoder={}, index={}, catalog={})",
                                folder.string(), folder_encoder(folder, names).has_value(),
                                bioclip::index_source(folder).has_value(),
                                catalog ? catalog->string() : std::string("none")));
    if (!catalog)
        app.species_load_error.set(DetectorLoadError::stamped(
            "noSpeciesList", "no taxonomy.duckdb in the data folder or the resources folders"));
    // Waiting happens only when the catalog was found. Without one the pass goes straight on, each
    // folder is skipped in the loop below, and the noSpeciesList error stays in place.
    if (catalog && !species_models_present(folders, names)) {
        app.species_load_error.set(
            DetectorLoadError::stamped("notFound", "no species encoder and index in the model folders"));
        stderr_line("[wrenlo] BioCLIP models not present — waiting for download…");
        do {
            // Waiting for a file is no reload in progress: this loader has seen every change.
            app.species_models_generation.store(app.models_generation.current());
            env.sleep(std::chrono::seconds(2));
            // Checked after each sleep, so a closed channel ends the wait within about one
            // interval instead of leaving it polling forever.
            if (changes.closed()) return;
        } while (!species_models_present(folders, names));
        stderr_line("[wrenlo] BioCLIP models now present — loading");
    }

    const bool disable = species_accel_guard(app, env, request);
    const bool arm = request && !disable;
    // Left empty when the encoder is to run on the CPU, so such a load never arms the crash check.
    const std::optional<std::filesystem::path> sentinel =
        arm ? std::optional(env.data_dir / CRASH_SENTINEL) : std::nullopt;
    stderr_line("[wrenlo] bioclip dual-encoder: false");

    std::optional<std::string> failure;
    // The folder order is the priority, and each folder's own files are preferred. If the first
    // holds only an index and the second only an encoder, the first turn pairs the two and tries
    // them.
    for (const auto& folder : folders) {
        std::optional<std::filesystem::path> index = bioclip::index_source(folder);
        if (!index)
            for (const auto& other : folders)
                if ((index = bioclip::index_source(other))) break;
        std::optional<std::filesystem::path> encoder = folder_encoder(folder, names);
        if (!encoder)
            for (const auto& other : folders)
                if ((encoder = folder_encoder(other, names))) break;
        // A skipped folder is not a failed load, so failure stays empty and the error set earlier
        // is kept.
        if (!encoder || !index || !catalog) continue;
        stderr_line(fmt::format("[wrenlo] loading BioCLIP from {} (encoder={}, catalog={})",
                                folder.string(), encoder->string(), catalog->string()));
        // Starts as an error and is declared outside the try block so that the result can be
        // examined after it.
        Result<std::unique_ptr<bioclip::BioclipEngine>> built =
            fail(Errc::unavailable, "not built");
        try {
            built = bioclip::BioclipEngine::from_file(*encoder, *index, *catalog, request, disable,
                                                      sentinel, false);
        } catch (const std::exception& e) {
            stderr_line(fmt::format("[wrenlo] BioCLIP spawn error: {}", e.what()));
            // An exception is handled like an error result: note the reason and try the next
            // folder. Only the last reason is kept.
            failure = e.what();
            continue;
        }
        if (!built) {
            stderr_line(fmt::format("[wrenlo] BioCLIP load error: {}", built.error().message));
            failure = built.error().message;
            continue;
        }
        std::shared_ptr<bioclip::BioclipEngine> engine = std::move(*built);
        // Must come before publishing, while no other thread can see the engine and it can still
        // be changed freely.
        attach_optional_models(app, *engine, folders, request);
        publish_species_engine(state, app, env, std::move(engine),
                               BioclipLoadPaths{*encoder, *index, *catalog, folders, env.data_dir});
        // The first engine that builds ends the pass; later folders are not tried.
        return;
    }

    stderr_line("[wrenlo] BioCLIP model files not found — refine unavailable");
    // Files that are there but would not load say why; the page never waits on them.
    if (failure) app.species_load_error.set(DetectorLoadError::stamped("failed", *failure));
    // Lists every folder searched, not just those that held files, so the page can show where
    // models are looked for.
    std::vector<std::string> paths;
    for (const auto& folder : folders) paths.push_back(folder.string());
    if (env.emit)
        env.emit("model-load-error",
                 nlohmann::json{{"model", "Species identification"}, {"paths", paths}});
}

} // namespace

void run_species_engine_loader(const ServerState& state, const ModelLoaderEnv& env) {
    AppState* app = state.app();
    if (app == nullptr) return;
    // Taken before the first pass, because the wait inside species_pass needs the receiver to
    // notice that the channel has closed.
    auto changes = app->models_generation.subscribe();
    for (;;) {
        species_pass(state, *app, env, changes);
        app->species_models_generation.store(app->models_generation.current());
        // The file list is passed on only when there is no engine at all. A pass that fails leaves
        // an engine published earlier in its slot, and the list is then empty.
        const auto failed = app->encoder.get() ? std::vector<std::filesystem::path>{}
                                               : species_files(env);
        // False is the only way out of the loop and ends the loader for good.
        if (!next_model_change(changes, failed)) return;
        stderr_line("[wrenlo] model files changed — reloading species identification");
    }
}

} // namespace server
