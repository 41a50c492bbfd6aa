// GET /share/presets -> {"presets": {...} | null}    PUT /share/presets {...} -> {"ok": true}
// GET /share/history -> {"history": {...} | null}    PUT /share/history {...} -> {"ok": true}
// A refused PUT answers {"error": "not_an_object" | "too_large" | "write_failed"}.
#include "desktop/share/share_document_routes.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/share/share_answer.hpp"
#include "desktop/share/share_documents.hpp"

#include <nlohmann/json.hpp>

namespace server {
namespace {

using Reader = nlohmann::json (*)(db::Connection&);
using Writer = std::expected<void, DocumentRefusal> (*)(db::Connection&, const nlohmann::json&);

Response not_ready() {
    return Response::text(503, "the server state is not ready");
}

// Shared by both GET routes: `name` is the key in the answer and `read` picks the document. A null
// from the reader is still a 200, as {"presets": null}.
Result<Response> get_document(ServerState& state, const char* name, Reader read) {
    AppState* app = state.app();
    if (app == nullptr) return not_ready();
    // Declared outside the block so the writer lock covers only the read; the answer is written
    // after its release.
    nlohmann::json value;
    {
        db::WriterGuard writer = app->db.writer.lock();
        value = read(writer.conn());
    }
    return share_json(200, {{name, std::move(value)}});
}

// Shared by both PUT routes. The body is parsed before the lock is taken, so a malformed one never
// waits for the writer.
Result<Response> put_document(ServerState& state, const Request& request, Writer write) {
    auto body = read_json_body(request);
    if (!body) return body.error().response();
    AppState* app = state.app();
    if (app == nullptr) return not_ready();
    // Starts out as success, and the write's result replaces it under the lock.
    std::expected<void, DocumentRefusal> stored;
    {
        db::WriterGuard writer = app->db.writer.lock();
        stored = write(writer.conn(), *body);
    }
    // Only a failed write is the server's error and gives 500; the other refusals concern the body
    // and give 400, as for a body of [1]. The refusal is a view, so writers must return text that
    // outlives the call, such as a literal.
    if (!stored) return share_error(stored.error() == "write_failed" ? 500 : 400, stored.error());
    return share_json(200, {{"ok", true}});
}

} // namespace

Result<Response> handle_get_share_presets(ServerState& state, const Request&) {
    return get_document(state, "presets", &share_presets_read);
}

// Presets and history take the same writer lock, so a write of one waits for the other.
Result<Response> handle_put_share_presets(ServerState& state, const Request& request) {
    return put_document(state, request, &share_presets_write);
}

Result<Response> handle_get_share_history(ServerState& state, const Request&) {
    return get_document(state, "history", &share_history_read);
}

Result<Response> handle_put_share_history(ServerState& state, const Request& request) {
    return put_document(state, request, &share_history_write);
}

} // namespace server
