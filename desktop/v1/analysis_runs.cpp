// Analysis runs: opening, reading and acting on them, their lazy expiry and frame counting.
#include "desktop/v1/analysis_runs.hpp"

#include "core/db/duckdb_connection.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/v1/api_error.hpp"
#include "desktop/v1/ingest_json.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>
#include <random>

namespace server {

namespace {

std::mutex clock_mutex;
std::function<std::int64_t()> clock_override;

std::int64_t now_micros() {
    {
        std::lock_guard lock(clock_mutex);
        if (clock_override) return clock_override();
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Every stamp of `last_seen` comes from the same clock as the expiry's cutoff, so that the
// comparison does not depend on the database session's time zone.
constexpr std::string_view NOW_SQL = "make_timestamp(?)";

std::string new_run_id() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string id;
    for (int i = 0; i < 8; ++i)
        id += fmt::format("{:02x}", static_cast<unsigned>(rng() & 0xff));
    return id;
}

Response run_not_found() {
    return api_error(404, "run_not_found", "no run with this id");
}

struct OpenRunBody {
    std::optional<std::string> client;
    std::optional<std::string> catalog;
    std::optional<std::int64_t> total;
};

std::expected<OpenRunBody, std::string> read_open_run_body(std::string_view text) {
    OpenRunBody body;
    if (is_blank(text)) return body;
    auto parsed = parse_json_text(text);
    if (!parsed) return std::unexpected(parsed.error());
    JsonFields fields(*parsed);
    body.client = fields.text("client");
    body.catalog = fields.text("catalog");
    body.total = fields.int64("total");
    if (auto done = fields.finish(); !done) return std::unexpected(done.error().text);
    return body;
}

struct Action {
    std::string_view allowed; ///< SQL literals of the stored states the action applies to
    std::string_view to;
};

std::optional<Action> action_of(std::string_view word) {
    if (word == "pause") return Action{"'active'", "paused"};
    if (word == "resume") return Action{"'paused'", "active"};
    if (word == "cancel") return Action{"'active', 'paused'", "cancelled"};
    if (word == "finish") return Action{"'active', 'paused'", "done"};
    return std::nullopt;
}

} // namespace

void set_run_clock(std::function<std::int64_t()> clock) {
    std::lock_guard lock(clock_mutex);
    clock_override = std::move(clock);
}

EffectiveRun effective_run(const ServerState& state, std::string_view stored) {
    if (stored == "active") {
        bool batch_active = false;
        if (AppState* app = state.app()) {
            std::lock_guard lock(app->work.batch_mutex);
            batch_active = app->work.batch.active();
        }
        return batch_active ? EffectiveRun{"waiting", "pause"} : EffectiveRun{"active", "run"};
    }
    if (stored == "paused") return {"paused", "pause"};
    if (stored == "cancelled") return {"cancelled", "cancel"};
    if (stored == "done") return {"done", "cancel"};
    return {"expired", "cancel"};
}

void expire_idle_runs(db::Connection& conn) {
    const std::int64_t cutoff = now_micros() - RUN_IDLE_MICROS;
    (void)conn.execute("UPDATE api_runs SET state = 'expired' WHERE state IN ('active', "
                       "'paused') AND last_seen < make_timestamp(?)",
                       {cutoff});
}

void touch_run(db::Connection& conn, const std::optional<std::string>& run_id) {
    if (!run_id) return;
    (void)conn.execute(fmt::format("UPDATE api_runs SET done = COALESCE(done, 0) + 1, "
                                   "last_seen = {} WHERE id = ?",
                                   NOW_SQL),
                       {now_micros(), *run_id});
}

std::optional<nlohmann::json> run_json(const ServerState& state, db::Connection& conn,
                                       std::string_view run_id) {
    auto rows = conn.execute(
        "SELECT state, COALESCE(done, 0), total, client, catalog FROM api_runs WHERE id = ?",
        {run_id});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    const EffectiveRun shown = effective_run(state, rows->get_text(0, 0).value_or(""));
    const auto text_or_null = [&](std::size_t col) -> nlohmann::json {
        auto text = rows->get_text(0, col);
        return text ? nlohmann::json(*text) : nlohmann::json();
    };
    auto total = rows->get_int64(0, 2);
    return nlohmann::json{{"catalog", text_or_null(4)},
                          {"client", text_or_null(3)},
                          {"control", shown.control},
                          {"done", rows->get_int64(0, 1).value_or(0)},
                          {"runId", run_id},
                          {"state", shown.state},
                          {"total", total ? nlohmann::json(*total) : nlohmann::json()}};
}

Result<Response> open_run(ServerState& state, const Request& request) {
    auto body = read_open_run_body(request.body);
    if (!body) return api_error(400, "bad_json", body.error());
    AppState* app = state.app();
    if (!app) return database_not_open();
    const std::string id = new_run_id();
    auto writer = app->db.writer.lock();
    expire_idle_runs(*writer);
    auto made = writer->execute(
        fmt::format("INSERT INTO api_runs (id, client, catalog, state, total, done, created_at, "
                    "last_seen) VALUES (?, ?, ?, 'active', ?, 0, {0}, {0})",
                    NOW_SQL),
        {id, body->client.value_or("havrel"), body->catalog, body->total, now_micros(),
         now_micros()});
    if (!made) {
        stderr_line(fmt::format("[wrenlo] the analysis run could not be created: {}",
                                made.error().message));
        return api_error(500, "run_not_created", "the analysis run could not be created");
    }
    auto run = run_json(state, *writer, id);
    return Response::json(201, run ? run->dump() : "null");
}

Result<Response> get_run(ServerState& state, const Request& request) {
    const std::string id(request.param("id").value_or(""));
    AppState* app = state.app();
    if (!app) return database_not_open();
    auto writer = app->db.writer.lock();
    expire_idle_runs(*writer);
    (void)writer->execute(fmt::format("UPDATE api_runs SET last_seen = {} WHERE id = ? AND "
                                      "state IN ('active', 'paused')",
                                      NOW_SQL),
                          {now_micros(), id});
    auto run = run_json(state, *writer, id);
    if (!run) return run_not_found();
    return Response::json(200, run->dump());
}

Result<Response> run_action(ServerState& state, const Request& request) {
    const std::string id(request.param("id").value_or(""));
    const auto action = action_of(request.param("action").value_or(""));
    if (!action) return api_error(400, "unknown_action", "pause, resume, cancel or finish");
    AppState* app = state.app();
    if (!app) return database_not_open();
    auto writer = app->db.writer.lock();
    expire_idle_runs(*writer);
    (void)writer->execute(fmt::format("UPDATE api_runs SET state = ?, last_seen = {} WHERE id = "
                                      "? AND state IN ({})",
                                      NOW_SQL, action->allowed),
                          {action->to, now_micros(), id});
    auto run = run_json(state, *writer, id);
    if (!run) return run_not_found();
    return Response::json(200, run->dump());
}

} // namespace server
