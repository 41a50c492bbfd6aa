// The metadata catch-up routes: the queue entry of a metadata re-read and the catch-up list.
#include "desktop/metadata/metadata_catchup.hpp"

#include "core/database/database_migrations.hpp"
#include "core/db/duckdb_connection.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/metadata/file_sync.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/sources/source_kinds.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace server {
namespace {

Response catchup_refusal(std::string_view code) {
    return Response::json(200, nlohmann::json{{"ok", false}, {"error", code}}.dump());
}

/// A source whose photos almost all lack a camera model and a position.
struct CatchupRow {
    std::string name;
    std::int64_t photos = 0;
    // Photos with a non-empty camera model or a latitude; a photo with both counts once.
    std::int64_t with_meta = 0;
};

// The inner join leaves out sources without photos, and a source whose kind is null counts as
// Lightroom and so does not match. If 3 of 100 photos have a camera model and 2 others a latitude,
// the row is 100 and 5.
std::vector<CatchupRow> apple_meta_counts(db::Connection& conn) {
    std::vector<CatchupRow> out;
    auto rows = conn.query(
        "SELECT c.name, COUNT(i.id), COUNT(i.id) FILTER (NULLIF(i.camera_model,'') IS NOT NULL "
        "OR i.lat IS NOT NULL) FROM catalogs c JOIN images i ON i.catalog = c.name WHERE "
        "COALESCE(c.kind,'lightroom') = 'apple' GROUP BY c.name");
    if (!rows) return out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto name = rows->get_text(r, 0);
        auto photos = rows->get_int64(r, 1);
        auto with_meta = rows->get_int64(r, 2);
        if (name && photos && with_meta) out.push_back({std::move(*name), *photos, *with_meta});
    }
    return out;
}

} // namespace

// Every check that can refuse the request comes before the setting is written, so a refused source
// is not marked as asked for.
Result<Response> handle_source_metadata(ServerState& state, const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::string name = fields.required_text("name");
    // An absent selection is queued as an empty list.
    std::vector<std::string> selection = fields.node_list("selection").value_or(
        std::vector<std::string>{});
    // Problems met by the field readers above surface here, so `name` is not acted on before this
    // check has passed.
    if (auto read = fields.finish(); !read) return read.error().response();
    const std::optional<BatchChain> chain = BatchChain::from_body(*body);
    AppState* app = state.app();
    if (app == nullptr) return Response::text(503, "the server state is not ready");

    const std::optional<SourceKindPath> found = source_kind_path(state, name);
    if (!found) return catchup_refusal("unknown_source");
    if (found->kind != source::SourceKind::folder && found->kind != source::SourceKind::apple)
        return catchup_refusal("not_a_local_source");
    if (!import_on(state, found->kind))
        return Response::json(200, forbidden_source(found->kind).dump());

    {
        // Written before queuing: the source leaves the catch-up list even when the job is a
        // duplicate or is cancelled later. A failed write only leaves it listed.
        auto writer = app->db.writer.lock();
        (void)database_migrations::set_setting(*writer, metadata_catchup_key(name), "1");
    }
    const std::uint64_t id = state.enqueue_batch_in_chain(
        "metadata", name,
        Metadata{name, std::string(source::kind_text(found->kind)), std::move(selection)},
        chain);
    try_dispatch_next(state);
    nlohmann::ordered_json answer;
    answer["ok"] = true;
    answer["name"] = name;
    // Asked after the dispatch, so the answer describes the queue once the dispatcher has had its
    // turn.
    answer["queued"] = state.is_queued(id);
    return Response::json(200, answer.dump());
}

Result<Response> handle_metadata_catchup(ServerState& state, const Request&) {
    nlohmann::ordered_json answer;
    answer["ok"] = true;
    answer["sources"] = nlohmann::ordered_json::array();
    AppState* app = state.app();
    if (app == nullptr) return Response::json(200, answer.dump());

    std::vector<CatchupRow> rows;
    {
        // The connection is returned before `batch_mutex` is taken, so neither is held while
        // waiting for the other; a second one is borrowed for the settings below.
        auto conn = app->db.read_pool.lock();
        rows = apple_meta_counts(*conn);
    }
    std::optional<std::string> running;
    {
        std::lock_guard lock(app->work.batch_mutex);
        if (app->work.batch.active()) running = app->work.batch.name;
    }
    auto conn = app->db.read_pool.lock();
    for (const CatchupRow& row : rows) {
        if (running && row.name == *running) continue;
        // Checked before the ratio, so small sources never reach the settings lookup.
        if (row.photos < 20) continue;
        // One in twenty in whole numbers, without division. With 100 photos, 4 give 80 and the
        // source stays; 5 give 100 and it is left out. With exactly 20 photos a single one is
        // enough to leave it out.
        if (row.with_meta * 20 >= row.photos) continue;
        if (database_migrations::get_setting(*conn, metadata_catchup_key(row.name), "") == "1")
            continue;
        answer["sources"].push_back(
            {{"name", row.name}, {"photos", row.photos}, {"withMeta", row.with_meta}});
    }
    return Response::json(200, answer.dump());
}

} // namespace server
