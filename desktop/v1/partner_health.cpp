// GET /v1/health -> 200 {"apiVersion":"1","appVersion":text,"bioclipReady":bool,
// "detectionMinConfidence":number|null,"installId":text,"journalHead":int,"modelReady":bool,
// "platform":"linux","taxonomyVersion":text|null} | 500 "internal" when the journal cannot be read
#include "desktop/v1/partner_health.hpp"

#include "core/journal/journal.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/install_id.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/v1/api_error.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <mutex>

namespace server {

// JSON has no form for NaN or infinity, so they become null like a missing value.
nlohmann::json widened(std::optional<float> value) {
    if (!value || !std::isfinite(*value)) return nullptr;
    return static_cast<double>(*value);
}

// With no database open this still succeeds, with both models not ready, journal head 0, an empty
// installation id, and null for taxonomy and threshold. An unreadable journal is the one case that
// returns an error.
Result<nlohmann::json> health_json(const ServerState& state) {
    bool model_ready = false;
    bool bioclip_ready = false;
    std::optional<std::string> taxonomy_version;
    std::int64_t journal_head = 0;
    std::optional<float> threshold;
    std::string install;
    // One slot at a time, never two locks at once, none held while a connection is awaited.
    if (AppState* app = state.app()) {
        // A model counts as ready once its slot holds a non-null pointer; nothing is loaded or run
        // here.
        model_ready = app->detector.get() != nullptr;
        bioclip_ready = app->encoder.get() != nullptr;
        {
            // The inner block frees the mutex before the read pool is locked below. Merging the
            // two blocks would hold it while waiting for a connection.
            std::lock_guard lock(app->taxonomy_mutex);
            if (app->taxonomy) taxonomy_version = app->taxonomy->fingerprint();
        }
        {
            auto reader = app->db.read_pool.lock();
            auto head = journal::head(reader.conn());
            // Returning here keeps a failed read from being reported as head 0, which a partner
            // could take for a real position.
            if (!head) return std::unexpected(head.error());
            journal_head = *head;
        }
        install = install_id_of(state);
        // The threshold is copied out inside the callback, so no reference to the settings
        // outlives the call.
        threshold =
            app->settings.with([](const ServerSettings& s) { return s.rtdetr_min_confidence; });
    }
    nlohmann::json out = nlohmann::json::object();
    out["apiVersion"] = "1";
    out["appVersion"] = state.options().version;
    out["bioclipReady"] = bioclip_ready;
    out["detectionMinConfidence"] = widened(threshold);
    out["installId"] = install;
    out["journalHead"] = journal_head;
    out["modelReady"] = model_ready;
    // The build's own platform: clients branch on it.
    out["platform"] = "linux";
    out["taxonomyVersion"] =
        taxonomy_version ? nlohmann::json(*taxonomy_version) : nlohmann::json();
    return out;
}

// The request is not looked at: the answer depends on the server's state alone.
Result<Response> v1_health(ServerState& state, const Request&) {
    auto health = health_json(state);
    if (!health) return journal_unreadable(health.error());
    return Response::json(200, health->dump());
}

} // namespace server
