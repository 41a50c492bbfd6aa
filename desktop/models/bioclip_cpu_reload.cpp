// The species engine rebuilt on the CPU after repeated hung encoder calls.
#include "core/animal_gate/animal_gate.hpp"
#include "core/applog/applog.hpp"
#include "core/bioclip/engine.hpp"
#include "core/breed/classifier.hpp"
#include "core/insect_gate/insect_gate.hpp"
#include "core/platform/atomic_file.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/ingest/hang_breaker.hpp"
#include "desktop/models/model_load_tasks.hpp"
#include "desktop/shell/native_notice.hpp"

#include <fmt/format.h>

namespace server {

// Builds a second species engine on the CPU from the recorded load paths, attaches its add-on
// models and puts it in the place of the current one. The order matters: the engine is published
// complete, then the degraded state is recorded, and the timeout count and the breaker are reset
// last. When the paths are absent or the build fails, the function returns before it touches the
// slot or the breaker, so identification stays off.
void recover_bioclip_on_cpu(const ServerState& state) {
    AppState* app = state.app();
    std::optional<BioclipLoadPaths> paths;
    if (app != nullptr) paths = app->bioclip_load_paths.get();
    // Paths are also empty when there is no AppState, so this return covers both cases and app can
    // be dereferenced from here on.
    if (!paths) {
        applog::durable("BIOCLIP CPU fallback: no recorded load paths, cannot reload — species "
                        "identification stays off. Restart the app to retry.");
        return;
    }
    applog::durable("BIOCLIP CPU fallback: GPU classify calls are hanging — reloading the encoder "
                    "on the CPU (slower, no more hangs)…");
    auto built = bioclip::BioclipEngine::from_file(paths->encoder, paths->index_folder,
                                                   paths->catalog, true, true, std::nullopt, false);
    if (!built) {
        applog::durable(fmt::format("BIOCLIP CPU fallback FAILED: {} — species identification "
                                    "stays off for the rest of this session. Restart the app to "
                                    "retry.",
                                    built.error().message));
        return;
    }
    std::shared_ptr<bioclip::BioclipEngine> engine = std::move(*built);
    const auto& folders = paths->model_folders;
    // The three add-ons are optional and independent. A file found in none of the folders is
    // skipped without a message, one that does not load is logged, and the engine is published in
    // either case.
    if (auto path = first_model_file(folders, "d4a1f8.onnx")) {
        if (auto gate = insect_gate::InsectGate::load(*path))
            engine->set_insect_gate(*gate);
        else
            stderr_line(fmt::format("[wrenlo] CPU fallback: portillon insecte indisponible: {}",
                                    gate.error().message));
    }
    if (auto path = first_model_file(folders, "9c4e27.onnx")) {
        if (auto gate = animal_gate::AnimalGate::load(*path))
            engine->set_animal_gate(*gate);
        else
            stderr_line(fmt::format("[wrenlo] CPU fallback: portillon faux-positif indisponible: {}",
                                    gate.error().message));
    }
    if (auto path = first_model_file(folders, "67ace5.onnx")) {
        if (auto breed = breed::BreedClassifier::load(*path))
            engine->set_breed(*breed);
        else
            stderr_line(fmt::format("[wrenlo] CPU fallback: races indisponibles: {}",
                                    breed.error().message));
    }
    // Published only after the add-ons are attached, so whoever takes this engine from the slot
    // gets it with every add-on that loaded.
    app->encoder.set(std::move(engine));
    // The flag marks the running session, while the lock file below leaves a mark on disk. A
    // failed write of that file is ignored and does not undo the reload.
    app->gpu_accel_degraded.store(true);
    (void)platform::write_file_atomic(paths->data_dir / "bioclip-accel-disabled.lock",
                                      "BioCLIP GPU (DirectML/CoreML) classify calls hung 3x in a "
                                      "row during a session; encoder pinned to the CPU EP.\n");
    // Reset once the CPU engine is in the slot, so calls let through again find the new engine.
    // The count goes to 0 before the breaker closes, which keeps the old timeouts from counting
    // against it.
    CLASSIFY_TIMEOUTS.store(0);
    CLASSIFY_BREAKER_OPEN.store(false);
    applog::durable("BIOCLIP CPU fallback: reloaded successfully — species identification resumed "
                    "(on CPU, slower than before).");
    // exchange lets the notice through once: a later recovery finds the flag already set.
    if (!CLASSIFY_NOTICE_SHOWN.exchange(true)) shell::spawn_native_notice_thread();
}

} // namespace server
