// GET /subject-mask/{lr_id} -> PNG bytes (grey 255, alpha = the subject matte), "no-store";
//   errors {"error": "no_image" | "unreadable_image" | "mask_model_missing" | "mask_failed" |
//   "encode_failed"}.
// GET /share/capabilities -> {"subjectMask": {"error": text|null, "installing": bool,
//   "ready": bool, "received": n, "sizeBytes": n, "total": n}}
// POST /share/subject-mask/install -> {"ok": true}; errors {"error": "already_installing" |
//   "no_mask_spec_in_manifest" | download failure | load failure | "mask_model_missing"}.
// None of them reads a query or a body.
#include "desktop/share/share_subject.hpp"

#include "core/applog/applog.hpp"
#include "core/download/manifest.hpp"
#include "core/subject_mask/subject_mask.hpp"
#include "desktop/models/download.hpp"
#include "desktop/models/progress.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace server {
namespace {

// Serves the cut-out, the capability report and the model install on top of the shared cut-out
// steps. Each handler first needs the AppState and answers 503 without it. A cut-out reads the
// boxes and the photo, runs the masker on the region and answers with a PNG, or stops at the first
// step that fails with that step's code. An install downloads the model only when no file is
// found, then obtains a masker to prove that one can be had. INSTALLING and LAST_ERROR carry the
// state of an install over to the capability report.
Response refusal(int status, std::string_view code) {
    return json_status(status, nlohmann::json{{"error", code}});
}

Response not_ready() {
    return Response::text(503, "the server state is not ready");
}

// The photo's boxes at or above the detector floor (boxes without a confidence always count);
// unreadable rows are skipped and a failing query gives none.
std::vector<BoxFraction> photo_boxes(AppState& app, const std::string& lr_id) {
    // Read before the database reader is taken, so the settings and the reader are not held
    // together.
    const float floor =
        app.settings.with([](const ServerSettings& s) { return s.rtdetr_min_confidence; });
    std::vector<BoxFraction> boxes;
    auto reader = app.db.read_pool.lock();
    auto rows = reader->execute(
        "SELECT d.bbox_x, d.bbox_y, d.bbox_w, d.bbox_h FROM detections d JOIN images i ON i.id "
        "= d.image_id WHERE i.lr_id = ? AND (d.rtdetr_confidence IS NULL OR d.rtdetr_confidence "
        ">= ?)",
        {lr_id, static_cast<double>(floor)});
    // An empty list is no failure for the caller: subject_roi then takes the whole image.
    if (!rows) return boxes;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        const auto x = rows->get_double(r, 0), y = rows->get_double(r, 1),
                   w = rows->get_double(r, 2), h = rows->get_double(r, 3);
        // One missing coordinate drops the whole box, since a default of 0 would pull the region
        // towards the corner.
        if (!x || !y || !w || !h) continue;
        boxes.push_back({float(*x), float(*y), float(*w), float(*h)});
    }
    return boxes;
}

// The boxes are fractions of the photo, so they apply to the shrunken working image without
// conversion. Everything after the decode uses that image's size, which is also the size of the
// PNG.
Response cut_out(AppState& app, const std::string& lr_id) {
    const std::vector<BoxFraction> boxes = photo_boxes(app, lr_id);
    const auto bytes = photo_bytes(app, lr_id);
    if (!bytes) return refusal(404, "no_image");
    const auto working = working_image(*bytes);
    if (!working) return refusal(404, "unreadable_image");

    const WorkingImage& image = *working;
    const Roi roi = subject_roi(boxes, image.width, image.height);
    const std::vector<std::uint8_t> crop = crop_rgb(image, roi);
    const auto matte = with_masker(app, [&](subject_mask::SubjectMasker& masker) {
        return masker.matte(crop, roi.width, roi.height);
    });
    // No masker at all gives 409, which an install may cure; a masker that ran and failed gives
    // 500 below.
    if (!matte) return refusal(409, "mask_model_missing");
    if (!*matte) {
        std::fprintf(stderr, "[wrenlo] share cut-out failed for %s: %s\n",
                     applog::escape_control(lr_id).c_str(), matte->error().message.c_str());
        return refusal(500, "mask_failed");
    }
    // The matte covers just the region, so it is set into a frame of zeros; a matte of any other
    // size leaves the frame fully transparent.
    const auto frame = full_frame_matte(image.width, image.height, roi, **matte);
    auto png = matte_png(image.width, image.height, frame);
    if (!png) return refusal(500, "encode_failed");

    Response answer{200, {}, std::string(png->begin(), png->end())};
    answer.set_header("content-type", "image/png");
    answer.set_header("cache-control", "no-store");
    return answer;
}

