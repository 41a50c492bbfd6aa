// POST /models/breed -> {"breeds":346,"ok":true} | {"alreadyInstalled":true,"ok":true}
// GET /models/breed -> {"backfilling":false,"breeds":345,"dogsWaiting":2,"error":null,
//   "installing":false,"loaded":true,"phase":null,"received":0,"sizeBytes":n,"total":0}
// GET /models/breed/labels -> {"labels":["affenpinscher",...,"dingo"],"wolf":"wolf"}
// POST /models/breed/one {"lrId":"..."} -> {"named":1,"ok":true}
#include "desktop/models/breed_routes.hpp"

#include "core/applog/applog.hpp"
#include "core/bioclip/engine.hpp"
#include "core/breed/classifier.hpp"
#include "core/breed/labels.hpp"
#include "core/config/config.hpp"
#include "desktop/models/download.hpp"
#include "desktop/models/download_failure.hpp"
#include "desktop/models/addon_download.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/models/breed_addon.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace server {

namespace {

// Serves the breed add-on over HTTP: install, status, the label list and the naming of one photo.
// Installing downloads the model, loads it, attaches it to the running engine and starts the
// backfill that names dogs already detected. The status answer combines the engine, the database
// count and the progress of the download. Install and single-photo naming need a loaded engine and
// answer 409 without one, while status and labels answer in any case.
Response breed_error(int status, std::string_view code) {
    return Response::json(status, nlohmann::json{{"error", code}}.dump());
}

// The runtime's text names the model file: the log keeps it, the page a sentence.
Response breed_load_failed(std::string_view detail) {
    stderr_line(fmt::format("[wrenlo] the breed model could not be loaded: {}", detail));
    return breed_error(500, "the breed model could not be loaded");
}

// The number of breeds the page shows: the shipped labels without the trailing "dingo".
constexpr std::uint64_t kShownBreeds = 345;

} // namespace

Result<Response> handle_breed_install(ServerState& state, const Request&) {
    AppState* app = state.app();
    const auto engine = app ? app->encoder.get() : nullptr;
    // The engine is also null when there is no AppState, so this test covers both and app needs no
    // check of its own below.
    if (!engine) return breed_error(409, "bioclip_not_loaded");
    // Nothing is downloaded again, but the backfill is still started so that dogs left without a
    // breed get another pass. The call does nothing if one is already running.
    if (engine->breed_loaded()) {
        spawn_breed_backfill(state);
        return Response::json(200, R"({"alreadyInstalled":true,"ok":true})");
    }
    if (auto downloaded = run_download_id("breed"); !downloaded)
        return download_failed_answer("the breed model download failed", downloaded.error());

    const auto folder = config::models_cache_dir();
    const auto path = folder / "67ace5.onnx";
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    // The error_code forms report a failure without throwing. The folder is returned in the
    // answer, and the replace handler matters because a path that is not valid UTF-8 would
    // otherwise make dump throw.
    if (ec || !std::filesystem::exists(path, ec))
        return Response::json(500, nlohmann::json{{"error", "breed_not_visible"},
                                                  {"installedTo", folder.string()}}
                                       .dump(-1, ' ', false,
                                             nlohmann::json::error_handler_t::replace));
    std::shared_ptr<breed::BreedClassifier> classifier;
    // Loading can fail in two ways, by a returned error or by an exception, and both lead to the
    // same 500 answer. The classifier is declared outside the block so that it outlives it.
    try {
        auto loaded = breed::BreedClassifier::load(path);
        if (!loaded) return breed_load_failed(loaded.error().message);
        classifier = std::move(*loaded);
    } catch (const std::exception& e) {
        return breed_load_failed(e.what());
    }
    // Read before the move below, which leaves classifier null. The answer and the log both use
    // this saved number.
    const std::size_t labels = classifier->labels().size();
    // Must come before the backfill starts, since the backfill asks this engine for breeds and
    // would otherwise find no classifier attached.
    engine->set_breed(std::move(classifier));
    applog::durable(fmt::format("[race] module installe: {} races", labels));
    spawn_breed_backfill(state);
    return Response::json(200, nlohmann::json{{"breeds", labels}, {"ok", true}}.dump());
}

