// The photo id list and develop signatures, read streamed chunk by chunk and written straight
// into the answer's text.
#include "desktop/browse/image_ids.hpp"

#include "core/db/chunk_stream.hpp"
#include "desktop/browse/job_answer.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"

#include "core/common/json_text.hpp"

#include <algorithm>

namespace server {
namespace {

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

std::optional<std::string> image_ids_text(db::Connection& conn, const std::optional<std::string>& catalog) {
    std::vector<db::Param> binds;
    if (catalog) binds.emplace_back(*catalog);
    const auto [ids_sql, sigs_sql] = image_ids_statements(catalog.has_value());
    bool utf8 = true;

    std::string ids;
    std::size_t count = 0;
    ids_each_chunk(conn, ids_sql, binds, [&](const db::Chunk& chunk) {
        auto column = chunk.column(0);
        if (!column) return;
        for (std::size_t r = 0; r < chunk.rows(); ++r)
            if (auto id = (*column)->text(r)) {
                if (count++) ids += ',';
                utf8 = common::append_json_string(ids, *id) && utf8;
            }
    });

    // The texts stay in their chunks until written; keys in byte order, a later row of the
    // same id replacing the earlier one.
    std::vector<db::Chunk> held;
    std::vector<std::pair<std::string_view, std::string_view>> sigs;
    ids_each_chunk(conn, sigs_sql, binds, [&](const db::Chunk& chunk) {
        auto id_column = chunk.column(0);
        auto sig_column = chunk.column(1);
        if (!id_column || !sig_column) return;
        held.push_back(chunk);
        for (std::size_t r = 0; r < chunk.rows(); ++r) {
            auto id = (*id_column)->text(r);
            auto sig = (*sig_column)->text(r);
            if (id && sig) sigs.emplace_back(*id, *sig);
        }
    });
    std::stable_sort(sigs.begin(), sigs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::string out = "{\"count\":";
    common::append_json_int(out, static_cast<std::int64_t>(count));
    out += ",\"ids\":[";
    out += ids;
    out += "],\"sigs\":{";
    bool first = true;
    for (std::size_t k = 0; k < sigs.size(); ++k) {
        if (k + 1 < sigs.size() && sigs[k + 1].first == sigs[k].first) continue;
        if (!first) out += ',';
        first = false;
        utf8 = common::append_json_string(out, sigs[k].first) && utf8;
        out += ':';
        utf8 = common::append_json_string(out, sigs[k].second) && utf8;
    }
    out += "}}";
    if (!utf8) return std::nullopt;
    return out;
}

Result<Response> handle_image_ids(ServerState& state, const Request& request) {
    auto params = read_query_map(request);
    if (!params) return params.error().response();
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;
    std::optional<std::string> catalog;
    if (auto given = params->find("catalog"); given != params->end() && !given->second.empty())
        catalog = given->second;
    return job_answer("the photo ids could not be read", [&] {
        db::ReadGuard conn = app->db.read_pool.lock();
        auto text = image_ids_text(*conn, catalog);
        if (!text)
            return Response::json(500, R"({"error":"a photo id or develop signature is not valid UTF-8"})");
        return Response::json(200, std::move(*text));
    });
}

} // namespace server
