// The detector loader: waits for a detector file, loads it (on the CPU again when the accelerated
// load fails), checks the accelerator against the CPU, publishes the detector and its record, and
// runs again after every change of the model files.
#include "core/applog/applog.hpp"
#include "core/detector_load/detector_load.hpp"
#include "core/download/manifest.hpp"
#include "core/ep_probe/ep_probe.hpp"
#include "core/gpu_adapters/gpu_adapters.hpp"
#include "core/inference/accelerator.hpp"
#include "core/inference/detector.hpp"
#include "core/inference/ort_runtime.hpp"
#include "core/inference/session.hpp"
#include "desktop/models/manifest_fetch.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/models/model_load_tasks.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <variant>

namespace server {

namespace {

using detector_load::DetectorLoadAttempt;
using detector_load::DetectorLoadError;
using detector_load::LoadOutcome;

// Goes into each candidate's probe context beside the file name and the adapter name. A saved
// self-check verdict is tested against that context, so changing this text changes what old
// verdicts are compared with.
constexpr const char* DIRECTML_TAG = "1.15.4";
// Fallbacks are noted under this label and the self-check reads the accelerator text back by it,
// so both sides must keep using the same string.
constexpr const char* DETECTOR_LABEL = "RTDETR";

/// Runs `job` on a thread of its own and waits at most `limit`; the thread is abandoned after a
/// time-out. Nothing on time-out; the text of an exception when the job threw.
template <class T>
std::optional<std::variant<T, std::string>> detector_bounded_job(std::function<T()> job,
                                                                 std::chrono::milliseconds limit) {
    // Held by shared_ptr from both sides: after a time-out the caller is gone while the thread may
    // still write its result here, so this can't live on the caller's stack.
    struct Channel {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<std::variant<T, std::string>> value;
    };
    auto channel = std::make_shared<Channel>();
    try {
        std::thread([channel, job = std::move(job)] {
            std::optional<std::variant<T, std::string>> value;
            try {
                // The index tells the cases apart, not the type: 0 is whatever the job returned, 1
                // is the text of a throw. A job that returns an error Result without throwing
                // therefore still arrives as index 0.
                value.emplace(std::in_place_index<0>, job());
            } catch (const std::exception& e) {
                value.emplace(std::in_place_index<1>, e.what());
            } catch (...) {
                value.emplace(std::in_place_index<1>, "unknown failure");
            }
            // Taken only once the job is done. Holding it during the job would keep the waiter
            // from waking at its limit.
            std::lock_guard lock(channel->mutex);
            channel->value = std::move(value);
            channel->cv.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        // A thread that could not be started is reported like a throwing job, so callers don't
        // mistake it for a time-out.
        return std::variant<T, std::string>(std::in_place_index<1>, e.what());
    }
    std::unique_lock lock(channel->mutex);
    // The predicate covers a result stored before the wait began as well as spurious wake-ups.
    channel->cv.wait_for(lock, limit, [&] { return channel->value.has_value(); });
    // Still empty after a time-out. A result that comes later stays in the channel and is freed
    // with the thread's own reference.
    return std::move(channel->value);
}

using DetectorOnce = std::expected<inference::Detector, DetectorLoadAttempt>;

// Folds the three ways a load can go wrong (no answer, a throw, an error Result) into one
// DetectorLoadAttempt. Only the first is marked TimedOut, and the retry decision is made on that
// outcome.
DetectorOnce load_detector_once(const std::filesystem::path& path, bool accelerate,
                                std::chrono::milliseconds limit) {
    // The path is captured by value because the thread may outlive this call.
    auto outcome = detector_bounded_job<Result<inference::Detector>>(
        [path, accelerate] { return inference::load_rtdetr_from_file(path, accelerate); }, limit);
    // The cast drops fractions of a second: a limit of 1500 ms is reported as "after 1 s".
    if (!outcome)
        return std::unexpected(DetectorLoadAttempt{
            fmt::format("no answer after {} s",
                        std::chrono::duration_cast<std::chrono::seconds>(limit).count()),
            accelerate, LoadOutcome::TimedOut});
    if (outcome->index() == 1)
        return std::unexpected(DetectorLoadAttempt{
            fmt::format("load task panicked: {}", std::get<1>(*outcome)), accelerate,
            LoadOutcome::Failed});
    auto& result = std::get<0>(*outcome);
    if (!result)
        return std::unexpected(DetectorLoadAttempt{detector_load::load_error_line(result.error()),
                                                   accelerate, LoadOutcome::Failed});
    return *result;
}

std::string_view detector_kind_text(LoadOutcome outcome) {
    return outcome == LoadOutcome::TimedOut ? "timeout" : "failed";
}

std::string detector_hint_part(const std::optional<std::string>& hint) {
    return hint ? fmt::format(" — hint: {}", *hint) : std::string();
}

struct DetectorLoaded {
    inference::Detector detector;
};

// At most two loads: the one asked for, then one on the CPU if the resolver allows it. Each gets
// the full limit, so a limit of 60 s can block for about 120 s. The error returned carries the
// attempts in the order they were made.
std::expected<DetectorLoaded, DetectorLoadError>
load_detector_resilient(const std::filesystem::path& path, bool accelerate,
                        std::chrono::milliseconds limit) {
    const bool coreml = inference::is_coreml_path(path);
    auto first = load_detector_once(path, accelerate, limit);
    if (first) return DetectorLoaded{*first};

    // Looked up only after a failure, then reused for the log line and for whichever error is
    // returned.
    const auto hint = detector_load::vcredist_hint(detector_load::missing_vc_runtime_dlls());
    applog::durable(fmt::format("RT-DETR load error ({}, accel={}) on {}: {}{}",
                                detector_kind_text(first.error().outcome), accelerate,
                                path.string(), first.error().detail, detector_hint_part(hint)));
    const auto resolution =
        detector_load::resolve_detector_ep(accelerate, coreml, first.error().outcome);
    std::vector<DetectorLoadAttempt> attempts{first.error()};
    // No retry is due, so the error lists the first attempt alone.
    if (resolution.action != detector_load::EpResolution::Action::RetryOnCpu)
        return std::unexpected(detector_load::detector_load_failure(attempts, hint));

    applog::durable(fmt::format(
        "RT-DETR: retrying on the CPU after the accelerated load failed ({})",
        resolution.accelerator_text));
    auto second = load_detector_once(path, false, limit);
    if (second) {
        // Noted only once the CPU session exists; a failed retry leaves no fallback on record.
        inference::note_accelerator_fallback(DETECTOR_LABEL, resolution.accelerator_text);
        applog::durable(fmt::format("RT-DETR loaded on the CPU: {}", resolution.accelerator_text));
        return DetectorLoaded{*second};
    }
    applog::durable(fmt::format("RT-DETR CPU retry failed too on {}: {}", path.string(),
                                second.error().detail));
    attempts.push_back(second.error());
    return std::unexpected(detector_load::detector_load_failure(attempts, hint));
}

// Log text only. A top box of class "dog" with confidence 0.9131 starts as "Some(dog 0.913 [",
// followed by the four box numbers, also to three decimals.
std::string detector_top_text(const std::optional<ep_probe::TopDetection>& top) {
    if (!top) return "None";
    return fmt::format("Some({} {:.3} [{:.3}, {:.3}, {:.3}, {:.3}])", top->class_name,
                       top->confidence, top->bbox[0], top->bbox[1], top->bbox[2], top->bbox[3]);
}

/// The accelerator self-check after a successful load; returns the detector to publish.
inference::Detector windows_detector_self_check(AppState& app, const std::filesystem::path& data_dir,
                                                const std::filesystem::path& path,
                                                inference::Detector loaded, bool accelerate,
                                                bool pinned_cpu,
                                                const std::optional<ep_probe::DetectorEpRecord>& saved,
                                                const ep_probe::EpContext& context,
                                                std::chrono::milliseconds limit) {
    // An earlier verdict already sent this load to the CPU, so there is no DirectML session to
    // compare. The saved record is published again and the probe is skipped.
    if (pinned_cpu) {
        inference::note_accelerator_fallback(DETECTOR_LABEL, "CPU (DirectML gave wrong detections)");
        app.detector_ep_record.set(saved);
        return loaded;
    }
    // Only a session reported as running on DirectML is probed. The prefix test lets the text
    // carry more after that word.
    const auto text = inference::accelerator(DETECTOR_LABEL);
    if (!accelerate || !text || !text->starts_with("DirectML")) return loaded;

    // Two limits are at work: the probe is handed 60 s as its own, and the hour outside bounds the
    // whole job. Everything is captured by value, since the thread is abandoned if that hour runs
    // out.
    auto job = detector_bounded_job<ep_probe::ProbeOutcome>(
        [loaded, path, saved, context] {
            return ep_probe::run_detector_probe(loaded, path, saved, context,
                                                std::chrono::seconds(60));
        },
        std::chrono::hours(1));
    // Covers both no answer and a throw. Neither says anything about the detections, so the
    // DirectML session stays and the published record is left as it was.
    if (!job || job->index() == 1) {
        applog::durable(fmt::format("detector self-check: task failed ({}) — keeping DirectML",
                                    job ? std::get<1>(*job) : std::string("no answer")));
        return loaded;
    }
    const ep_probe::ProbeOutcome& outcome = std::get<0>(*job);
    if (!outcome) {
        // The probe gave no run: no new verdict; a stuck session moves this launch to the CPU.
        app.detector_ep_record.set(saved && ep_probe::record_is_current(*saved, context)
                                       ? saved
                                       : std::nullopt);
        // Both conditions are needed: a probe that timed out on a session that is not stuck keeps
        // DirectML. No verdict is saved on this path, so the switch is not carried to the next
        // launch.
        if (outcome.error().timed_out && ep_probe::ort_session_wedged(loaded)) {
            applog::durable("detector self-check: DirectML did not answer — this launch runs the "
                            "detector on the CPU");
            auto cpu = load_detector_once(path, false, limit);
            if (cpu) {
                inference::note_accelerator_fallback(DETECTOR_LABEL, "CPU (DirectML did not answer)");
                return *cpu;
            }
            applog::durable(fmt::format(
                "detector self-check: CPU load failed too ({}) — keeping DirectML", cpu.error().detail));
        }
        return loaded;
    }
    const ep_probe::DetectorProbeRun& run = *outcome;
    applog::durable(fmt::format("detector self-check: {} — DirectML top {}, CPU top {}",
                                ep_probe::debug_string(run.verdict),
                                detector_top_text(run.dml_top), detector_top_text(run.cpu_top)));
    // A run may come without a record. When there is one, a failed save is only logged and the
    // record is still published in memory, so the verdict holds for this launch.
    if (run.record) {
        if (auto saved_ok = ep_probe::save_detector_ep_record(
                ep_probe::detector_ep_record_path(data_dir), *run.record);
            !saved_ok)
            applog::durable(fmt::format("detector self-check: could not save the verdict: {}",
                                        saved_ok.error().message));
        app.detector_ep_record.set(run.record);
    } else {
        // A saved record is kept only while it matches this context; one for another adapter or
        // model file is cleared instead of being shown as current.
        app.detector_ep_record.set(saved && ep_probe::record_is_current(*saved, context)
                                       ? saved
                                       : std::nullopt);
    }
    // The probe hands back the CPU session it compared with, so the switch needs no further load.
    // Without that session the loaded detector is returned below.
    if (run.verdict.kind == ep_probe::EpVerdict::Kind::Banned && run.cpu_detector) {
        inference::note_accelerator_fallback(DETECTOR_LABEL, "CPU (DirectML gave wrong detections)");
        applog::durable("detector self-check: DirectML gives wrong detections here — the detector "
                        "now runs on the CPU");
        return *run.cpu_detector;
    }
    return loaded;
}

void publish_detector(AppState& app, const std::filesystem::path& path, inference::Detector detector) {
    LoadedModel record =
        LoadedModel::resolve(download::Role::Detector, path, "onnx", std::nullopt, DETECTOR_LABEL);
    // Logged before the record is moved from on the next line.
    stderr_line(fmt::format("[wrenlo] RT-DETR ready ({} {} on {})", record.name,
                            record.version.value_or("(no version)"), record.engine));
    app.detector_model.set(std::move(record));
    // Set after the model record, so the record for this detector is already in place when the
    // detector appears. The load error of an earlier pass is cleared last.
    app.detector.set(std::move(detector));
    app.detector_load_error.set(std::nullopt);
}

// Folder order outranks name order: folders A and B with names x and y give A/x, A/y, B/x, B/y.
// The pass publishes the first one that loads.
std::vector<std::filesystem::path> detector_candidates(const ModelLoaderEnv& env) {
    const auto names = candidate_filenames(download::Role::Detector);
    std::vector<std::filesystem::path> out;
    for (const auto& folder : model_folders(env))
        for (const auto& name : names) out.push_back(folder / name);
    return out;
}

// The error_code overload makes a path that cannot be examined count as absent instead of throwing
// out of the loader.
bool detector_file_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

/// One load; true when a detector was published. Ends without one once `changes` closes.
bool detector_pass(AppState& app, const ModelLoaderEnv& env,
                   const rt::Watch<std::uint64_t>::Receiver& changes) {
    // Read once per pass, so a change of the setting takes effect at the next load.
    const bool accelerate = app.settings.with([](const ServerSettings& s) { return s.coreml_enabled; });
    stderr_line(fmt::format("[wrenlo] CoreML acceleration: {}", accelerate));

    const auto candidates = detector_candidates(env);
    bool any = false;
    // Runs through the whole list even after a hit, so that the log shows the state of every
    // candidate.
    for (const auto& candidate : candidates) {
        const bool exists = detector_file_exists(candidate);
        any = any || exists;
        stderr_line(fmt::format("[wrenlo] RT-DETR candidate: {} (exists={})", candidate.string(), exists));
    }
    if (!any) {
        stderr_line("[wrenlo] RT-DETR model not present — waiting for download…");
        for (;;) {
            // Waiting for a file is no reload in progress: this loader has seen every change.
            app.detector_models_generation.store(app.models_generation.current());
            env.sleep(std::chrono::seconds(2));
            // Checked after each sleep and before the files, so a shutdown ends the wait within
            // one two-second round even if a file has just arrived.
            if (changes.closed()) return false;
            bool now = false;
            for (const auto& candidate : candidates) now = now || detector_file_exists(candidate);
            if (now) break;
        }
        stderr_line("[wrenlo] RT-DETR model now present — loading");
    }

    std::optional<DetectorLoadError> last_error;
    for (const auto& candidate : candidates) {
        // Checked again because files may have come or gone since the first look, above all after
        // a long wait.
        if (!detector_file_exists(candidate)) continue;
        ep_probe::EpContext context;
        context.directml_tag = DIRECTML_TAG;
        // The file name without its folder: the same name in another model folder gives the same
        // model id. The adapter stays unset when none is cached.
        context.model_id = candidate.filename().string();
        if (auto adapter = gpu_adapters::cached_best_adapter()) context.adapter = adapter->name;
        const auto saved =
            ep_probe::load_detector_ep_record(ep_probe::detector_ep_record_path(env.data_dir));

        // A copy for this candidate alone. A verdict that pins one file to the CPU must not turn
        // acceleration off for the next.
        bool request = accelerate;
        bool pinned_cpu = false;
        if (request) {
            if (auto reason = ep_probe::detector_load_on_cpu(true, saved, context)) {
                applog::durable(fmt::format(
                    "RT-DETR: DirectML disabled by an earlier self-check ({}) — loading on the CPU",
                    *reason));
                request = false;
                pinned_cpu = true;
            }
        }
        auto loaded = load_detector_resilient(candidate, request, env.detector_load_limit);
        if (!loaded) {
            // Only the last failure is kept for the page. If the first file times out and the
            // second fails, the reported kind is the second's; the first is found in the log.
            last_error = loaded.error();
            continue;
        }
        // Runs before publishing, so the detector is not handed out until the check has chosen a
        // session. A slow probe therefore delays detection.
        auto detector = windows_detector_self_check(app, env.data_dir, candidate, loaded->detector,
                                                    request, pinned_cpu, saved, context,
                                                    env.detector_load_limit);
        publish_detector(app, candidate, std::move(detector));
        return true;
    }

    std::vector<std::string> paths;
    for (const auto& candidate : candidates) paths.push_back(candidate.string());
    // last_error is empty when every file seen earlier vanished before its turn, which is then
    // reported as not found.
    DetectorLoadError error = last_error ? *last_error : DetectorLoadError::not_found(paths);
    applog::durable(fmt::format("RT-DETR unavailable — detection disabled ({}): {}{}", error.kind,
                                error.message, detector_hint_part(error.hint)));
    // Copied because the error is moved into the app state before the event is sent.
    const std::string kind = error.kind;
    app.detector_load_error.set(std::move(error));
    if (env.emit)
        env.emit("model-load-error", nlohmann::json{{"kind", kind},
                                                     {"model", "Animal detection"},
                                                     {"paths", paths},
                                                     {"source", "detector"}});
    return false;
}

} // namespace

// Blocks its thread for as long as model changes can arrive: one pass, then a wait for the next
// change. It returns when that wait says there will be none, or at once without an app state.
void run_detector_loader(const ServerState& state, const ModelLoaderEnv& env) {
    AppState* app = state.app();
    if (app == nullptr) return;
    stderr_line("[wrenlo] model loader task started");
    static std::atomic<bool> ort_committed{false};
    // The exchange runs only when the runtime loaded, so a failed start leaves the flag clear and
    // new_commit is true just for the first success in the process.
    const bool new_commit = inference::load_ort().has_value() && !ort_committed.exchange(true);
    stderr_line(fmt::format("[wrenlo] ort init done (new_commit={})", new_commit));

    // Subscribed before the first pass, so that a change of files made while that pass is loading
    // comes after the subscription.
    auto changes = app->models_generation.subscribe();
    for (;;) {
        const bool loaded = detector_pass(*app, env, changes);
        // Stored after a failed pass too, since a failed load is no longer a reload in progress.
        app->detector_models_generation.store(app->models_generation.current());
        // Photos stored while no detector was loaded are analysed now.
        if (loaded && env.start_detector_backlog) env.start_detector_backlog(state);
        const auto failed = loaded ? std::vector<std::filesystem::path>{} : detector_candidates(env);
        // detector_pass returns false both for a failed load and for closed changes; the loop
        // itself ends only here.
        if (!next_model_change(changes, failed)) return;
        stderr_line("[wrenlo] model files changed — reloading the detector");
    }
}

} // namespace server
