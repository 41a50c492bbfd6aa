// The re-run routes.
#include "desktop/rerun/rerun_routes.hpp"

#include "core/common/text.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/batch/batch_resume.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/ingest/hang_breaker.hpp"
#include "desktop/lightroom/lr_identity.hpp"
#include "desktop/lightroom/lr_scope.hpp"
#include "desktop/models/model_slots.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/rerun/rerun.hpp"

#include <nlohmann/json.hpp>

namespace server {
namespace {

// Answers two requests. One turns a JSON body into a `Rerun` job, checks that the models are
// there, puts it in the batch queue and asks for a dispatch; the other only counts, per catalog,
// the photos a scope would cover. Body members are read leniently: one of the wrong JSON type
// counts as absent. Refusals for a missing model or a reset without photos come back as ordinary
// answers with an error code.
constexpr std::size_t kReasonChars = 64;

// Sent with status 200, so a client has to look at `ok` and not at the status.
Response rerun_refusal(std::string_view code) {
    return Response::json(200, nlohmann::json{{"ok", false}, {"error", code}}.dump());
}

/// A member of the body when it has the wanted JSON type; the body may be any JSON value.
const nlohmann::json* rerun_member(const nlohmann::json& body, const char* name) {
    if (!body.is_object()) return nullptr;
    auto it = body.find(name);
    return it == body.end() ? nullptr : &*it;
}

std::optional<std::string> rerun_text(const nlohmann::json& body, const char* name) {
    const nlohmann::json* value = rerun_member(body, name);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Nothing for an absent, fractional, textual or negative value, which leaves the default number of
// workers: 4 is taken, 4.0 and -4 are not.
std::optional<std::uint64_t> rerun_concurrency(const nlohmann::json& body) {
    const nlohmann::json* value = rerun_member(body, "concurrency");
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    return std::nullopt; // negative
}

} // namespace

std::string rerun_reason_cut(std::string_view reason) {
    std::size_t chars = 0;
    for (std::size_t at = 0; at < reason.size(); ++at) {
        // Only the first byte of a character is counted, so the cut falls between characters: of
        // 70 two-byte letters, 64 stay, which is 128 bytes.
        if (!common::char_boundary(reason, at)) continue;
        if (chars == kReasonChars) return std::string(reason.substr(0, at));
        ++chars;
    }
    return std::string(reason);
}

Result<Response> handle_rerun(ServerState& state, const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;

    Rerun job;
    job.scope = rerun_text(*body, "scope").value_or("all");
    job.concurrency = rerun_concurrency(*body);
    // An empty catalog counts as none, so both the selection and the label below fall back.
    if (auto catalog = rerun_text(*body, "catalog"); catalog && !catalog->empty())
        job.catalog = std::move(catalog);
    job.reason = rerun_reason_cut(rerun_text(*body, "reason").value_or(""));
    job.lr_ids = rerun_lr_ids(*body);
    const nlohmann::json* reset = rerun_member(*body, "reset");
    // Only a JSON `true` asks for a reset; 1 or "true" does not, as a reset throws decisions away.
    job.reset = reset != nullptr && reset->is_boolean() && reset->get<bool>();

    // Without named photos a reset would reach everything the scope covers.
    if (job.reset && job.lr_ids.empty()) return rerun_refusal("reset_needs_photos");
    rearm_bioclip_breaker();
    if (!species_id_available(state)) return rerun_refusal("species_id_off");
    if (!detector_available(state)) return rerun_refusal("detector_off");

    std::optional<lrcat::LrSelection> asked;
    // A selection that cannot be read counts as not given, and the catalog's implicit scope is
    // used instead.
    if (const nlohmann::json* selection = rerun_member(*body, "selection"))
        if (auto read = lrcat::selection_from_json(*selection)) asked = std::move(*read);
    if (asked)
        job.selection = std::move(*asked);
    else if (job.catalog)
        job.selection = implicit_lr_scope(state, *job.catalog);
    if (job.catalog)
        job.label = *job.catalog;
    else if (auto open = app->lr_open_catalog.get(); open && !open->empty())
        job.label = *open;
    else
        job.label = "Re-analysis";
    const std::uint64_t now = unix_seconds_now();
    // A clock that gives 0 leaves the time empty, so no false date is stored.
    if (now > 0) job.queued_at = now;
    job.queued_models = model_key(state);
    const std::optional<BatchChain> chain =
        body->is_object() ? BatchChain::from_body(*body) : std::nullopt;

    // A separate copy is needed: `job` is moved in the same call that takes the label, and the
    // order of the arguments is not fixed.
    const std::string label = job.label;
    const std::uint64_t id = state.enqueue_batch_in_chain("rerun", label, std::move(job), chain);
    // The job must be in the queue first. The answer gives its id whether it starts now or waits
    // its turn.
    try_dispatch_next(state);
    return Response::json(200, nlohmann::json{{"ok", true}, {"queued", id}}.dump());
}

Result<Response> handle_rerun_preview(ServerState& state, const Request& request) {
    QueryFields query = QueryFields::parse(request.query);
    const std::string scope = query.text("scope").value_or("unvalidated");
    if (auto done = query.finish(); !done) return done.error().response();
    nlohmann::json sources = nlohmann::json::array();
    std::uint64_t total = 0;
    if (AppState* app = state.app()) {
        auto reader = app->db.read_pool.lock();
        // The scope may join boxes, giving a photo one row per box; DISTINCT counts a photo with
        // three boxes once. Photos without a catalog are grouped under the empty name.
        auto rows = reader->execute("SELECT COALESCE(i.catalog, ''), COUNT(DISTINCT i.lr_id) " +
                                    std::string(rerun_from_where(scope)) +
                                    " GROUP BY 1 ORDER BY 2 DESC");
        if (rows)
            for (std::size_t r = 0; r < rows->row_count(); ++r) {
                auto catalog = rows->get_text(r, 0);
                auto photos = rows->get_int64(r, 1);
                // Rejects a negative count before the cast to unsigned below.
                if (!catalog || !photos || *photos < 0) continue;
                sources.push_back({{"catalog", *catalog}, {"photos", *photos}});
                total += static_cast<std::uint64_t>(*photos);
            }
    }
    return Response::json(
        200, nlohmann::json{{"scope", scope}, {"sources", sources}, {"total", total}}.dump());
}

} // namespace server
