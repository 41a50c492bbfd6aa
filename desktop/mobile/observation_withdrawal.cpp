// Withdrawing a phone observation: its photo out of the library, its kept file deleted only
// when unchanged, the record kept as "deleted" with the fate of the file.
#include "desktop/mobile/observation_withdrawal.hpp"

#include "core/applog/applog.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/resources_dir/resources_dir.hpp"
#include "core/xmp/files.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/mobile/mobile_clients.hpp"
#include "desktop/mobile/mobile_state.hpp"
#include "desktop/mobile/observation_records.hpp"
#include "desktop/mobile/observation_rows.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/sources/photo_removal.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <fmt/format.h>

#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

namespace server {
namespace {

namespace fs = std::filesystem;

// Withdrawing an observation runs in a fixed order: the photo leaves the library, the kept file is
// settled, and the row is marked last. `delete_observation` checks the id, the device and the
// owner, then hands over to `withdraw`, which calls `remove_photo` and `settle_file` and stores
// the outcome text the latter returns. A step that fails ends the run before the row is marked, so
// a later request starts again from the photo.
constexpr std::string_view NOT_WITHDRAWN = "the observation could not be withdrawn";

/// Takes the photo out of the library with its thumbnail and display files.
std::expected<void, std::string> remove_photo(AppState& app, std::string_view id,
                                              const std::string& photo) {
    // The in-memory set of observed photos is cleared first, apart from the database; without the
    // mobile part there is no set to keep in step.
    if (app.mobile)
        app.mobile->observed.with([&](auto& ids) {
            if (auto it = ids.find(photo); it != ids.end()) ids.erase(it);
        });
    std::uint64_t boxes = 0;
    {
        // The writer is locked for this block alone, so the file removals below do not hold up
        // other writes.
        auto writer = app.db.writer.lock();
        const std::string ids[] = {photo};
        auto removed = remove_images_by_lr_ids(writer.conn(), ids);
        if (!removed) return std::unexpected(removed.error().message);
        boxes = removed->detections;
    }
    const std::string safe = lrcat::safe_lr_id(photo);
    // Failures to remove the thumbnail or the display file are dropped: the rows are already gone,
    // and a file that was never built is no error.
    std::error_code ignored;
    fs::remove(thumb_path_for(app.thumbs_dir, safe, false), ignored);
    fs::remove(thumb_path_for(app.thumbs_dir, safe, true), ignored);
    applog::durable(
        fmt::format("[mobile] observation {} withdrawn: {} out of the library ({} box(es))", id,
                    applog::escape_control(photo), boxes));
    return {};
}

/// "deleted" (file and sidecar gone), "kept_modified" or "absent"; the failure to delete an
/// unchanged file otherwise.
std::expected<std::string, std::string> settle_file(const std::optional<std::string>& stored_path,
                                                    const std::string& digest) {
    std::error_code ec;
    // A path that cannot be examined also counts as "absent", because the error code is swallowed
    // here.
    if (!stored_path || !fs::is_regular_file(*stored_path, ec)) return std::string("absent");
    const fs::path path(*stored_path);
    auto actual = resources_dir::blake3_file(path);
    // A file that cannot be hashed is treated like a changed one and stays on disk; deletion needs
    // a digest that was computed and is equal.
    if (!actual || *actual != digest) return std::string("kept_modified");
    // `fs::remove` gives false without an error when the file vanished after the check above,
    // hence the second wording "not removed".
    if (!fs::remove(path, ec) || ec)
        return std::unexpected(fmt::format("delete {}: {}", path.string(),
                                           ec ? ec.message() : std::string("not removed")));
    // The result for the sidecar is not looked at: the outcome is "deleted" once the photo file
    // itself is gone.
    fs::remove(xmp::sidecar_path(path), ec);
    return std::string("deleted");
}

} // namespace

std::expected<void, std::string> withdraw(const ServerState& state, std::string_view id,
                                          std::string_view device_id) {
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error().message);
    AppState* app = *available;
    const auto row = observation_row(state, id);
    // With no row to withdraw, a tombstone is inserted under the device's id. ON CONFLICT leaves a
    // row that appeared in the meantime as it is.
    if (!row) {
        auto writer = app->db.writer.lock();
        auto written = writer->execute(
            "INSERT INTO mobile_observations (id, device_id, received_at, image_digest, payload, "
            "status, file_outcome) VALUES (?, ?, ?, '', '{}', 'deleted', 'absent') ON CONFLICT "
            "(id) DO NOTHING",
            {std::string(id), std::string(device_id), std::int64_t(unix_seconds_now())});
        if (!written) return std::unexpected(written.error().message);
        return {};
    }
    // Returning here keeps the file outcome of the first withdrawal; a second pass would find no
    // file and turn "deleted" into "absent".
    if (row->status == "deleted") return {};
    if (row->photo_lr_id)
        if (auto removed = remove_photo(*app, id, *row->photo_lr_id); !removed) return removed;
    auto outcome = settle_file(row->stored_path, row->image_digest);
    if (!outcome) return std::unexpected(outcome.error());
    // The writer is locked only now, after the photo step released its own lock and the file was
    // hashed without one.
    auto writer = app->db.writer.lock();
    auto written = writer->execute(
        "UPDATE mobile_observations SET status = 'deleted', file_outcome = ? WHERE id = ?",
        {*outcome, std::string(id)});
    if (!written) return std::unexpected(written.error().message);
    return {};
}

Result<Response> delete_observation(ServerState& state, const Request& request) {
    // A missing id becomes empty text and gets the same 404 as any other text that is not a UUID.
    const auto id = normalize_uuid(request.param("id").value_or(""));
    if (!id) return err(404, "observation_not_found", "no observation with this id");
    const auto device = device_of(request);
    AppState* app = state.app();
    if (!device || !app || !app->mobile)
        return mobile_unauthorized("token_missing", "this route requires a device token");

    // Held until the function returns, so the owner check, the withdrawal and the answer all run
    // under one permit.
    rt::Semaphore::Permit permit = app->mobile->observation_permit.acquire();
    // Another phone's observation (or tombstone) is not this phone's to withdraw.
    if (auto owner = owner_of(state, *id); owner && *owner != device->id)
        return err(404, "observation_not_found", "no observation with this id");
    try {
        if (auto done = withdraw(state, *id, device->id); !done)
            return internal_err("delete_failed", NOT_WITHDRAWN, done.error());
    } catch (const std::exception& failure) {
        return internal_err("internal", NOT_WITHDRAWN, failure.what());
    }
    state.send_ui(DataChanged{});
    return observation_answer(state, *id);
}

} // namespace server
