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

#include <algorithm>
#include <memory>
#include <shared_mutex>

namespace server {
namespace {

// The engine's text names statements and tables: it goes to the log, the answer says what failed.
Response error_json(int status, const std::string& detail) {
    stderr_line("[wrenlo] detection list failed: " + detail);
    return Response::json(status, R"({"error":"the detections could not be read"})");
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

// A long whole list is read in parts of about as many rows, each sorted by a statement of its
// own, one after the other: the engine holds one part's sorted rows (and its join) while the
// part's text is written, not the whole list's. A part costs one more pass over the tables;
// more than three lowered the peak no further. A part has a chunk of rows at least. The engine
// keeps the pages a part's sort freed and the next part reuses only some of them, so they are
// handed back to the system between parts (some tens of milliseconds).
constexpr std::size_t WHOLE_LIST_PARTS = 3;
constexpr std::size_t LEAST_PART_ROWS = 2048;

// The positions (in the list's order, before the offset) where the parts of `rows` rows from
// `offset` on begin, the first part's excepted; none for a list sorted whole.
std::vector<std::size_t> part_starts(std::size_t offset, std::size_t rows) {
    const std::size_t parts = std::min(WHOLE_LIST_PARTS, rows / LEAST_PART_ROWS);
    std::vector<std::size_t> starts;
    for (std::size_t p = 1; p < parts; ++p)
        starts.push_back(offset + rows * p / parts);
    return starts;
}

// The keys of the last rows before each of `starts`, in order; nothing when a row is missing.
std::optional<std::vector<ListKey>> keys_before(db::Connection& conn,
                                                const DetectionStatement& statement,
                                                const std::vector<std::size_t>& starts) {
    std::vector<std::size_t> positions;
    for (std::size_t start : starts)
        positions.push_back(start - 1);
    auto rows = conn.execute(list_keys_sql(statement.where, positions), statement.binds);
    if (!rows || rows->row_count() != starts.size()) return std::nullopt;
    std::vector<ListKey> keys;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_int64(r, 1);
        if (!id) return std::nullopt;
        keys.push_back({rows->get_int64(r, 0), *id});
    }
    return keys;
}

// The statements of the parts of a whole list of `rows` rows (the writer's count); none when it
// is sorted whole (a short list, or a row missing at a part's start).
std::vector<std::string> part_statements(db::Connection& conn, const DetectionStatement& statement,
                                         std::size_t rows) {
    const auto offset = static_cast<std::size_t>(statement.offset);
    const std::vector<std::size_t> starts = part_starts(offset, rows);
    if (starts.empty()) return {};
    const std::optional<std::vector<ListKey>> keys = keys_before(conn, statement, starts);
    if (!keys) return {};
    std::vector<std::string> parts;
    std::optional<ListKey> after;
    std::size_t begin = offset;
    for (std::size_t p = 0; p < starts.size(); ++p) {
        parts.push_back(list_part_sql(statement.where, after, (*keys)[p],
                                      static_cast<std::int64_t>(starts[p] - begin),
                                      p == 0 ? statement.offset : 0));
        after = (*keys)[p];
        begin = starts[p];
    }
    // The last part keeps what the list's limit leaves of it.
    parts.push_back(list_part_sql(statement.where, after, std::nullopt,
                                  statement.limit - static_cast<std::int64_t>(begin - offset), 0));
    return parts;
}

Result<db::Statement> prepared_with(db::Connection& conn, const std::string& sql,
                                    const std::vector<db::Param>& binds) {
    auto prepared = conn.prepare(sql);
    if (!prepared) return std::unexpected(prepared.error());
    if (auto bound = prepared->bind_all(binds); !bound) return std::unexpected(bound.error());
    return prepared;
}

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
    auto prepared = prepared_with(*conn, statement.sql, statement.binds);
    if (!prepared) {
        stderr_line(std::string(run_error) + prepared.error().message);
        out.abandon();
        return;
    }
    // The rows the writer keeps, so that the head's count is that of the rows that follow.
    const std::optional<std::size_t> expected =
        counted_rows(*conn, written_rows_count_sql(statement.sql), statement.binds);
    const std::vector<std::string> parts =
        snapshot.open && expected ? part_statements(*conn, statement, *expected)
                                  : std::vector<std::string>{};
    std::size_t count = 0;
    std::vector<std::string> row_errors;
    bool sending = true;
    bool comma = false; // the rows of a part follow those of the parts before
    auto send = [&](std::string text) {
        if (comma) {
            comma = false;
            sending = sending && out.write(",");
        }
        return sending = sending && out.write(std::move(text));
    };
    for (std::size_t p = 0; p < std::max<std::size_t>(1, parts.size()); ++p) {
        std::optional<db::Statement> part; // kept while its rows stream
        auto run = [&]() -> Result<db::ChunkStream> {
            if (!snapshot.open) return fail(Errc::database, "cannot begin");
            if (!expected) return fail(Errc::database, "cannot count");
            if (parts.empty()) return db::execute_streaming(*prepared);
            auto made = prepared_with(*conn, parts[p], statement.binds);
            if (!made) return std::unexpected(made.error());
            part.emplace(std::move(*made));
            return db::execute_streaming(*part);
        };
        auto stream = run();
        if (!stream) {
            stderr_line(std::string(run_error) + stream.error().message);
            if (p == 0)
                out.write(envelope(0, {}));
            else
                out.abandon();
            return;
        }
        if (p == 0 && !out.write(detection_list_head(*expected))) return;
        comma = count > 0;
        Result<RowsText> rows =
            send_detection_rows(*stream, numbers, statement.light, expected, send);
        if (!sending) return; // the client went away
        if (!rows) {
            stderr_line(std::string(run_error) + rows.error().message);
            out.abandon();
            return;
        }
        count += rows->count;
        for (std::string& error : rows->row_errors)
            row_errors.push_back(std::move(error));
    }
    for (const std::string& error : row_errors)
        stderr_line("[wrenlo] detections row error: " + error);
    out.write("],\"total\":" + std::to_string(count) + "}");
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
    auto prepare = [&] { return prepared_with(*conn, statement.sql, statement.binds); };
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
