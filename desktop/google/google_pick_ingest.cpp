// The Google pick job: wait for the pick, list it, delete the session, then ingest the picked
// photos one by one.
#include "desktop/google/google_source.hpp"

#include "core/applog/scan_log.hpp"
#include "core/common/text.hpp"
#include "core/image_source/decode.hpp"
#include "desktop/batch/batch_start.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/batch/runner_thread.hpp"
#include "desktop/google/google_account.hpp"
#include "desktop/google/google_picker.hpp"
#include "desktop/ingest/ingest_frame.hpp"
#include "desktop/ingest/skip_log.hpp"
#include "desktop/ingest/skip_tally.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/sources/scan_run.hpp"
#include "desktop/sources/source_job_claim.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

namespace server {
namespace {

// Used when the session names no polling interval or time-out of its own: a poll every 3 seconds,
// for at most 1800 seconds, which is half an hour.
constexpr std::uint64_t DEFAULT_POLL_SECS = 3;
constexpr std::uint64_t DEFAULT_TIMEOUT_SECS = 1800;
// The same side goes to the download address (800 gives "=w800-h800") and to ingest_frame, so the
// frame is described at the size it was fetched.
constexpr std::uint32_t RENDITION_SIDE = 800;
// A paused run looks at its control again after each step, so a resume or a cancel is noticed
// within about 300 ms.
constexpr auto PAUSE_STEP = std::chrono::milliseconds(300);
constexpr std::string_view WAITING_TEXT = "Waiting for you to pick photos in the browser\u2026";

/// Whether the account's grant still lives; a dead one ends the job.
enum class Grant { live, dead };

// One pick job from start to end, used for a single call of run. The batch record in app_.work is
// shared with other runs, so changes to it go through with_own_batch, which compares run_id_ under
// the mutex. Each path out of run calls finish or finish_reauth once, except a takeover, where the
// record already belongs to another run.
class PickRun {
public:
    PickRun(const ServerState& state, AppState& app, std::string catalog)
        : state_(state), app_(app), catalog_(std::move(catalog)), config_(google_config(state)) {}

    void run(const PickerSession& session);

private:
    /// A valid access token; `dead` set when the grant is gone (the account is disconnected by
    /// then), otherwise the failure is the request's.
    Result<std::string> token(Grant& grant) {
        // Only Errc::unauthorized marks the grant dead; a transport failure or another status
        // leaves it live, so the caller may try again or skip. The flag is never set back to live
        // here, so callers pass in a Grant that starts live.
        auto token = google_access_token(state_);
        if (!token && token.error().code == Errc::unauthorized) grant = Grant::dead;
        return token;
    }
    /// `request(token)` with a fresh token; the token's failure when there is none.
    template <class Request> auto with_token(Grant& grant, Request request) {
        // A token failure is returned in the request's own result type, so callers handle one
        // error path. They must test grant before the result, because a dead grant also arrives as
        // a failed result. A refusal from the request itself leaves grant untouched.
        auto live = token(grant);
        using Answer = decltype(request(*live));
        if (!live) return Answer(std::unexpected(live.error()));
        return request(*live);
    }
    /// The control while this run still owns the batch; nothing once another run took it.
    std::optional<BatchControl> own_control() {
        // The run id and the control are read under one lock, so the control answered belongs to
        // this run and not to one that started in between.
        std::lock_guard lock(app_.work.batch_mutex);
        if (app_.work.batch.run_id != run_id_) return std::nullopt;
        return app_.work.batch.control;
    }
    // The change runs with batch_mutex held, so it should stay a short update of fields. It is
    // silently dropped once another run owns the record.
    void with_own_batch(const std::function<void(BatchState&)>& change) {
        std::lock_guard lock(app_.work.batch_mutex);
        if (app_.work.batch.run_id == run_id_) change(app_.work.batch);
    }
    // Counts the skip twice: in skips_ for the closing log line, and in the batch record for
    // whoever watches the job.
    void note_skip(std::string_view reason) {
        skips_.add(reason);
        with_own_batch([](BatchState& batch) { ++batch.skipped; });
    }
    /// The end of every outcome but a takeover: CHECKPOINT, progress idle, the batch cancelled
    /// or done (with `halted` when given), and the next job dispatched.
    void finish(std::string_view halted = {}) {
        // The order matters: the checkpoint and the idle progress come before the batch reads as
        // finished, and the dispatch comes last, once the status is final and the mutex is
        // released.
        checkpoint_and_idle_progress(app_);
        with_own_batch([&](BatchState& batch) {
            if (batch.control == BatchControl::cancel) {
                batch.status = BatchStatus::cancelled;
            } else {
                batch.status = BatchStatus::done;
                // Raises the count to the total because a failed download returns before
                // publishing its own. With 10 items and the last download failing, done still
                // stands at 9 here and becomes 10. A total of 0 means no items were reached, and
                // done is left alone.
                if (batch.total > 0) batch.done = batch.total;
            }
            if (!halted.empty()) batch.halted = std::string(halted);
            // Reset only after the outcome was read from it above; earlier, a cancelled job would
            // be recorded as done.
            batch.control = BatchControl::run;
        });
        try_dispatch_next(state_);
    }
    // The ending for a dead grant: GOOGLE_REAUTH goes to stderr and into the batch's halted text.
    // Callers return straight after it, since the batch is finished by then.
    void finish_reauth() {
        stderr_line(fmt::format("[wrenlo] google pick {}: {}", common::debug_quoted(catalog_),
                                GOOGLE_REAUTH));
        finish(GOOGLE_REAUTH);
    }
    /// Polls until the pick is made (true) or the job ended (cancel, time-out, dead grant).
    bool wait_for_pick(const PickerSession& session);
    std::int64_t open_sessions_row();
    /// Handles one kept item; false when the job had to end (dead grant).
    bool ingest_item(const MediaItem& item, std::int64_t row);

