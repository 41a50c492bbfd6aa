// The detection list route.
#include "desktop/detections/list_detections.hpp"

#include "core/db/chunk_stream.hpp"
#include "desktop/detections/detection_query.hpp"
#include "desktop/detections/detection_rows.hpp"
#include "desktop/detections/queue_list.hpp"
#include "desktop/detections/row_text.hpp"
#include "desktop/detections/triage_list.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"

#include <nlohmann/json.hpp>

#include <shared_mutex>

namespace server {
namespace {

Response error_json(int status, const std::string& text) {
    return Response::json(status, nlohmann::json{{"error", text}}.dump());
}

std::string envelope(std::size_t count, const std::string& items) {
    std::string n = std::to_string(count);
    std::string out;
    out.reserve(items.size() + 64);
    out += "{\"count\":" + n + ",\"detections\":[";
    out += items;
    out += "],\"total\":" + n + "}";
    return out;
}

// The same envelope around a page written in place: no second copy of a large answer.
std::string into_envelope(std::size_t count, std::string items) {
    const std::string n = std::to_string(count);
    items.insert(0, "{\"count\":" + n + ",\"detections\":[");
    items += "],\"total\":" + n + "}";
    return items;
}

// The rows that build become the list; a row that fails is logged and left out.
template <class Build>
Response answer_rows(const db::QueryResult& rows, std::string_view row_error, Build&& build) {
    std::string items;
    std::size_t count = 0;
    for (std::size_t r = 0; r < rows.row_count(); ++r) {
        Result<nlohmann::json> doc = build(r);
        if (!doc) {
            stderr_line(std::string(row_error) + doc.error().message);
            continue;
        }
        if (count++ > 0) items += ',';
        items += doc->dump();
    }
    return Response::json(200, envelope(count, items));
}

Response run_list(AppState& app, const DetectionQuery& query, float threshold) {
    std::shared_lock gate(app.removal_gate);
    db::ReadGuard conn = app.db.read_pool.lock();
    DetectionStatement statement = detection_statement(query, threshold);
    const bool tree = statement.form == DetectionForm::tree;
    auto run = [&]() -> Result<Result<db::QueryResult>> {
        auto prepared = conn->prepare(statement.sql);
        if (!prepared) return std::unexpected(prepared.error());
        if (auto bound = prepared->bind_all(statement.binds); !bound)
            return std::unexpected(bound.error());
        return prepared->execute();
    };
    // The column-wise forms answer any failure, running included, with 500.
    auto column_wise = [&](auto&& build) {
        auto rows = run();
        if (rows && !*rows) rows = std::unexpected(rows->error());
        if (!rows) return error_json(500, rows.error().message);
        Result<nlohmann::json> doc = build(**rows);
        if (!doc) return error_json(500, doc.error().message);
        return Response::json(200, doc->dump());
    };
    if (statement.form == DetectionForm::triage)
        return column_wise([](const db::QueryResult& rows) { return triage_document(rows); });
    if (statement.form == DetectionForm::queue)
        return app.species_numbers.with([&](const SpeciesNumbers& numbers) {
            return column_wise(
                [&](const db::QueryResult& rows) { return queue_document(rows, numbers); });
        });
    const std::string_view run_error =
        tree ? "[wrenlo] tree query_map error: " : "[wrenlo] detections query_map error: ";
    if (tree) {
        auto rows = run();
        if (!rows) return error_json(500, rows.error().message);
        if (!*rows) {
            stderr_line(std::string(run_error) + rows->error().message);
            return Response::json(200, envelope(0, {}));
        }
        return answer_rows(**rows, "[wrenlo] tree row error: ",
                           [&](std::size_t r) { return detection_tree_row(**rows, r); });
    }
    // One version of the species numbers for the whole page; its rows are written straight
    // from the result's chunks.
    return app.species_numbers.with([&](const SpeciesNumbers& numbers) {
        auto prepared = conn->prepare(statement.sql);
        if (!prepared) return error_json(500, prepared.error().message);
        if (auto bound = prepared->bind_all(statement.binds); !bound)
            return error_json(500, bound.error().message);
        auto stream = db::execute_whole(*prepared);
        Result<RowsText> rows = stream ? detection_rows_text(*stream, numbers, statement.light)
                                       : Result<RowsText>(std::unexpected(stream.error()));
        if (!rows && rows.error().code != Errc::database)
            return error_json(500, rows.error().message);
        if (!rows) {
            stderr_line(std::string(run_error) + rows.error().message);
            return Response::json(200, envelope(0, {}));
        }
        for (const std::string& error : rows->row_errors)
            stderr_line("[wrenlo] detections row error: " + error);
        return Response::json(200, into_envelope(rows->count, std::move(rows->items)));
    });
}

} // namespace

Result<Response> handle_detections(ServerState& state, const Request& request) {
    Read<DetectionQuery> query = read_detection_query(request);
    if (!query) return query.error().response();
    AppState* app = state.app();
    if (app == nullptr) return fail(Errc::unavailable, "database not available");
    float threshold = query->min_conf ? *query->min_conf
                                      : app->settings.with([](const ServerSettings& s) {
                                            return s.rtdetr_min_confidence;
                                        });
    try {
        return run_list(*app, *query, threshold);
    } catch (const std::exception& e) {
        return error_json(500, e.what());
    }
}

} // namespace server
