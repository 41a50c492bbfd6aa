// The photo id list and develop signatures, read streamed chunk by chunk.
#include "desktop/browse/image_ids.hpp"

#include "core/db/chunk_stream.hpp"
#include "desktop/browse/job_answer.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>


namespace server {
namespace {

using nlohmann::json;

/// Runs `sql` with `binds` and hands every chunk to `visit`; stops quietly at the first failure.
template <class Visit>
void ids_each_chunk(db::Connection& conn, std::string_view sql, const std::vector<db::Param>& binds,
                    Visit visit) {
    auto statement = conn.prepare(sql);
    if (!statement || !statement->bind_all(binds)) return;
    auto stream = db::execute_streaming(*statement);
    if (!stream) return;
    for (;;) {
        auto chunk = stream->next();
        if (!chunk || !*chunk) return;
        visit(**chunk);
    }
}

} // namespace

std::array<std::string_view, 2> image_ids_statements(bool by_catalog) {
    if (by_catalog)
        return {"SELECT lr_id FROM images WHERE catalog = ?",
                "SELECT lr_id, develop_sig FROM images WHERE catalog = ? AND develop_sig IS NOT "
                "NULL"};
    return {"SELECT lr_id FROM images",
            "SELECT lr_id, develop_sig FROM images WHERE develop_sig IS NOT NULL"};
}

json image_ids_value(db::Connection& conn, const std::optional<std::string>& catalog) {
    std::vector<db::Param> binds;
    if (catalog) binds.emplace_back(*catalog);

    const auto [ids_sql, sigs_sql] = image_ids_statements(catalog.has_value());
    json ids = json::array();
    ids_each_chunk(conn, ids_sql, binds, [&](const db::Chunk& chunk) {
        auto column = chunk.column(0);
        if (!column) return;
        for (std::size_t r = 0; r < chunk.rows(); ++r)
            if (auto id = (*column)->text(r)) ids.push_back(*id);
    });

    // A later row of the same id replaces the earlier one.
    json sigs = json::object();
    ids_each_chunk(conn, sigs_sql, binds, [&](const db::Chunk& chunk) {
        auto id_column = chunk.column(0);
        auto sig_column = chunk.column(1);
        if (!id_column || !sig_column) return;
        for (std::size_t r = 0; r < chunk.rows(); ++r) {
            auto id = (*id_column)->text(r);
            auto sig = (*sig_column)->text(r);
            if (id && sig) sigs[std::string(*id)] = std::string(*sig);
        }
    });

    json out = json::object();
    out["count"] = ids.size();
    out["ids"] = std::move(ids);
    out["sigs"] = std::move(sigs);
    return out;
}

Result<Response> handle_image_ids(ServerState& state, const Request& request) {
    auto params = read_query_map(request);
    if (!params) return params.error().response();
    AppState* app = state.app();
    if (app == nullptr) return fail(Errc::unavailable, "database not available");
    std::optional<std::string> catalog;
    if (auto given = params->find("catalog"); given != params->end() && !given->second.empty())
        catalog = given->second;
    return job_answer([&] {
        db::ReadGuard conn = app->db.read_pool.lock();
        return Response::json(200, image_ids_value(*conn, catalog).dump());
    });
}

} // namespace server
