// POST /models/focus-advanced -> {"eyeLoaded":true,"ok":true}
// GET /models/focus-advanced -> {"backfilling":false,"error":null,"eyeLoaded":true,
//   "finalizing":false,"installing":false,"loaded":true,"phase":null,"received":0,
//   "sizeBytes":n,"total":0,"waiting":3}
#include "desktop/models/focus_advanced_routes.hpp"

#include "core/applog/applog.hpp"
#include "core/config/config.hpp"
#include "core/database/database_migrations.hpp"
#include "core/download/manifest.hpp"
#include "core/focus_advanced/focus_advanced.hpp"
#include "desktop/models/download.hpp"
#include "desktop/models/download_failure.hpp"
#include "desktop/models/progress.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/models/focus_advanced_backfill.hpp"
#include "desktop/batch/scan_workers.hpp"
#include "desktop/server/console.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace server {

namespace {

// With the `replace` handler, bytes that are not valid UTF-8 become replacement characters; by
// default dump would throw on them.
Response focus_error(int status, std::string_view text) {
    return Response::json(
        status, nlohmann::json{{"error", text}}.dump(-1, ' ', false,
                                                     nlohmann::json::error_handler_t::replace));
}

// The runtime's text names the model files: the log keeps it, the page a sentence.
Response focus_load_failed(std::string_view detail) {
    stderr_line(fmt::format("[wrenlo] the focus models could not be loaded: {}", detail));
    return focus_error(500, "the focus models could not be loaded");
}

// Turns the add-on on: the mirror, then the stored setting (a failure to store is ignored).
void enable_focus_advanced(AppState& app) {
    // The in-memory setting is changed first and takes effect at once, even if the stored one
    // cannot be written.
    app.settings.with([](ServerSettings& s) { s.focus_advanced_enabled = true; });
    auto writer = app.db.writer.lock();
    (void)database_migrations::set_setting(writer.conn(), "focus_advanced_enabled", "1");
}

// Clears the install flag however the install ends.
struct ClearFinalizing {
    std::atomic<bool>& flag;
    ~ClearFinalizing() { flag.store(false); }
};

} // namespace

// Order matters: claim the install flag, download both models, check them on disk, load the
// engine, publish it, enable the add-on, start the backfill. Scoring gives up on a photo when the
// setting is off or no engine is set, so a backfill started earlier could pass over photos without
// scoring them.
Result<Response> handle_focus_advanced_install(ServerState& state, const Request&) {
    AppState* app = state.app();
    if (!app) return focus_error(500, "no database");
    const auto current = app->focus_engine.get();
    // Nothing to fetch or load: the add-on is only switched on again and the boxes still without a
    // verdict are scored. This path does not claim the install flag.
    if (current && current->has_eye_detector()) {
        enable_focus_advanced(*app);
        spawn_focus_advanced_backfill(state, false);
        return Response::json(200, R"({"alreadyInstalled":true,"eyeLoaded":true,"ok":true})");
    }
    // An engine loaded without its eye detector: scores made without eyes are redone.
    const bool rescore =
        current &&
        app->settings.with([](const ServerSettings& s) { return s.focus_advanced_eye_enabled; });

    // The first request sets the flag and goes on; one arriving meanwhile gets 409.
    if (app->focus_finalizing.exchange(true)) return focus_error(409, "already_installing");
    // Built only after the claim succeeded: placed earlier, a refused request would clear the flag
    // of the install that is still running.
    ClearFinalizing guard{app->focus_finalizing};
    const bool accelerator =
        app->settings.with([](const ServerSettings& s) { return s.coreml_enabled; });

    // The picks below are plain pointers, so the manifest is kept in a local for as long as they
    // are used.
    const auto manifest = download::ModelManifest::embedded();
    const download::ResourceSpec* mask =
        manifest.optional_backend_pick(download::Role::FocusMask, false);
    if (!mask) return focus_error(500, "no_mask_spec_in_manifest");
    const download::ResourceSpec* eye =
        manifest.optional_backend_pick(download::Role::EyeDetector, false);
    if (!eye) return focus_error(500, "no_eye_spec_in_manifest");

    // Eye detector first, then mask: the status handler relies on this order to compute the
    // received bytes. Each call is a job of its own and returns at once if its resource needs no
    // download, so repeating a half-finished install fetches only what is lacking.
    for (const auto* spec : {eye, mask})
        if (auto downloaded = run_download_id(spec->id); !downloaded)
            return download_failed_answer("the focus models download failed", downloaded.error());

    const auto folder = config::models_cache_dir();
    const auto mask_path = mask->dest(folder);
    const auto eye_path = eye->dest(folder);
    std::error_code ec;
    // run_download_id looks the id up in the fetched manifest, while these paths come from the
    // embedded one, so both files are looked for before loading. The error_code overload turns a
    // failed lookup into "not there" instead of an exception.
    if (!std::filesystem::exists(eye_path, ec) || !std::filesystem::exists(mask_path, ec))
        return Response::json(500, nlohmann::json{{"error", "focus_advanced_not_visible"},
                                                  {"installedTo", folder.string()}}
                                       .dump(-1, ' ', false,
                                             nlohmann::json::error_handler_t::replace));

    std::shared_ptr<focus_advanced::FocusAdvancedEngine> engine;
    // Loading can fail by a returned error or by an exception; both lead to the same answer, with
    // the detail kept to the log.
    try {
        auto loaded =
            focus_advanced::FocusAdvancedEngine::load(mask_path, eye_path, accelerator,
                                                      scan_workers());
        if (!loaded) return focus_load_failed(loaded.error().message);
        engine = std::make_shared<focus_advanced::FocusAdvancedEngine>(std::move(*loaded));
    } catch (const std::exception& e) {
        return focus_load_failed(e.what());
    }
    // Asked before the next line moves the pointer away.
    const bool eyes = engine->has_eye_detector();
    // Published only once fully loaded, so a failed install leaves the previous engine in use.
    app->focus_engine.set(std::move(engine));
    enable_focus_advanced(*app);
    applog::durable(fmt::format("[focus-avance] module installe (oeil: {}, re-notation sans "
                                "oeil: {})",
                                eyes, rescore));
    // Returns at once, so the answer does not wait for the scoring; if a backfill is already
    // running, no second one starts.
    spawn_focus_advanced_backfill(state, rescore);
    return Response::json(200, nlohmann::json{{"eyeLoaded", eyes}, {"ok", true}}.dump());
}