    const ServerState& state_;
    AppState& app_;
    std::string catalog_;
    server::Config config_;
    // Stays 0 until start_batch answers, so run must set it before anything calls finish or
    // with_own_batch.
    std::uint64_t run_id_ = 0;
    // Counts items handled, whatever became of them: newly ingested, already known or skipped.
    std::uint64_t processed_ = 0;
    // Counts only the items kept after filtering, not everything the user picked.
    std::uint64_t total_ = 0;
    SkipTally skips_;
};

// Answers 0 when the wall clock was set back. With start 1000 and now 990, the unsigned
// subtraction would wrap to a huge number and end the wait at once.
std::uint64_t elapsed_since(std::uint64_t start) {
    const std::uint64_t now = unix_seconds_now();
    return now > start ? now - start : 0;
}

// Each round checks for a cancel, then polls, then tests the time-out, so at least one poll is
// made and a pick found by the last poll still counts. With an interval of 5 s and a time-out of
// 12 s, quick polls fall at 0, 5, 10 and 15 s, and the wait ends after the one at 15. When it
// answers false, the batch has already been finished.
bool PickRun::wait_for_pick(const PickerSession& session) {
    const auto& polling = session.polling_config;
    const std::uint64_t interval = polling && polling->poll_interval
                                       ? server::parse_duration_secs(*polling->poll_interval)
                                       : DEFAULT_POLL_SECS;
    const std::uint64_t timeout = polling && polling->timeout_in
                                      ? server::parse_duration_secs(*polling->timeout_in)
                                      : DEFAULT_TIMEOUT_SECS;
    const std::uint64_t start = unix_seconds_now();
    for (;;) {
        bool cancelled = false;
        {
            // Cancel is obeyed while waiting, pause is not: nothing is being worked yet.
            std::lock_guard lock(app_.work.batch_mutex);
            cancelled = app_.work.batch.control == BatchControl::cancel;
        }
        if (cancelled) {
            finish();
            return false;
        }
        Grant grant = Grant::live;
        auto polled = with_token(grant, [&](const std::string& token) {
            return server::get_session(config_, token, session.id);
        });
        if (grant == Grant::dead) {
            finish_reauth();
            return false;
        }
        // A failed poll is logged and tried again next round, so a short network failure does not
        // lose the pick; only the time-out bounds the retries. An absent media_items_set compares
        // unequal to true and means keep waiting.
        if (!polled)
            stderr_line(fmt::format("[wrenlo] google poll error: {}", polled.error().message));
        else if (polled->media_items_set == true)
            return true;
        if (elapsed_since(start) >= timeout) {
            // Deletion needs a live token and is skipped without one. Asking for that token can
            // itself reveal a dead grant, which is why the halted text is chosen after this line.
            if (auto live = token(grant)) server::delete_session(config_, *live, session.id);
            finish(grant == Grant::dead ? GOOGLE_REAUTH : std::string_view{});
            return false;
        }
        // The floor of one second keeps the loop from polling without a break. A cancel given
        // during the sleep is seen only when it ends.
        std::this_thread::sleep_for(std::chrono::seconds(std::max<std::uint64_t>(interval, 1)));
        // Only the time stamp moves, showing that the job is alive while index and total stay at
        // 0.
        app_.processing_progress.with(
            [](ProcessingProgress& progress) { progress.at = unix_seconds_now(); });
    }
}

// Answers the new row's id, or 0 when the insert fails or returns no row. The job carries on with
// 0 rather than stopping.
std::int64_t PickRun::open_sessions_row() {
    auto writer = app_.db.writer.lock();
    auto rows = writer->execute("INSERT INTO sessions (catalog, source, image_count) VALUES (?, "
                                "'google_pick', 0) RETURNING id",
                                {catalog_});
    if (!rows || rows->row_count() == 0) return 0;
    return rows->get_int64(0, 0).value_or(0);
}

// A known photo goes straight to the count at the end, without a download or a skip. A failed
// download or decode costs only this item and still answers true. The caller must have checked
// that media_file and base_url are present, as both are dereferenced here.
bool PickRun::ingest_item(const MediaItem& item, std::int64_t row) {
    const std::string photo_id = "gp:" + item.id;
    bool known = false;
    {
        // The block gives the writer back before the download, so the database is not held during
        // network traffic. A failed query counts as not known, and the item goes on to be
        // downloaded.
        auto writer = app_.db.writer.lock();
        auto rows = writer->execute("SELECT 1 FROM images WHERE lr_id = ?", {photo_id});
        known = rows && rows->row_count() > 0;
    }
    if (!known) {
        const std::string file_name =
            item.media_file->filename.value_or(item.id + ".jpg");
        image_source::PhotoMeta meta = server::media_item_to_photo_meta(item);
        // The measured time covers getting the token and downloading, but not decoding.
        const auto noted = std::chrono::steady_clock::now();
        Grant grant = Grant::live;
        auto bytes = with_token(grant, [&](const std::string& token) {
            return server::download_media(config_, token, *item.media_file->base_url,
                                                 RENDITION_SIDE);
        });
        if (grant == Grant::dead) {
            finish_reauth();
            return false;
        }
        if (!bytes) {
            const std::string& error = bytes.error().message;
            stderr_line(fmt::format("[wrenlo] google download {}: {}", file_name, error));
            record_skip_detail(state_, catalog_, photo_id, "download_error", "google", file_name,
                               error);
            note_skip("download_error");
            // The next item's progress carries this one's count.
            ++processed_;
            return true;
        }
        const auto acquire_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - noted)
                .count());
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
        auto decoded = image_source::decode_image_bytes(image_source::Bytes(data, bytes->size()), file_name);
        // Unlike a failed download, a failed decode falls through to the shared end of the method,
        // so its progress is published at once.
        if (!decoded) {
            const std::string error = decoded.error().text();
            stderr_line(fmt::format("[wrenlo] google decode {}: {}", file_name, error));
            record_skip_detail(state_, catalog_, photo_id, "decode_error", "google", file_name,
                               error);
            note_skip("decode_error");
        } else {
            AcquiredFrame frame;
            frame.meta = std::move(meta);
            frame.rgba = std::move(decoded->rgba);
            frame.width = decoded->width;
            frame.height = decoded->height;
            IngestIdentity identity;
            identity.file_size = static_cast<std::int64_t>(bytes->size());
            identity.source_row = source::SourceKind::google;
            // A returned value is the reason the frame was not kept, and it is tallied like the
            // other skips.
            if (auto skipped = ingest_frame(state_, catalog_, row, photo_id, std::move(frame),
                                            std::move(identity), RENDITION_SIDE, file_name,
                                            acquire_ms, std::nullopt))
                note_skip(*skipped);
        }
    }
    ++processed_;
    app_.processing_progress.with([&](ProcessingProgress& progress) {
        progress.index = processed_;
        progress.total = total_;
        progress.at = unix_seconds_now();
    });
    with_own_batch([&](BatchState& batch) { batch.done = processed_; });
    return true;
}

