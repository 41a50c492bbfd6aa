// The local display build under its time limit.
#include "desktop/thumbnails/local_hires.hpp"

#include "core/applog/applog.hpp"
#include "core/image_source/decode.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/thumbnails/display_build.hpp"
#include "desktop/thumbnails/display_row.hpp"
#include "desktop/thumbnails/dxo_display.hpp"
#include "desktop/lightroom/lrcat_paths.hpp"
#include "desktop/thumbnails/dxo_lookup.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <future>
#include <thread>

namespace server {
namespace {

// Builds a photo's display image on this machine and answers the request within a time limit. The
// handler reads the photo's row, picks one of three ways to build, and runs it through run_within
// on a detached thread. A shared stage label tells the handler how far the build was when time ran
// out. On success the version is stamped and the stored rendering dropped before the page is told.
// The test hooks and the cloud hook share one mutex and are copied out before use.
constexpr std::chrono::seconds kLocalBuildLimit{15};

// Guards both the test hooks and the cloud hook; callers copy what they need and release it before
// running a hook.
std::mutex& local_hires_hooks_mutex() {
    static std::mutex mutex;
    return mutex;
}
LocalHiresHooks& local_hires_hooks() {
    static LocalHiresHooks hooks;
    return hooks;
}
CloudDisplayHook& cloud_display_hook() {
    static CloudDisplayHook hook;
    return hook;
}

// The photo's row; a photo that is not found, or a failed read, gives a row without sources.
DisplayRow local_hires_row(AppState& app, const std::string& lr_id) {
    auto writer = app.db.writer.lock();
    auto row = read_display_row(*writer, lr_id);
    return row && *row ? std::move(**row) : DisplayRow{};
}

// What one way of the build gives: the long edge and the Lightroom level used.
using WayResult = DisplayBuild;

// Runs `work` on a thread of its own and waits at most `limit`: nothing when the limit passed
// (the work runs on and its result is dropped); a failing work counts as a build without result.
std::optional<WayResult> run_within(std::chrono::milliseconds limit,
                                    std::function<WayResult()> work) {
    // The promise is shared because the thread may still be working after this function has
    // returned on a timeout. A future from std::async would not do here, since its destructor
    // waits for the work to end.
    auto promise = std::make_shared<std::promise<WayResult>>();
    auto future = promise->get_future();
    std::function<void()> before;
    {
        std::lock_guard lock(local_hires_hooks_mutex());
        before = local_hires_hooks().before_build;
    }
    std::thread([promise, work = std::move(work), before = std::move(before)] {
        try {
            // The hook runs inside the try and on the timed thread, so its delay counts against
            // the limit and its exception becomes an empty result. Without the catch, an exception
            // leaving the thread would terminate the process.
            if (before) before();
            promise->set_value(work());
        } catch (...) {
            promise->set_value(WayResult{});
        }
    }).detach();
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get();
}

// The photo file's length, looked up within a second; "?" otherwise.
std::string file_size_text(const std::optional<std::string>& path) {
    if (!path || path->empty()) return "?";
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    // A size query can block on a slow or unreachable drive, and this one may follow a build that
    // already hung there, so it too gets its own thread and time limit.
    std::thread([promise, file = *path] {
        std::error_code ec;
        const auto size = std::filesystem::file_size(file, ec);
        promise->set_value(ec ? std::string("?") : std::to_string(size));
    }).detach();
    if (future.wait_for(std::chrono::seconds(1)) != std::future_status::ready) return "?";
    return future.get();
}

} // namespace

void set_local_hires_hooks(LocalHiresHooks hooks) {
    std::lock_guard lock(local_hires_hooks_mutex());
    local_hires_hooks() = std::move(hooks);
}

void install_cloud_display(CloudDisplayHook hook) {
    std::lock_guard lock(local_hires_hooks_mutex());
    cloud_display_hook() = std::move(hook);
}

Result<Response> handle_local_hires(ServerState& state, const Request& request) {
    const std::string lr_id(request.param("lr_id").value_or(""));
    AppState* app = state.app();
    if (app == nullptr) return Response::json(200, R"({"ok":false,"reason":"unavailable"})");
    // The database lock is released when the row is returned, so the build below does not hold it.
    const DisplayRow row = local_hires_row(*app, lr_id);
    const std::optional<std::string>& photo_path = row.sources.photo_path;
    // The row's own catalog wins; the reported one is used only when the row has none and the path
    // passes the check.
    std::optional<std::string> catalog = row.sources.catalog_path;
    if (!catalog) {
        // The catalog open in Lightroom, as its plug-in last reported it.
        auto reported = app->lr_catalog_path.get();
        if (reported && !reported->empty() && catalogue_lrcat_valide(*reported)) catalog = reported;
    }
    const std::uint32_t wanted = app->settings.get().thumbnail_size;
    std::chrono::milliseconds limit;
    {
        std::lock_guard lock(local_hires_hooks_mutex());
        limit = local_hires_hooks().limit;
    }
    // A zero or negative hook value means the default of 15 seconds.
    if (limit.count() <= 0) limit = kLocalBuildLimit;
    // Shared with the build thread, which may go on setting the label after the handler has read
    // it and returned.
    auto stage = std::make_shared<StageLabel>("start");
    const std::filesystem::path thumbs = app->thumbs_dir;

    std::function<WayResult()> work;
    // The "lc:" prefix is tested first, so such a photo goes to the cloud hook even when its row
    // has a DxO signature. The lambdas below capture by value, because the work can outlive this
    // request.
    if (lr_id.starts_with("lc:")) {
        stage->set("lrcloud");
        CloudDisplayHook cloud;
        {
            std::lock_guard lock(local_hires_hooks_mutex());
            cloud = cloud_display_hook();
        }
        work = [state, lr_id, cloud = std::move(cloud)]() -> WayResult {
            // Without an installed hook the long edge stays empty, which is answered as
            // "unavailable".
            return {cloud ? cloud(state, lr_id) : std::nullopt, std::nullopt};
        };
    } else if (row.dxo_sig && photo_path) {
        stage->set("dxo_rendering");
        work = [state, row, wanted, thumbs, lr_id]() -> WayResult {
            const auto built = build_dxo_display(*row.sources.photo_path, *row.dxo_sig,
                                                 dxo_roots(state), wanted, thumbs, lr_id);
            if (!built.written) return {};
            return {built.long_side, std::nullopt};
        };
    } else {
        DisplaySources sources = row.sources;
        sources.catalog_path = catalog;
        // The captured shared pointer keeps the label alive for the whole build, so the raw
        // pointer handed on stays valid after a timeout.
        work = [sources, lr_id, wanted, thumbs, stage] {
            return build_local_display_staged(sources, lr_id, wanted, thumbs, stage.get());
        };
    }
    auto built = run_within(limit, std::move(work));
    // An empty optional means the limit passed; a build that failed in time arrives as a result
    // without a long edge and is handled further down.
    if (!built) {
        const std::string label = stage->get();
        const std::string ext = photo_path ? image_source::ext_of(*photo_path) : std::string();
        applog::durable(fmt::format(
            "[hires] I495 local display build timed out after {}s: lr_id={} ext={} size={} stage={}",
            kLocalBuildLimit.count(), applog::escape_control(lr_id), applog::escape_control(ext),
            file_size_text(photo_path), label));
        const nlohmann::json answer{{"ok", false}, {"reason", "timeout"}, {"stage", label}};
        return Response::json(200, answer.dump());
    }
    // The preview used is remembered even when the build gave no long edge. The lock ends with
    // this block, so it can be taken again for the stamp.
    if (built->used_preview) {
        auto writer = app->db.writer.lock();
        (void)writer->execute("UPDATE images SET preview_path = ?, preview_orient = ? WHERE lr_id = ?",
                              {built->used_preview->path, built->used_preview->orientation, lr_id});
    }
    if (!built->long_edge) return Response::json(200, R"({"ok":false,"reason":"unavailable"})");
    // One value serves as both the stamp and the answer's displayVersion, so the page and the
    // database agree.
    const std::int64_t now = thumb_version_now();
    {
        auto writer = app->db.writer.lock();
        stamp_thumb_version(*writer, lr_id, true, now);
    }
    // An older stored rendering would be served ahead of the new file, so it is removed before the
    // page is told to reload.
    app->hires_store.with([&](HiresStore& store) { store.remove(lr_id); });
    state.send_ui(ThumbnailUpdated{lr_id});
    const std::uint32_t edge = *built->long_edge;
    const nlohmann::json answer{{"displayVersion", std::uint64_t(now)},
                                {"longEdge", edge},
                                {"lowRes", edge < wanted - wanted / 10},
                                {"ok", true}};
    return Response::json(200, answer.dump());
}

} // namespace server