// Combines the engine, the database, the manifest sizes and the progress record into one snapshot.
// Without an AppState it still answers, with nothing loaded and nothing waiting.
Result<Response> handle_focus_advanced_status(ServerState& state, const Request&) {
    AppState* app = state.app();
    const auto engine = app ? app->focus_engine.get() : nullptr;
    // An engine without its eye detector counts as incomplete, so both `loaded` and `eyeLoaded`
    // are then false and the install can be offered again.
    const bool complete = engine && engine->has_eye_detector();
    // Counts boxes, not photos, and stays 0 when the query fails.
    std::uint64_t waiting = 0;
    if (app) {
        const float floor =
            app->settings.with([](const ServerSettings& s) { return s.rtdetr_min_confidence; });
        // Goes through the read pool, so asking for the status does not compete for the writer
        // lock used by the scoring.
        auto reader = app->db.read_pool.lock();
        auto count = reader->execute(
            "SELECT COUNT(*) FROM detections WHERE focus_score_advanced IS NULL AND "
            "(rtdetr_confidence IS NULL OR rtdetr_confidence >= ?)",
            {static_cast<double>(floor)});
        if (count && count->row_count() > 0)
            waiting = static_cast<std::uint64_t>(count->get_int64(0, 0).value_or(0));
    }
    const auto manifest = download::ModelManifest::embedded();
    const auto* mask = manifest.optional_backend_pick(download::Role::FocusMask, false);
    const auto* eye = manifest.optional_backend_pick(download::Role::EyeDetector, false);
    const std::uint64_t eye_size = eye ? eye->size : 0;
    const std::uint64_t mask_size = mask ? mask->size : 0;
    const std::uint64_t size = eye_size + mask_size;

    const DownloadProgress progress = progress_snapshot();
    std::optional<std::string> phase;
    // Recognises this add-on's downloads by id in the shared progress record; files of another job
    // leave the phase empty.
    for (const auto& file : progress.files) {
        if (eye && file.id == eye->id) {
            phase = "eye-detector";
            break;
        }
        if (mask && file.id == mask->id) {
            phase = "u2net";
            break;
        }
    }
    // The record may still list the files of a job that has ended, so a matching id alone is not
    // enough: the job must also be active.
    const bool downloading = progress.active && phase.has_value();
    std::uint64_t received = 0;
    if (downloading) {
        // The two models are separate jobs, so this counter covers only the current one. With an
        // eye detector of 10 bytes and a mask of 90, 30 bytes into the mask it reads 30 and the
        // answer gives 40 of 100. The addition stops at the maximum instead of wrapping.
        received = progress.overall_received;
        // The eye detector always comes first: during the mask it is already whole.
        if (*phase == "u2net")
            received = eye_size > std::numeric_limits<std::uint64_t>::max() - received
                           ? std::numeric_limits<std::uint64_t>::max()
                           : eye_size + received;
    }
    // The install flag is set during the downloads too, so they are excluded here; what remains is
    // the loading of the engine and the short gaps around the two jobs.
    const bool finalizing = app && app->focus_finalizing.load() && !downloading;
    // `error`, `phase` and `total` are filled only during a download of this add-on, so another
    // job's failure does not show here. `sizeBytes` is given in every state, so the size is known
    // before installing.
    nlohmann::json answer{
        {"backfilling", app && app->focus_backfill_running.load()},
        {"error", downloading && progress.error ? nlohmann::json(*progress.error)
                                                : nlohmann::json()},
        {"eyeLoaded", complete},
        {"finalizing", finalizing},
        {"installing", downloading || finalizing},
        {"loaded", complete},
        {"phase", downloading ? nlohmann::json(*phase) : nlohmann::json()},
        {"received", received},
        {"sizeBytes", size},
        {"total", downloading ? size : 0},
        {"waiting", waiting}};
    return Response::json(200, answer.dump());
}

} // namespace server
