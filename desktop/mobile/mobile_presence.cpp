// The presence table of the phone link, its page event and refresher, and its two routes.
#include "desktop/mobile/mobile_presence.hpp"

#include "core/applog/applog.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/mobile/mobile_clients.hpp"
#include "desktop/mobile/mobile_state.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace server {
namespace {

// Tracks which phones were seen lately and how far each one's sync has come, and tells the page
// when that picture changes. `seen` creates a device's entry, while reports and estimates only
// update an existing one; `snapshot` drops expired entries and renders the rest. `publish` sends a
// changed snapshot and starts a single background thread, which repeats this through
// `refresh_round` until no device is left. One mutex guards the table and another the last
// published text.
constexpr std::string_view PHASES[] = {"done", "photos", "templates", "thumbnails", "corrections"};

/// No estimate within 30 s of the phone's own report.
bool reported_recently(const Seen& seen, std::uint64_t now) {
    // Adding to the older time, not subtracting it from `now`, avoids an unsigned wrap when the
    // clock was set back. With a report at 100, 129 still counts as recent and 130 does not.
    return seen.last_report && now < *seen.last_report + REPORT_PRECEDENCE_SECS;
}

/// Sends the snapshot's devices to the page when they changed since the last send.
void send_if_changed(AppState& app, const nlohmann::json& snap) {
    // `changed` also records the snapshot as published, so it must be called once for each
    // intended send.
    if (app.mobile->presence.changed(snap))
        (void)app.events.send(MobilePresence{
            snap["devices"].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

/// Every 5 s a round, until a round lists no device. The task keeps no hold on the state
/// between rounds: a state released meanwhile ends it.
void spawn_refresher(std::weak_ptr<AppState> weak) {
    // The thread is detached and holds only a weak pointer, so it cannot keep the state alive
    // while it sleeps.
    std::thread([weak = std::move(weak)] {
        auto tick = std::chrono::steady_clock::now();
        for (;;) {
            // Counted from the previous tick, not from now, so the time a round takes does not add
            // to the period.
            tick += std::chrono::seconds(REFRESH_PERIOD_SECS);
            std::this_thread::sleep_until(tick);
            auto app = weak.lock();
            if (!app || !refresh_round(*app, unix_seconds_now())) return;
        }
    }).detach();
}

} // namespace

void Presence::seen(std::string_view id, std::string_view name, std::uint64_t now) {
    std::lock_guard lock(devices_mutex_);
    // Creates the entry on first sight. For a known device only name and time change, so its
    // progress and last report survive.
    Seen& entry = devices_[std::string(id)];
    entry.name = std::string(name);
    entry.last_seen = now;
}

void Presence::forget(std::string_view id) {
    std::lock_guard lock(devices_mutex_);
    if (auto it = devices_.find(id); it != devices_.end()) devices_.erase(it);
}

void Presence::report(std::string_view id, std::string_view phase, std::uint64_t done,
                      std::uint64_t total, std::uint64_t now) {
    std::lock_guard lock(devices_mutex_);
    auto it = devices_.find(id);
    // A report does not create a device: an id that was never seen, was forgotten or has expired
    // is ignored.
    if (it == devices_.end()) return;
    // Set before the phase is looked at, so "done" also holds back estimates for a while;
    // otherwise the next request could bring the finished progress back.
    it->second.last_report = now;
    if (phase == "done") {
        it->second.progress.reset();
        return;
    }
    // The phone's total is kept and its count cut to fit: 12 of 10 becomes 10 of 10. A total of 0
    // sets no limit.
    if (total != 0 && total < done) done = total;
    it->second.progress = Progress{std::string(phase), done, total, now, true};
}

// Guesses progress from the pages a phone fetches, when it has not reported lately itself.
void Presence::estimate_page(std::string_view id, bool first_page, bool total_known,
                             std::int64_t total, std::uint64_t page_photos, bool last_page,
                             std::uint64_t now) {
    std::lock_guard lock(devices_mutex_);
    auto it = devices_.find(id);
    if (it == devices_.end() || reported_recently(it->second, now)) return;
    const auto& current = it->second.progress;
    std::uint64_t done = page_photos;
    std::uint64_t new_total = total_known && total > 0 ? static_cast<std::uint64_t>(total) : 0;
    // A later page adds to a count that is still fresh: 50 photos after 100 give 150, with the
    // earlier total kept. A first page, another phase or a stale count starts over from this page
    // alone.
    if (current && current->phase == "photos" && !first_page &&
        now < current->at + PROGRESS_FRESH_SECS) {
        done = page_photos + current->done;
        new_total = current->total;
    }
    // After the last page the photos count as listed, so the estimate moves on to thumbnails at 0
    // of the same total.
    if (last_page)
        it->second.progress = Progress{"thumbnails", 0, new_total, now, false};
    else
        it->second.progress = Progress{"photos", done, new_total, now, false};
}

void Presence::estimate_thumb(std::string_view id, std::uint64_t now) {
    std::lock_guard lock(devices_mutex_);
    auto it = devices_.find(id);
    if (it == devices_.end() || reported_recently(it->second, now)) return;
    const auto& current = it->second.progress;
    std::uint64_t done = 1;
    std::uint64_t total = 0;
    if (current && current->phase == "thumbnails" && now < current->at + PROGRESS_FRESH_SECS) {
        done = current->done + 1;
        total = current->total;
    }
    // Unlike in `report`, the total gives way here: a 41st thumbnail of 40 shows as 41 of 41, so
    // the count never exceeds a known total.
    if (total != 0 && total < done) total = done;
    it->second.progress = Progress{"thumbnails", done, total, now, false};
}

nlohmann::json Presence::snapshot(std::uint64_t now) {
    std::vector<std::pair<std::string, Seen>> listed;
    {
        std::lock_guard lock(devices_mutex_);
        // Expiry happens only here, so a silent device stays in the table until the next snapshot.
        // The copy made next lets sorting and rendering run without the lock.
        std::erase_if(devices_, [&](const auto& entry) {
            return entry.second.last_seen + DEVICE_EXPIRY_SECS <= now;
        });
        listed.assign(devices_.begin(), devices_.end());
    }
    // The map is ordered by id, so a stable sort keeps ids in order among equal seconds.
    std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
        return a.second.last_seen > b.second.last_seen;
    });
    nlohmann::json devices = nlohmann::json::array();
    for (const auto& [id, seen] : listed) {
        nlohmann::json sync = nullptr;
        // Stale progress is shown as null while the device stays listed, since the two run out
        // separately.
        if (seen.progress && now < seen.progress->at + PROGRESS_FRESH_SECS)
            sync = {{"phase", seen.progress->phase},
                    {"done", seen.progress->done},
                    {"total", seen.progress->total},
                    {"source", seen.progress->from_phone ? "phone" : "estimate"}};
        devices.push_back({{"id", id}, {"name", seen.name}, {"sync", std::move(sync)}});
    }
    return {{"devices", std::move(devices)}};
}

bool Presence::changed(const nlohmann::json& snapshot) {
    // Object keys are rendered in sorted order, so equal content gives equal text and comparing
    // strings is enough.
    std::string text = snapshot.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard lock(published_mutex_);
    if (last_published_ == text) return false;
    last_published_ = std::move(text);
    return true;
}

void publish(const ServerState& state) {
    AppState* app = state.app();
    if (!app || !app->mobile) return;
    const nlohmann::json snap = app->mobile->presence.snapshot(unix_seconds_now());
    send_if_changed(*app, snap);
    // An empty list has been sent by now if it was a change, so the page can clear its display; it
    // just needs no refresher.
    if (snap["devices"].empty()) return;
    // `exchange` returns the former value, so of several callers at once only the one that finds
    // false starts the thread.
    if (!app->mobile->refresher_running.exchange(true)) spawn_refresher(state.weak_app());
}

bool refresh_round(AppState& app, std::uint64_t now) {
    if (!app.mobile) return false;
    const nlohmann::json snap = app.mobile->presence.snapshot(now);
    send_if_changed(app, snap);
    if (!snap["devices"].empty()) return true;
    // Lowering the flag lets a later `publish` start a new thread; returning false ends this one.
    app.mobile->refresher_running.store(false);
    return false;
}

Result<Response> handle_presence(ServerState& state, const Request&) {
    AppState* app = state.app();
    if (!app || !app->mobile) return fail(Errc::unavailable, "the phone link is not available");
    return Response::json(200, app->mobile->presence.snapshot(unix_seconds_now()).dump());
}

Result<Response> post_progress(ServerState& state, const Request& request) {
    if (!request.header("content-type"))
        return err(400, "bad_request", "expected {phase, done, total}");
    auto body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    std::string phase = fields.required_text("phase");
    std::int64_t done = fields.required_int64("done");
    std::int64_t total = fields.required_int64("total");
    if (auto shaped = fields.finish(); !shaped) return shaped.error().response();
    // Tested before the casts below, where -1 would turn into 18446744073709551615.
    if (done < 0 || total < 0)
        return Rejection{422, "Failed to deserialize the JSON body into the target type: "
                              "invalid value: a negative integer, expected u64"}
            .response();
    if (std::find(std::begin(PHASES), std::end(PHASES), phase) == std::end(PHASES))
        return err(400, "bad_phase", "unknown phase");
    auto device = device_of(request);
    AppState* app = state.app();
    // A request without a recognised device is still checked in full and answered with 204, but
    // records nothing.
    if (device && app && app->mobile) {
        // Recorded before `publish`, so that the snapshot sent to the page already holds this
        // report.
        app->mobile->presence.report(device->id, phase, static_cast<std::uint64_t>(done),
                                     static_cast<std::uint64_t>(total), unix_seconds_now());
        publish(state);
    }
    return Response{204, {}, {}};
}

} // namespace server
