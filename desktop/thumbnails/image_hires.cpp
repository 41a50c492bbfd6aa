// Renderings posted by the plug-in and the display files written from them.
#include "desktop/thumbnails/image_hires.hpp"

#include "core/lrcat/safe_lr_id.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/multipart.hpp"
#include "desktop/thumbnails/recalc_feed.hpp"
#include "desktop/thumbnails/thumb_files.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include <thread>

namespace server {
namespace {

// Takes a rendering from a multipart form into the in-memory store, then writes the photo's
// display file from it on a detached thread. The POST route checks the form and hands over to
// accept_hires_rendering, which stores the bytes, starts the file write, updates the recalculation
// and notifies the page. The GET route reads the store alone, so it can answer before the display
// file exists.
constexpr std::size_t kHiresFieldLimit = 134'217'728;

struct HiresForm {
    std::string lr_id;
    std::optional<std::vector<std::uint8_t>> image;
};

// Fields in order until the form ends or one cannot be read; a later field replaces an earlier.
HiresForm read_hires_form(MultipartReader& reader) {
    HiresForm form;
    while (true) {
        auto part = reader.next_part();
        if (!part || !*part) break;
        const std::string& name = (*part)->name;
        if (name != "lr_id" && name != "image") continue;
        auto value = reader.read_all(kHiresFieldLimit);
        if (name == "lr_id") {
            // A failed read clears the field instead of keeping an earlier value, so the route
            // answers 400 rather than using a half-read form.
            form.lr_id = value ? std::move(*value) : std::string();
        } else if (value) {
            form.image.emplace(value->begin(), value->end());
        } else {
            form.image.reset();
        }
        if (!value) break;
    }
    return form;
}

// Detached: the display file fitted to the thumbnail size, then its version stamp.
void write_hires_display(ServerState state, std::string lr_id, std::vector<std::uint8_t> image,
                         std::uint32_t size) {
    AppState* app = state.app();
    if (app == nullptr) return;
    const auto path = thumb_path_for(app->thumbs_dir, lrcat::safe_lr_id(lr_id), true);
    auto fitted = resize_jpeg(image, size);
    // When the resize gives nothing, the posted bytes are written at their own size.
    const auto& bytes = fitted ? *fitted : image;
    if (!write_thumb_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                 bytes.size())))
        return;
    // The stamp comes after the file is written, so a new version is not recorded for a file that
    // failed to write. The database is locked only now, leaving it free during the resize.
    const std::int64_t now = thumb_version_now();
    auto writer = app->db.writer.lock();
    stamp_thumb_version(*writer, lr_id, true, now);
}

} // namespace

void accept_hires_rendering(const ServerState& state, const std::string& lr_id,
                            std::vector<std::uint8_t> image) {
    AppState* app = state.app();
    if (app == nullptr) return;
    // The store gets a copy because the original is moved into the writer thread below.
    app->hires_store.with([&](HiresStore& store) { store.insert(lr_id, image); });
    const std::uint32_t size = app->settings.get().thumbnail_size;
    // The thread may outlive the request, so it receives the state, id and bytes by value.
    std::thread(write_hires_display, state, lr_id, std::move(image), size).detach();
    const auto now = std::chrono::steady_clock::now();
    // The arrival is counted before feeding, because it frees a place among the outstanding
    // requests. feed_recalc takes the same lock, so it runs after this block has released it.
    app->recalc_progress.with(
        [&](RecalcProgress& progress) { note_recalc_arrival(progress, lr_id, now); });
    (void)feed_recalc(state);
    state.send_ui(HiresReady{lr_id});
}

Result<Response> handle_image_hires(ServerState& state, const Request& request) {
    auto boundary = multipart_boundary(request.header("content-type").value_or(""));
    if (!boundary || !request.body_reader)
        return Response::text(400, "expected a multipart/form-data body with a boundary");
    MultipartReader reader(*request.body_reader, *boundary);
    HiresForm form = read_hires_form(reader);
    // An empty or non-JPEG entry would be served ahead of every file of the photo.
    if (form.lr_id.empty() || !form.image || !jpeg_header_dims(*form.image))
        return Response::json(400, R"({"error":"missing lr_id or image"})");
    accept_hires_rendering(state, form.lr_id, std::move(*form.image));
    return Response::json(200, R"({"ok":true})");
}

Result<Response> handle_get_hires(ServerState& state, const Request& request) {
    AppState* app = state.app();
    const std::string lr_id(request.param("lr_id").value_or(""));
    std::optional<std::vector<std::uint8_t>> bytes;
    // The store returns a copy, so the response is built without holding its lock.
    if (app != nullptr)
        bytes = app->hires_store.with([&](const HiresStore& store) { return store.get(lr_id); });
    if (!bytes) {
        Response response;
        response.status = 404;
        response.body = "not found";
        return response;
    }
    Response response;
    response.status = 200;
    response.body.assign(bytes->begin(), bytes->end());
    response.set_header("content-type", "image/jpeg");
    return response;
}

} // namespace server