// Clears the install flag when the request that set it ends, however it ends.
class InstallingGuard {
public:
    // Starts armed, so it may be built only by the request whose exchange turned the flag on;
    // built before that test, it would clear another request's flag on refusal.
    InstallingGuard() = default;
    InstallingGuard(const InstallingGuard&) = delete;
    InstallingGuard& operator=(const InstallingGuard&) = delete;
    ~InstallingGuard() { release(); }
    void release() {
        // Acts once: after an early release the destructor leaves the flag alone, as another
        // request may have set it by then.
        if (armed_) INSTALLING.store(false);
        armed_ = false;
    }

private:
    bool armed_ = true;
};

} // namespace

Result<Response> handle_subject_mask(ServerState& state, const Request& request) {
    AppState* app = state.app();
    if (app == nullptr) return not_ready();
    const std::string lr_id(request.param("lr_id").value_or(""));
    // Turns an exception from any step into the JSON form of the other refusals.
    try {
        return cut_out(*app, lr_id);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[wrenlo] share cut-out task failed for %s: %s\n",
                     applog::escape_control(lr_id).c_str(), e.what());
        return refusal(500, "cut-out task failed");
    }
}

Result<Response> handle_share_capabilities(ServerState& state, const Request&) {
    AppState* app = state.app();
    if (app == nullptr) return not_ready();
    // The disk is searched only when no masker is in memory. A model file alone counts as ready,
    // although it has not been loaded yet.
    const bool ready =
        app->focus_engine.get() != nullptr || OWN_MASKER.get() != nullptr || mask_model_path();
    const auto manifest = download::ModelManifest::embedded();
    const auto* spec = manifest.optional_backend_pick(download::Role::FocusMask, false);
    const bool installing = INSTALLING.load();
    const DownloadProgress progress = progress_snapshot();
    // Progress counts only while this module's install downloads the mask itself.
    const bool ours =
        installing && progress.active && spec != nullptr &&
        std::any_of(progress.files.begin(), progress.files.end(),
                    [&](const FileProgress& file) { return file.id == spec->id; });
    const auto error = LAST_ERROR.get();
    // Both arms are made JSON values because the conditional needs one common type; no error is
    // reported as null and not as an empty text.
    const nlohmann::json mask{{"error", error ? nlohmann::json(*error) : nlohmann::json(nullptr)},
                              {"installing", installing},
                              {"ready", ready},
                              {"received", ours ? progress.overall_received : 0},
                              {"sizeBytes", spec ? spec->size : 0},
                              {"total", ours ? progress.overall_total : 0}};
    return json_status(200, nlohmann::json{{"subjectMask", mask}});
}

Result<Response> handle_share_mask_install(ServerState& state, const Request&) {
    AppState* app = state.app();
    if (app == nullptr) return not_ready();
    // With the file already in place the download and its flag are skipped, so a repeated request
    // goes straight to the masker.
    if (!mask_model_path()) {
        // The exchange sets and tests in one step, so of two requests arriving together just one
        // sees false and goes on.
        if (INSTALLING.exchange(true)) return refusal(409, "already_installing");
        InstallingGuard guard;
        const auto manifest = download::ModelManifest::embedded();
        const auto* spec = manifest.optional_backend_pick(download::Role::FocusMask, false);
        if (spec == nullptr) return refusal(500, "no_mask_spec_in_manifest");
        if (auto downloaded = run_download_id(spec->id); !downloaded) {
            // Kept as well as answered, so that the capability report still shows the failure
            // after this request ends.
            LAST_ERROR.set(downloaded.error().message);
            return refusal(502, downloaded.error().message);
        }
        guard.release();
    }

    // The install flag is down by now, so the capability report shows no install while the model
    // loads.
    bool loaded = false;
    try {
        // The operation does nothing and succeeds; has_value asks only whether with_masker found
        // or loaded a masker to run it on.
        loaded = with_masker(*app, [](subject_mask::SubjectMasker&) {
                     return Result<std::vector<std::uint8_t>>{};
                 }).has_value();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[wrenlo] share cut-out: mask load task failed: %s\n", e.what());
    }
    if (!loaded) {
        const auto error = LAST_ERROR.get();
        // LAST_ERROR can be empty here, for instance when no model file was found, hence the fixed
        // code as fallback.
        return refusal(500, error && !error->empty() ? *error : "mask_model_missing");
    }
    applog::durable("[share] subject mask installed");
    return json_status(200, nlohmann::json{{"ok", true}});
}

} // namespace server
