// POST /models/download and GET /models/progress.
//   POST /models/download?force=1&insects=true&setup ->
//   {"force":true,"insects":true,"started":true} GET /models/progress ->
//   {"active":false,"overallReceived":0,"overallTotal":0,"files":[],
//                            "done":false,"error":null}
#include "desktop/models/models_download.hpp"

#include "desktop/models/apply_pending_models.hpp"
#include "desktop/models/download.hpp"
#include "desktop/models/progress.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/usage_stats.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

namespace server {
namespace {

// Starts model downloads on a detached thread and reports how they went. The POST handler reads
// the flags, answers at once and leaves the work to `run_models_download_task`, which runs the
// job, classifies its outcome for the usage statistics, places parked files and wakes the loaders.
// The two sides share only the progress record, which the GET handler shows. A flag is on for
// exactly "1" or "true"; "TRUE" or an empty value leaves it off.
bool flag_value(const std::optional<std::string>& value) {
    return value && (*value == "1" || *value == "true");
}

} // namespace

std::string_view download_error_code(std::string_view text) {
    std::string lower(text);
    // Only ASCII letters are lowered, which is enough because the needles are lower-case ASCII,
    // and the result does not depend on the locale.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    struct Needle {
        std::string_view needle;
        std::string_view code;
    };
    // The first match in table order wins, so specific causes stand before the broad network
    // words: "connection timed out" gives "timeout", not "network". The bracket in "os error 5)"
    // keeps codes such as 53 from matching.
    static constexpr Needle NEEDLES[] = {
        {"timed out", "timeout"},
        {"timeout", "timeout"},
        {"os error 28", "disk_full"},
        {"os error 112", "disk_full"},
        {"no space", "disk_full"},
        {"denied", "permission"},
        {"os error 5)", "permission"},
        {"os error 13", "permission"},
        {"permission", "permission"},
        {"checksum", "checksum"},
        {"sha", "checksum"},
        {"hash", "checksum"},
        {"dns", "network"},
        {"connect", "network"},
        {"http", "network"},
        {"status", "network"},
    };
    for (const auto& n : NEEDLES)
        if (lower.find(n.needle) != std::string::npos) return n.code;
    return "other";
}

// Upper bounds are inclusive: 60 gives "11-60" and 61 gives "61-600". Zero seconds falls into the
// first bucket.
std::string_view elapsed_bucket(std::uint64_t seconds) {
    if (seconds <= 10) return "1-10";
    if (seconds <= 60) return "11-60";
    if (seconds <= 600) return "61-600";
    if (seconds <= 3600) return "601-3600";
    return "3600+";
}

void run_models_download_task(const ServerState& state, const std::vector<std::string>& extra_ids,
                              bool force, bool insects, const std::string& mode) {
    // A steady clock keeps the measured time right when the system time is changed during a long
    // download.
    const auto start = std::chrono::steady_clock::now();
    run_download(extra_ids, force);
    // When another job held the record, this is that job's record: it is still active and
    // carries no verdict, so nothing is recorded.
    const auto snapshot = progress_snapshot();
    if (snapshot.error) {
        track_usage(
            "models_download_failed",
            nlohmann::json{{"code", download_error_code(*snapshot.error)}, {"kind", mode}});
    } else if (snapshot.done) {
        // The cast drops fractions, so 10.9 s counts as 10 and lands in "1-10".
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        track_usage("models_download_done",
                           nlohmann::json{{"insects", insects},
                                          {"kind", mode},
                                          {"mb", snapshot.overall_total / 1000000},
                                          {"seconds", elapsed_bucket(std::uint64_t(elapsed))}});
    }
    // Runs after a failure too. Parked files are placed before the wake, so that the loaders find
    // them when they look.
    apply_pending_models(state);
    wake_model_loaders(state);
}

void wake_model_loaders(const ServerState& state) {
    if (AppState* app = state.app()) {
        const std::uint64_t current = app->models_generation.current();
        // Receivers compare generations, so any new value wakes them; without a listener the
        // number stays as it is.
        if (app->models_generation.has_receivers()) app->models_generation.send(current + 1);
    }
}

Result<Response> handle_models_download(ServerState& state, const Request& request) {
    // A key given twice is no fault here: the last value wins.
    auto query = QueryFields::parse(request.query);
    const bool force = flag_value(query.last_text("force"));
    const bool insects = flag_value(query.last_text("insects"));
    // Presence alone counts here, so "setup=0" also sets it, unlike the two flags above.
    const bool setup = query.last_text("setup").has_value();
    // Checked after the last field is read and before anything starts, so a rejected query leaves
    // no usage event and no thread.
    if (auto read = query.finish(); !read) return read.error().response();

    // "force" wins when both are given.
    const std::string mode = force ? "force" : setup ? "setup" : "update";
    std::vector<std::string> extra_ids;
    if (insects) extra_ids.emplace_back("index-insect");
    track_usage("models_download_started",
                       nlohmann::json{{"insects", insects}, {"kind", mode}});
    // Detached: nothing waits for the download and nothing stops it.
    std::thread([state, extra_ids, force, insects, mode] {
        // Everything is captured by value, since the handler has usually returned while this still
        // runs.
        run_models_download_task(state, extra_ids, force, insects, mode);
    }).detach();
    return Response::json(
        200, nlohmann::json{{"force", force}, {"insects", insects}, {"started", true}}.dump());
}

Result<Response> handle_models_progress(ServerState&, const Request&) {
    // The snapshot is a copy, so building the JSON does not hold up a running download.
    return Response::json(200, progress_json(progress_snapshot()));
}

} // namespace server
