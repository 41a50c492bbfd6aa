// Start-up restore of the batches the last exit interrupted, and the wait for the models.
#include "desktop/batch/batch_resume.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "core/lrcat/facts.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/lightroom/lrcat_paths.hpp"
#include "desktop/models/model_slots.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

namespace server {

namespace {

/// A batch row that pass 1 kept, in row order.
struct Interrupted {
    std::string key;
    std::string kind;
    std::string model;
    nlohmann::json work;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool paused = false;
};

/// Batches left paused when more than this many photos remain.
constexpr std::uint64_t kRunningRestoreLimit = 500;

std::optional<std::string> restore_text(const nlohmann::json& work, const char* name) {
    if (!work.is_object()) return std::nullopt;
    auto it = work.find(name);
    if (it == work.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<lrcat::LrSelection> restore_selection(const nlohmann::json& work) {
    if (!work.is_object() || !work.contains("selection")) return std::nullopt;
    auto read = lrcat::selection_from_json(work["selection"]);
    if (!read) return std::nullopt;
    return *read;
}

/// Whether the work names an explicit part of its source (a non-blank selection node).
bool restore_names_a_part(const nlohmann::json& work) {
    if (!work.is_object()) return false;
    auto selection = work.find("selection");
    if (selection == work.end() || !selection->is_object()) return false;
    auto nodes = selection->find("nodes");
    if (nodes == selection->end() || !nodes->is_array()) return false;
    return std::any_of(nodes->begin(), nodes->end(), [](const nlohmann::json& node) {
        if (!node.is_string()) return false;
        const auto& text = node.get_ref<const std::string&>();
        return text.find_first_not_of(" \t\r\n\f\v") != std::string::npos;
    });
}

/// The work's "albums" when it is an array of strings.
std::optional<std::vector<std::string>> restore_albums(const nlohmann::json& work) {
    if (!work.is_object()) return std::nullopt;
    auto albums = work.find("albums");
    if (albums == work.end() || !albums->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& album : *albums) {
        if (!album.is_string()) return std::nullopt;
        out.push_back(album.get<std::string>());
    }
    return out;
}

/// A cloud scan of some albums, not of the whole account.
bool restore_names_albums(const nlohmann::json& work) {
    auto albums = restore_albums(work);
    return albums && !albums->empty();
}

/// The re-run job a resume row describes.
Rerun restore_rerun_job(const nlohmann::json& work) {
    Rerun job;
    job.label = restore_text(work, "label").value_or("Re-analysis");
    job.scope = restore_text(work, "scope").value_or("all");
    job.catalog = restore_text(work, "catalog");
    job.reason = restore_text(work, "reason").value_or("");
    job.selection = restore_selection(work).value_or(lrcat::LrSelection{});
    const auto queued_models = restore_text(work, "queued_models");
    std::optional<std::uint64_t> queued_at;
    if (work.is_object()) {
        auto it = work.find("queued_at");
        if (it != work.end() && it->is_number_integer() &&
            (it->is_number_unsigned() || it->get<std::int64_t>() >= 0))
            queued_at = it->get<std::uint64_t>();
    }
    if (queued_at && queued_models) {
        job.queued_at = queued_at;
        job.queued_models = queued_models;
    }
    return job;
}

/// A non-negative integer member of the work, if it has one.
std::optional<std::int64_t> restore_count(const nlohmann::json& work, const char* name) {
    if (!work.is_object()) return std::nullopt;
    auto it = work.find(name);
    if (it == work.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    const auto value = it->get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return value;
}

/// Whether an interrupted direct analysis may be queued again: its catalog and previews must
/// be reachable, and it must have made progress since the last start-up that restored it (a
/// scan that keeps crashing the application is not restored forever). Records the progress
/// seen now in the row's work. Logs every refusal.
bool restore_lrcat_may_run(const ServerState& state, AppState& app, Interrupted& row,
                           std::int64_t now) {
    const std::string name = restore_text(row.work, "name").value_or("");
    const bool direct =
        app.settings.with([](const ServerSettings& s) { return s.lr_direct_analysis; });
    std::optional<std::string> path;
    if (direct && !common::trim_ascii(name).empty()) path = lrcat_path_for(state, name);
    if (!path || !lrcat::direct_available(*path)) {
        applog::durable(fmt::format("BATCH NOT RESUMED (lrcat) — {}: the direct analysis cannot "
                                    "run (catalog or previews unavailable)",
                                    name));
        return false;
    }
    const std::int64_t since = restore_count(row.work, "since").value_or(0);
    auto guard = app.db.writer.lock();
    const auto done =
        static_cast<std::int64_t>(analysed_since(guard.conn(), name, since).size());
    if (const auto before = restore_count(row.work, "restored_at_done"); before && done <= *before) {
        (void)guard->execute(
            "UPDATE batch_resume SET control = ?, updated_at = ? WHERE key = ?",
            {std::string("cancel"), now, row.key});
        applog::durable(fmt::format("BATCH NOT RESUMED (lrcat) — {}: no progress since the last "
                                    "launch resumed it ({} done)",
                                    name, done));
        return false;
    }
    row.work["restored_at_done"] = done;
    (void)guard->execute("UPDATE batch_resume SET work = ? WHERE key = ?",
                         {row.work.dump(), row.key});
    return true;
}

/// Pass 1: the rows that can still be resumed; stale, cancelled and unreadable rows go.
std::vector<Interrupted> restore_read_rows(db::Connection& conn, std::optional<std::int64_t> now) {
    std::vector<Interrupted> kept;
    auto rows = conn.execute("SELECT key, kind, work, control, model_key, total, updated_at "
                             "FROM batch_resume ORDER BY updated_at");
    if (!rows) return kept;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto key = rows->get_text(r, 0);
        auto kind = rows->get_text(r, 1);
        auto work = rows->get_text(r, 2);
        auto control = rows->get_text(r, 3);
        auto model = rows->get_text(r, 4);
        auto total = rows->get_int64(r, 5);
        auto updated = rows->get_int64(r, 6);
        if (!key || !kind || !work || !control || !model || !total || !updated) continue;
        if (now && *now - std::max<std::int64_t>(*updated, 0) > BATCH_RESUME_MAX_AGE_SECONDS) {
            forget(conn, *key);
            continue;
        }
        if (*control != "run" && *control != "pause") {
            forget(conn, *key);
            continue;
        }
        nlohmann::json parsed = nlohmann::json::parse(*work, nullptr, false);
        if (parsed.is_discarded()) {
            forget(conn, *key);
            continue;
        }
        std::uint64_t done = 0;
        if (auto count = conn.execute("SELECT COUNT(*) FROM batch_resume_done WHERE key = ?",
                                      {*key});
            count && count->row_count() > 0)
            done = static_cast<std::uint64_t>(std::max<std::int64_t>(
                count->get_int64(0, 0).value_or(0), 0));
        kept.push_back(Interrupted{std::move(*key), std::move(*kind), std::move(*model),
                                   std::move(parsed), done,
                                   static_cast<std::uint64_t>(std::max<std::int64_t>(*total, 0)),
                                   *control == "pause"});
    }
    return kept;
}

} // namespace

std::size_t restore_interrupted(const ServerState& state) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    return restore_interrupted_at(
        state, seconds >= 0 ? std::optional<std::int64_t>(seconds) : std::nullopt);
}

std::size_t restore_interrupted_at(const ServerState& state, std::optional<std::int64_t> now) {
    AppState* app = state.app();
    if (app == nullptr) return 0;
    const std::string current = model_key(state);

    std::vector<Interrupted> rows;
    {
        auto guard = app->db.writer.lock();
        rows = restore_read_rows(guard.conn(), now);
    }

    std::size_t count = 0;
    for (Interrupted& row : rows) {
        if (row.kind == "apple") {
            {
                auto guard = app->db.writer.lock();
                forget(guard.conn(), row.key);
            }
            applog::durable("BATCH NOT RESUMED (apple) — not available on this platform");
            continue;
        }
        if (row.kind == "rerun" && row.model != current) {
            {
                auto guard = app->db.writer.lock();
                forget(guard.conn(), row.key);
            }
            applog::durable(fmt::format("BATCH NOT RESUMED (rerun) — models changed ({} → {}), "
                                        "{}/{} done before",
                                        row.model, current, row.done, row.total));
            continue;
        }
        if (row.kind == "lrcat" && !restore_lrcat_may_run(state, *app, row, now.value_or(0)))
            continue;

        // The queue keeps the kind as a view: only literals may name it.
        std::string_view job_kind;
        std::string label;
        std::string progress;
        QueuedWork job;
        if (row.kind == "rerun") {
            Rerun rerun = restore_rerun_job(row.work);
            job_kind = "rerun";
            label = rerun.label;
            progress = fmt::format("{}/{} done before the quit", row.done, row.total);
            job = std::move(rerun);
        } else if (row.kind == "lrcat") {
            auto name = restore_text(row.work, "name");
            if (!name) continue;
            LightroomScope scan;
            scan.catalog = *name;
            scan.scope = restore_text(row.work, "scope").value_or("new");
            scan.selection = restore_selection(row.work).value_or(lrcat::LrSelection{});
            job_kind = "lr";
            label = *name;
            progress = "interrupted direct analysis";
            job = std::move(scan);
        } else if (row.kind == "lrcloud") {
            auto name = restore_text(row.work, "name");
            if (!name) continue;
            job_kind = "lrcloud";
            label = *name;
            progress = "interrupted scan";
            job = LrCloud{*name, restore_albums(row.work)};
        } else {
            continue;
        }

        const std::uint64_t left = row.total > row.done ? row.total - row.done : 0;
        const bool running =
            !row.paused &&
            (row.kind == "lrcloud" ? restore_names_albums(row.work) : restore_names_a_part(row.work)) &&
            left <= kRunningRestoreLimit;
        if (!running) app->paused_resume_keys.with([&](auto& keys) { keys.insert(row.key); });
        std::optional<BatchChain> chain;
        if (row.work.is_object() && row.work.contains("chain"))
            chain = de_batch_chain(row.work["chain"]);
        state.enqueue_batch_in_chain(job_kind, label, std::move(job), chain);
        std::string suffix;
        if (row.paused)
            suffix = ", paused";
        else if (!running)
            suffix = ", paused (whole source or large: waits for « Resume »)";
        applog::durable(
            fmt::format("BATCH RESTORED ({}) — {}, {}{}", job_kind, label, progress, suffix));
        ++count;
    }
    return count;
}

ResumePolling default_polling() {
    ResumePolling polling;
    polling.ready = [](const ServerState& state) {
        return detector_available(state) && species_id_available(state);
    };
    polling.restore = restore_interrupted;
    polling.dispatch = try_dispatch_next;
    polling.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    return polling;
}

void restore_interrupted_when_ready(const ServerState& state, const ResumePolling& polling) {
    for (int attempt = 0; attempt < polling.attempts; ++attempt) {
        if (polling.ready(state)) {
            if (polling.restore(state) > 0) polling.dispatch(state);
            return;
        }
        if (attempt + 1 < polling.attempts) polling.sleep(polling.interval);
    }
}

} // namespace server
