// The detection list route.
#include "desktop/detections/list_detections.hpp"

#include "core/db/chunk_stream.hpp"
#include "desktop/detections/chunk_workers.hpp"
#include "desktop/detections/detection_query.hpp"
#include "desktop/detections/detection_rows.hpp"
#include "desktop/detections/queue_list.hpp"
#include "desktop/detections/row_text.hpp"
#include "desktop/detections/triage_list.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <shared_mutex>

namespace server {
namespace {

Response error_json(int status, const std::string& text) {
    return Response::json(status, nlohmann::json{{"error", text}}.dump());
}

std::string envelope(std::size_t count, const std::string& items) {
    std::string out = detection_list_head(count);
    out.reserve(out.size() + items.size() + 32);
    out += items;
    out += "],\"total\":" + std::to_string(count) + "}";
    return out;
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

// The full form's answer, the rows written straight from the result's chunks.
Response full_answer(db::ChunkStream& stream, const SpeciesNumbers& numbers, bool light,
                     std::string_view run_error, std::optional<std::size_t> expected_rows) {
    Result<ListText> list = detection_list_text(stream, numbers, light, expected_rows);
    if (!list && list.error().code != Errc::database) return error_json(500, list.error().message);
    if (!list) {
        stderr_line(std::string(run_error) + list.error().message);
        return Response::json(200, envelope(0, {}));
    }
    for (const std::string& error : list->row_errors)
        stderr_line("[wrenlo] detections row error: " + error);
    return Response::json(200, std::move(list->body));
}

// A list that may be long (in any form but the tree) is streamed: the engine sorts it on all
// its threads, then hands out the sorted rows a chunk at a time, and they are written as they
// come instead of once the whole result is held. The rows to expect come from a count of the
// same selection run first (no sort and none of the costly columns: a few hundredths of the
// run); the answer is right whatever rows then come. A page of a few rows is run whole.
bool streamed(const DetectionQuery& query) {
    return !query.limit || static_cast<std::uint64_t>(*query.limit) >= MANY_ROWS;
}

std::optional<std::size_t> counted_rows(db::Connection& conn, const std::string& count_sql,
                                        const std::vector<db::Param>& binds) {
    auto counted = conn.execute_kept(count_sql, binds);
    if (!counted || counted->row_count() != 1) return std::nullopt;
    auto rows = counted->get_int64(0, 0);
    if (!rows || *rows < 0) return std::nullopt;
    return static_cast<std::size_t>(*rows);
}

// The whole list is written to the connection as it is produced, a chunk of rows at a time;
// what the connection has not sent yet is held to this (a slow client holds back the writing;
// 8 MiB left the writers waiting on the socket, 16 MiB keeps them busy).
constexpr std::size_t WHOLE_LIST_QUEUE = 16u << 20;

// Ends the read transaction of a streamed list whatever happens: its rows are only read.
struct ReadSnapshot {
    db::Connection& conn;
    bool open = false;
    explicit ReadSnapshot(db::Connection& c) : conn(c), open(c.exec("BEGIN TRANSACTION").has_value()) {}
    ~ReadSnapshot() {
        if (open) (void)conn.exec("ROLLBACK");
    }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;
};

// Writes the whole full or compact list to `out`: its count and its rows from one read
// transaction, so that the head's count is that of the rows that follow it.
void send_whole_list(AppState& app, const DetectionStatement& statement, StreamWriter& out) {
    constexpr std::string_view run_error = "[wrenlo] detections query_map error: ";
    std::shared_lock gate(app.removal_gate);
    db::ReadGuard conn = app.db.read_pool.lock();
    // A copy: a slow client must not hold the numbers' lock for the whole answer.
    const SpeciesNumbers numbers =
        app.species_numbers.with([](const SpeciesNumbers& known) { return known; });
    ReadSnapshot snapshot(*conn);
    auto prepared = conn->prepare(statement.sql);
    Result<void> bound = prepared ? prepared->bind_all(statement.binds)
                                  : Result<void>(std::unexpected(prepared.error()));
    if (!bound) {
        stderr_line(std::string(run_error) + bound.error().message);
        out.abandon();
        return;
    }
    // The rows the writer keeps, so that the head's count is that of the rows that follow.
    const std::optional<std::size_t> expected =
        counted_rows(*conn, written_rows_count_sql(statement.sql), statement.binds);
    auto stream = !snapshot.open ? Result<db::ChunkStream>(fail(Errc::database, "cannot begin"))
                  : !expected    ? Result<db::ChunkStream>(fail(Errc::database, "cannot count"))
                                 : db::execute_streaming(*prepared);
    if (!stream) {
        stderr_line(std::string(run_error) + stream.error().message);
        out.write(envelope(0, {}));
        return;
    }
    if (!out.write(detection_list_head(*expected))) return;
    bool sending = true;
    Result<RowsText> rows = send_detection_rows(
        *stream, numbers, statement.light, expected,
        [&](std::string text) { return sending = sending && out.write(std::move(text)); });
    if (!sending) return; // the client went away
    if (!rows) {
        stderr_line(std::string(run_error) + rows.error().message);
        out.abandon();
        return;
    }
    for (const std::string& error : rows->row_errors)
        stderr_line("[wrenlo] detections row error: " + error);
    out.write("],\"total\":" + std::to_string(rows->count) + "}");
}

Response whole_list(AppState& app, DetectionStatement statement) {
    auto stream = std::make_shared<ResponseStream>();
    stream->queue_limit = WHOLE_LIST_QUEUE;
    stream->produce = [&app, statement = std::move(statement)](StreamWriter& out) {
        send_whole_list(app, statement, out);
    };
    Response res = Response::json(200, {});
    res.stream = std::move(stream);
    return res;
}

Response run_list(AppState& app, const DetectionQuery& query, float threshold) {
    if (!query.limit) {
        DetectionStatement statement = detection_statement(query, threshold);
        if (statement.form == DetectionForm::full) return whole_list(app, std::move(statement));
    }
    std::shared_lock gate(app.removal_gate);
    db::ReadGuard conn = app.db.read_pool.lock();
    DetectionStatement statement = detection_statement(query, threshold);
    const bool tree = statement.form == DetectionForm::tree;
    auto prepare = [&]() -> Result<db::Statement> {
        auto prepared = conn->prepare(statement.sql);
        if (!prepared) return std::unexpected(prepared.error());
        if (auto bound = prepared->bind_all(statement.binds); !bound)
            return std::unexpected(bound.error());
        return prepared;
    };
    const bool stream_rows = streamed(query);
    // The column-wise forms answer any failure, running included, with 500.
    auto column_wise = [&](auto&& write) {
        auto prepared = prepare();
        if (!prepared) return error_json(500, prepared.error().message);
        const std::optional<std::size_t> expected =
            stream_rows ? counted_rows(*conn, statement.count_sql, statement.binds) : std::nullopt;
        auto stream =
            stream_rows ? db::execute_streaming(*prepared) : db::execute_whole(*prepared);
        if (!stream) return error_json(500, stream.error().message);
        Result<std::string> text = write(*stream, expected);
        if (!text) return error_json(500, text.error().message);
        return Response::json(200, std::move(*text));
    };
    if (statement.form == DetectionForm::triage)
        return column_wise([](db::ChunkStream& stream, std::optional<std::size_t> expected) {
            return triage_text(stream, expected);
        });
    if (statement.form == DetectionForm::queue)
        return app.species_numbers.with([&](const SpeciesNumbers& numbers) {
            return column_wise([&](db::ChunkStream& stream, std::optional<std::size_t> expected) {
                return queue_text(stream, numbers, expected);
            });
        });
    const std::string_view run_error =
        tree ? "[wrenlo] tree query_map error: " : "[wrenlo] detections query_map error: ";
    if (tree) {
        auto prepared = prepare();
        if (!prepared) return error_json(500, prepared.error().message);
        auto rows = prepared->execute();
        if (!rows) {
            stderr_line(std::string(run_error) + rows.error().message);
            return Response::json(200, envelope(0, {}));
        }
        return answer_rows(*rows, "[wrenlo] tree row error: ",
                           [&](std::size_t r) { return detection_tree_row(*rows, r); });
    }
    // One version of the species numbers for the whole page; its rows are written straight
    // from the result's chunks.
    return app.species_numbers.with([&](const SpeciesNumbers& numbers) {
        auto prepared = prepare();
        if (!prepared) return error_json(500, prepared.error().message);
        // Without a count the rows are still all written, on one thread.
        const std::optional<std::size_t> expected =
            stream_rows ? counted_rows(*conn, statement.count_sql, statement.binds) : std::nullopt;
        auto stream = stream_rows ? db::execute_streaming(*prepared) : db::execute_whole(*prepared);
        if (!stream) {
            stderr_line(std::string(run_error) + stream.error().message);
            return Response::json(200, envelope(0, {}));
        }
        return full_answer(*stream, numbers, statement.light, run_error, expected);
    });
}

} // namespace

Result<Response> handle_detections(ServerState& state, const Request& request) {
    Read<DetectionQuery> query = read_detection_query(request);
    if (!query) return query.error().response();
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;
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