// Answers 200 even with no AppState or engine: the flags are then false and the waiting count is
// 0, while the download fields are still filled in.
Result<Response> handle_breed_status(ServerState& state, const Request&) {
    AppState* app = state.app();
    const auto engine = app ? app->encoder.get() : nullptr;
    std::uint64_t waiting = 0;
    if (app) {
        auto reader = app->db.read_pool.lock();
        // Counts boxes, not photos, so two unnamed dogs in one picture add 2. A failed query
        // leaves the count at 0.
        auto count = reader->execute(
            "SELECT COUNT(*) FROM detections WHERE ((candidates IS NOT NULL AND candidates LIKE "
            "'%Canis lupus%') OR validated_species LIKE 'Canis lupus%') AND breed IS NULL");
        if (count && count->row_count() > 0)
            waiting = static_cast<std::uint64_t>(count->get_int64(0, 0).value_or(0));
    }
    const AddonDownload download = addon_download("breed");
    // An absent text becomes JSON null, so the error and phase keys are present in every answer.
    const auto optional_text = [](const std::optional<std::string>& t) {
        return t ? nlohmann::json(*t) : nlohmann::json();
    };
    nlohmann::json answer{
        {"backfilling", app && app->breed_backfill_running.load()},
        {"breeds", kShownBreeds},
        {"dogsWaiting", waiting},
        {"error", optional_text(download.error)},
        {"installing", download.installing},
        {"loaded", engine && engine->breed_loaded()},
        {"phase", optional_text(download.phase)},
        {"received", download.received},
        {"sizeBytes", builtin_size("breed")},
        {"total", download.total}};
    return Response::json(200, answer.dump());
}

Result<Response> handle_breed_labels(ServerState&, const Request&) {
    return Response::json(200,
                          nlohmann::json{{"labels", breed::known_labels()}, {"wolf", "wolf"}}.dump());
}

Result<Response> handle_breed_one(ServerState& state, const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    // A body that is not an object gets the end iterator, and the test below checks the type again
    // first. An array, a missing lrId and a number as lrId therefore all answer 400.
    const auto lr_id = body->is_object() ? body->find("lrId") : body->end();
    if (!body->is_object() || lr_id == body->end() || !lr_id->is_string())
        return breed_error(400, "lr_id_missing");
    AppState* app = state.app();
    const auto engine = app ? app->encoder.get() : nullptr;
    if (!engine) return breed_error(409, "bioclip_not_loaded");
    // Kept apart from the case above, so the page can tell a missing engine from an engine that
    // lacks the breed model.
    if (!engine->breed_loaded()) return breed_error(409, "breed_not_installed");
    const std::string id = lr_id->get<std::string>();
    std::optional<std::string> thumb;
    {
        // The reader is given back at the end of this block, before naming takes its own reader
        // and the writer.
        auto reader = app->db.read_pool.lock();
        auto row = reader->execute("SELECT thumbnail_path FROM images WHERE lr_id = ?", {id});
        if (row && row->row_count() > 0) thumb = row->get_text(0, 0);
    }
    // An unknown id, a NULL path and a failed query all leave thumb empty and get the same 404.
    if (!thumb) return breed_error(404, "no_thumbnail");
    std::size_t named = 0;
    try {
        // The photo's stored path is passed on, and boxes that already have a breed are not
        // touched. A second call for a fully named photo therefore returns 0.
        named = name_breeds_for_image(state, *engine, id, *thumb);
    } catch (...) {
        // An exception counts as nothing named: the answer is still 200, with named at 0.
        named = 0;
    }
    return Response::json(200, nlohmann::json{{"named", named}, {"ok", true}}.dump());
}

} // namespace server