// Runs the stages in order, each of which may end the job: claim the source, wait, list, delete
// the session, ingest.
void PickRun::run(const PickerSession& session) {
    clear_source_skips(state_, catalog_);
    app_.processing_progress.with([](ProcessingProgress& progress) {
        progress.current = std::string(WAITING_TEXT);
        progress.index = 0;
        progress.total = 0;
        progress.at = unix_seconds_now();
        progress.server_run = true;
    });
    // The batch starts before the claim is tried, so a refused claim still has a batch to close,
    // which the finish below does.
    run_id_ = start_batch(app_.work, "google", catalog_);
    // Held in a local until run returns, so the claim spans the waiting as well as the ingest.
    const std::optional<SourceJobs::Claim> claim =
        claim_source_job(app_, catalog_, source::SourceKind::google);
    if (!claim) {
        finish();
        return;
    }

    if (!wait_for_pick(session)) return;

    Grant grant = Grant::live;
    auto listed = with_token(grant, [&](const std::string& token) {
        return server::list_media_items(config_, token, session.id);
    });
    if (grant == Grant::dead) {
        finish_reauth();
        return;
    }
    if (!listed) {
        const std::string& error = listed.error().message;
        stderr_line(fmt::format("[wrenlo] google list error: {}", error));
        finish("google_list_failed: " + error);
        return;
    }
    std::vector<MediaItem> items;
    // Items without a download address and videos are left out without being counted as skips:
    // five picked items with one video give a total of 4. An item with no type is kept, since an
    // empty optional differs from "VIDEO".
    for (MediaItem& item : *listed)
        if (item.media_file && item.media_file->base_url && item.type != "VIDEO")
            items.push_back(std::move(item));
    total_ = items.size();

    // The session goes before any download, whatever happens next.
    if (auto live = token(grant)) server::delete_session(config_, *live, session.id);
    if (grant == Grant::dead) {
        finish_reauth();
        return;
    }
    if (total_ == 0) {
        finish();
        state_.send_ui(server::DataChanged{});
        return;
    }

    // Opened only now, so a cancelled, timed-out or empty pick leaves no row in sessions.
    const std::int64_t row = open_sessions_row();
    app_.processing_progress.with([&](ProcessingProgress& progress) {
        progress.current.reset();
        progress.index = 0;
        progress.total = total_;
        progress.at = unix_seconds_now();
    });
    with_own_batch([&](BatchState& batch) { batch.total = total_; });

    for (const MediaItem& item : items) {
        std::optional<BatchControl> control;
        // A lost batch gives an empty control, which is not equal to pause, so a takeover ends
        // this loop just as a resume or a cancel does. The control is read between items, so an
        // item already begun is completed first.
        while ((control = own_control()) == BatchControl::pause)
            std::this_thread::sleep_for(PAUSE_STEP);
        if (!control) {
            // Another batch took the batch record over: it owns the progress and the end.
            state_.send_ui(server::DataChanged{});
            return;
        }
        if (*control == BatchControl::cancel) {
            finish();
            state_.send_ui(server::DataChanged{});
            return;
        }
        // The batch was already finished through finish_reauth, so only the page is left to be
        // told. Photos ingested before this one stay.
        if (!ingest_item(item, row)) {
            state_.send_ui(server::DataChanged{});
            return;
        }
    }

    // Logged before the batch reads as finished, so whoever sees it done finds the line.
    std::string line = fmt::format("google pick {} complete: {}/{} ingested",
                                   common::debug_quoted(catalog_), processed_, total_);
    if (skips_.total() > 0)
        line += fmt::format(", {} skipped: {}", skips_.total(), skips_.reasons());
    applog::scan_log(line);
    finish();
    state_.send_ui(server::DataChanged{});
}

} // namespace

void run_google_pick_ingest(const ServerState& state, const std::string& catalog,
                            const PickerSession& session) {
    AppState* app = state.app();
    if (app == nullptr) return;
    PickRun(state, *app, catalog).run(session);
}

// The job carries the session as JSON, which is read back before a thread is started. An
// unreadable one ends the batch here under the given run_id, with the reader's text in the
// message.
void spawn_google_pick_ingest(const ServerState& state, std::uint64_t run_id,
                              const GooglePick& job) {
    auto session = parse_session(job.picker_session.dump());
    AppState* app = state.app();
    if (!session) {
        if (app != nullptr)
            end_batch_at_once(state, *app, run_id,
                              "google: unreadable picker session (" + session.error().message +
                                  ")");
        return;
    }
    // The lambda owns its copies of the state, the source and the session, because the thread may
    // outlive the references passed in.
    start_runner_thread(state, "google", run_id,
                        [state, catalog = job.source, session = std::move(*session)] {
                            run_google_pick_ingest(state, catalog, session);
                        });
}

} // namespace server
