// Adding the Google Photos source: a new Picker session and its pick job.
#include "desktop/google/google_source.hpp"

#include "desktop/batch/dispatcher.hpp"
#include "desktop/google/google_account.hpp"
#include "desktop/google/google_oauth.hpp"
#include "desktop/google/google_picker.hpp"
#include "desktop/lightroom/open_catalog_note.hpp"
#include "desktop/server/app_state.hpp"

#include <nlohmann/json.hpp>

namespace server {
namespace {

nlohmann::json refused(std::string_view error) {
    return nlohmann::json{{"ok", false}, {"error", error}};
}

/// The Google catalog's name, the row written first when there is none; the database's error
/// when that insert fails. The lookup and the insert share one hold of the writer, so two adds
/// never make two rows.
Result<std::string> google_catalog(AppState& app) {
    auto writer = app.db.writer.lock();
    auto rows = writer->query("SELECT name FROM catalogs WHERE COALESCE(kind,'lightroom') = "
                              "'google' ORDER BY name LIMIT 1");
    if (rows && rows->row_count() > 0)
        if (auto name = rows->get_text(0, 0)) return *name;
    std::string name = dedupe_catalog_name(*writer, GOOGLE_CATALOG_BASE);
    auto inserted = writer->execute(
        "INSERT INTO catalogs (name, path, kind, provider_ref) VALUES (?, '', 'google', ?)",
        {name, std::string(GOOGLE_ACCOUNT)});
    if (!inserted) return std::unexpected(inserted.error());
    return name;
}

} // namespace

nlohmann::json add_google_source(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return refused(GOOGLE_REAUTH);
    auto token = google_access_token(state);
    if (!token) return refused(GOOGLE_REAUTH);
    auto session = create_session(google_config(state), *token);
    if (!session) return refused(session.error().message);
    if (!session->picker_uri || session->picker_uri->empty())
        return refused("no pickerUri in session");

    auto name = google_catalog(*app);
    if (!name) return refused(name.error().message);
    // The job keeps the session, never the token: it asks for a valid one before each request.
    GooglePick job{*name, nlohmann::json::parse(session_json(*session)),
                         std::nullopt};
    const std::uint64_t id = app->work.enqueue_batch_in_chain("google", *name, std::move(job),
                                                              std::nullopt);
    try_dispatch_next(state);
    return nlohmann::json{{"ok", true},
                          {"name", *name},
                          {"pickerUri", *session->picker_uri},
                          {"sessionId", session->id},
                          {"queued", app->work.is_queued(id)}};
}

} // namespace server
