// The batch control route.
#include "desktop/batch/batch_control.hpp"

#include "core/common/text.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/batch/batch_resume.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/batch/work_runners.hpp"
#include "desktop/server/request_readers.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <iostream>

namespace server {
namespace {

/// Seconds an "lr" cancel keeps the echo window open.
constexpr std::uint64_t LR_ECHO_WINDOW_SECS = 25;

// One parsed control request. The action is the one mandatory field; an empty optional means the
// field was not given, which the actions treat differently from a given value.
struct ControlBody {
    std::string action;
    std::optional<std::string> scope;
    std::optional<std::uint64_t> queue_id;
    std::optional<std::string> catalog;
    std::optional<lrcat::LrSelection> selection;
    std::optional<BatchChain> chain;
};

// Reads the plain fields first and reports their errors together through finish, then converts the
// nested selection and chain. Nothing is changed in the application here, so a rejected body has
// no effect on the batch.
Read<ControlBody> read_control_body(const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return std::unexpected(body.error());
    JsonFields fields(*body);
    ControlBody out;
    out.action = fields.required_text("action");
    out.scope = fields.text("scope");
    const std::optional<std::int64_t> queue_id = fields.int64("queue_id");
    out.catalog = fields.text("catalog");
    if (auto done = fields.finish(); !done) return std::unexpected(done.error());
    const std::string refused = "Failed to deserialize the JSON body into the target type: ";
    // The id is read as signed and checked before the cast; otherwise -1 would turn into the
    // largest unsigned value.
    if (queue_id && *queue_id < 0)
        return std::unexpected(Rejection{422, refused + "queue_id: invalid value"});
    if (queue_id) out.queue_id = static_cast<std::uint64_t>(*queue_id);
    // An explicit null counts as no selection, the same as leaving the field out. This matters to
    // "start_lr", which marks such a job as implicit.
    if (auto it = body->find("selection"); it != body->end() && !it->is_null()) {
        auto selection = lrcat::selection_from_json(*it);
        if (!selection)
            return std::unexpected(
                Rejection{422, refused + "selection: " + selection.error().message});
        out.selection = std::move(*selection);
    }
    out.chain = BatchChain::from_body(*body);
    return out;
}

/// The user agent as logged: "?" when it holds a byte outside tab and 0x20-0x7E.
std::optional<std::string_view> printable_agent(const Request& request) {
    const std::optional<std::string_view> agent = request.header("user-agent");
    if (!agent) return std::nullopt;
    for (char c : *agent) {
        // Plain char may be signed, so bytes from 0x80 up could compare as negative without this
        // cast.
        const auto b = static_cast<unsigned char>(c);
        if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
    }
    return agent;
}

// Writes an absent text as None and a present one quoted, so that an empty scope and a missing one
// differ in the log.
std::string control_some_or_none(const std::optional<std::string>& text) {
    return text ? "Some(" + common::debug_quoted(*text) + ")" : "None";
}

void log_control_request(AppState& app, const ControlBody& body,
                         const std::optional<std::string_view>& agent) {
    std::string line;
    {
        // The line is built under the lock, so status, kind and name belong to the same moment; it
        // is written after the lock is released, so a slow stderr does not hold up the batch.
        std::lock_guard lock(app.work.batch_mutex);
        const BatchState& batch = app.work.batch;
        const std::uint64_t until = app.lr_cancel_until.get();
        const std::uint64_t now = unix_seconds_now();
        line = fmt::format(
            "[wrenlo] /batch/control action={} scope={} qid={} | active={}/{} name={} | "
            "echoWindow={} (now={}, {}) | UA={}",
            body.action, control_some_or_none(body.scope),
            body.queue_id ? fmt::format("Some({})", *body.queue_id) : std::string("None"),
            status_word(batch.status), batch.kind, common::debug_quoted(batch.name), until, now,
            now < until ? "OPEN" : "closed", agent ? agent->substr(0, 60) : "?");
    }
    std::cerr << line << '\n';
}

/// The cancel itself; the caller holds the batch lock.
void end_as_cancelled(AppState& app, BatchState& batch, std::uint64_t now) {
    // Sets the control word along with the status, so that code watching either one sees the
    // cancel.
    batch.control = BatchControl::cancel;
    batch.status = BatchStatus::cancelled;
    // Only an "lr" batch opens the echo window: a cancel at second 1000 sets it to 1025, and the
    // tests for now below that value hold through second 1024.
    if (batch.kind == "lr") app.lr_cancel_until.set(now + LR_ECHO_WINDOW_SECS);
}

// Decides between a real cancel and an echo from the plug-in. The whole decision runs under the
// batch lock, so the batch that is examined is the one that ends.
void apply_batch_cancel(AppState& app, bool from_lightroom) {
    std::lock_guard lock(app.work.batch_mutex);
    BatchState& batch = app.work.batch;
    const std::uint64_t now = unix_seconds_now();
    const std::string& kind = batch.kind;
    if (kind == "folder" || kind == "apple" || kind == "google" || kind == "lrcloud" ||
        kind == "lrcat") {
        const bool window_open = now < app.lr_cancel_until.get();
        if (from_lightroom || window_open) {
            // One ignored cancel uses up the window. After an "lr" cancel at 1000, a cancel at
            // 1010 during a "folder" batch is dropped and closes it; another at 1012 takes effect
            // unless it comes from Lightroom, whose cancels are ignored for these kinds with or
            // without a window.
            app.lr_cancel_until.set(0);
            std::cerr << fmt::format("[wrenlo] /batch/control cancel ignored: LR echo "
                                     "(lightroom={}) while '{}' is active\n",
                                     from_lightroom, kind);
            // Leaves without touching status or control, so the active batch goes on.
            return;
        }
    } else if (kind == "lr" && from_lightroom && (batch.recycling_lr || batch.recovering_lr)) {
        // During a planned restart the plug-in's own cancel does not end the "lr" batch, but a
        // cancel from another user agent still does.
        std::cerr << fmt::format("[wrenlo] /batch/control cancel ignored: LR wind-down echo "
                                 "during planned restart (recycling={}, recovering={})\n",
                                 batch.recycling_lr, batch.recovering_lr);
        return;
    }
    end_as_cancelled(app, batch, now);
}

// Builds the state part shared by the successful answers and the "no_catalog" one. The batch is
// read under its lock, which is released before the queue is read, so the two parts may come from
// slightly different moments.
nlohmann::json control_answer(AppState& app, bool ok, bool with_chain) {
    nlohmann::json out;
    {
        std::lock_guard lock(app.work.batch_mutex);
        out["batch"] = with_chain ? batch_json(app.work, app.work.batch) : app.work.batch.to_json();
    }
    out["queue"] = batch_queue_json(app.work);
    out["ok"] = ok;
    return out;
}

} // namespace

// Holds the batch lock around both steps and takes the queue lock inside it. Code that needs both
// locks must keep this order, batch before queue, or two threads could wait for each other.
bool withdraw_source_work(AppState& app, std::string_view source) {
    std::lock_guard batch_lock(app.work.batch_mutex);
    {
        std::lock_guard queue_lock(app.work.queue_mutex);
        std::erase_if(app.work.queue,
                      [&](const QueueEntry& entry) { return works_for_source(entry, source); });
    }
    BatchState& batch = app.work.batch;
    // Waiting jobs are already gone at this point, so false means just that no active batch
    // carried this name, not that nothing was removed.
    if (!batch.active() || batch.name != source) return false;
    end_as_cancelled(app, batch, unix_seconds_now());
    return true;
}

Result<Response> handle_batch_control(ServerState& state, const Request& request) {
    // The body is checked before the application state, so a malformed request gets its rejection
    // even when batch processing is unavailable.
    Read<ControlBody> body = read_control_body(request);
    if (!body) return body.error().response();
    AppState* app = state.app();
    if (app == nullptr) return fail(Errc::unavailable, "batch processing not available");
    const std::optional<std::string_view> agent = printable_agent(request);
    log_control_request(*app, *body, agent);
    const std::string& action = body->action;
    if (action == "pause") {
        {
            std::lock_guard lock(app->work.batch_mutex);
            app->work.batch.control = BatchControl::pause;
            // The control word is set in any case, but only a running batch becomes paused; a
            // finished or cancelled one keeps its status.
            if (app->work.batch.status == BatchStatus::running)
                app->work.batch.status = BatchStatus::paused;
        }
        note_control(state);
    } else if (action == "resume") {
        // A refused job has ended: resuming it means running it again.
        if (!run_refused_again(state)) {
            std::lock_guard lock(app->work.batch_mutex);
            app->work.batch.control = BatchControl::run;
            if (app->work.batch.status == BatchStatus::paused) {
                app->work.batch.status = BatchStatus::running;
                // The halt reason is cleared only when a paused batch really goes back to running.
                app->work.batch.halted.clear();
            }
        }
        note_control(state);
    } else if (action == "cancel") {
        // A missing or unprintable user agent counts as not being Lightroom.
        apply_batch_cancel(*app, agent && agent->find("Lightroom") != std::string_view::npos);
        note_control(state);
    } else if (action == "dequeue") {
        // Without an id nothing is removed, and an id that is no longer queued removes nothing
        // either; both still answer with ok true.
        if (body->queue_id) {
            std::lock_guard lock(app->work.queue_mutex);
            std::erase_if(app->work.queue,
                          [&](const QueueEntry& entry) { return entry.id == *body->queue_id; });
        }
    } else if (action == "clear_queue") {
        std::lock_guard lock(app->work.queue_mutex);
        app->work.queue.clear();
    } else if (action == "start_lr") {
        if (app->work_runners.rearm_after_failures) app->work_runners.rearm_after_failures();
        std::optional<std::string> catalog;
        // A blank catalog counts as missing and falls back to the one last reported as open.
        // Trimming serves only this test: the chosen path is passed on with its spaces.
        if (body->catalog && !common::trim_ascii(*body->catalog).empty()) {
            catalog = body->catalog;
        } else if (auto reported = app->lr_open_catalog.get();
                   reported && !common::trim_ascii(*reported).empty()) {
            catalog = std::move(reported);
        }
        if (!catalog) {
            nlohmann::json out = control_answer(*app, false, false);
            out["error"] = "no_catalog";
            return Response::json(200, out.dump());
        }
        // Recorded before value_or fills in a default selection, after which a missing selection
        // and an empty one would look alike.
        const bool implicit = !body->selection.has_value();
        LightroomScope job{*catalog, body->scope.value_or("all"),
                                 body->selection.value_or(lrcat::LrSelection{}), implicit};
        state.enqueue_batch_in_chain("lr", *catalog, std::move(job), body->chain);
        // Tries to start the job at once; the answer below is built afterwards and so reflects the
        // outcome.
        try_dispatch_next(state);
    } else {
        // Answers without the batch and queue, and with status 200, so a caller has to look at ok
        // rather than at the HTTP status.
        return Response::json(
            200, nlohmann::json{{"error", "unknown action: " + action}, {"ok", false}}.dump());
    }
    return Response::json(200, control_answer(*app, true, true).dump());
}

} // namespace server
