// Test-bench routes: sources with their reference state, the reference folder setting, a run.
#include "desktop/diagnostics/testbench_routes.hpp"

#include "core/database/database_migrations.hpp"
#include "core/platform/path_text.hpp"
#include "core/testbench/testbench.hpp"
#include "desktop/rerun/rerun_routes.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace server {

namespace {

// The key under which the folder is stored; with another key, a folder chosen earlier would no
// longer be found.
constexpr const char* REF_DIR_SETTING = "testbench_ref_dir";

// The error code keeps is_directory from throwing: a path that cannot be examined counts as
// unusable.
bool usable_ref_dir(const fs::path& path) {
    std::error_code ec;
    return path.is_absolute() && fs::is_directory(path, ec);
}

// The bench gate, then one optional text member of the JSON body; the answer to give instead
// when the bench is off, the state is not ready or the body does not read.
std::expected<std::optional<std::string>, Response>
bench_body_text(const ServerState& state, const Request& request, std::string_view key) {
    // The gate and the state test come before the body is read. A caller that gets a value back
    // may therefore use the application state without testing it again.
    if (auto off = bench_off(state)) return std::unexpected(*off);
    if (state.app() == nullptr)
        return std::unexpected(Response::text(503, "the server state is not ready"));
    auto body = read_json_body(request);
    if (!body) return std::unexpected(body.error().response());
    JsonFields fields(*body);
    auto value = fields.text(key);
    // An absent member is not an error here: the result then holds an empty optional, so callers
    // have to test both levels.
    if (auto ok = fields.finish(); !ok) return std::unexpected(ok.error().response());
    return value;
}

} // namespace

std::optional<Response> bench_off(const ServerState& state) {
    // An empty result means the bench is on; a present one is the answer the route must return at
    // once.
    if (state.options().dev_mode) return std::nullopt;
    return Response::json(403, R"({"error":"testbench_off"})");
}

std::string_view tab_name(testbench::Tab tab) {
    // The texts are part of the JSON interface, and tab_of_name finds tabs through them. The
    // return after the switch covers a value outside the four cases.
    switch (tab) {
    case testbench::Tab::metadata:
        return "metadata";
    case testbench::Tab::detection:
        return "detection";
    case testbench::Tab::species:
        return "species";
    case testbench::Tab::focus:
        return "focus";
    }
    return "metadata";
}

std::optional<testbench::Tab> tab_of_name(std::string_view name) {
    // Tries each tab's name, so both directions share one table. A new tab must be added to this
    // list as well, or its name is taken as unknown. The match is exact, including case.
    for (auto tab : {testbench::Tab::metadata, testbench::Tab::detection, testbench::Tab::species,
                     testbench::Tab::focus})
        if (tab_name(tab) == name) return tab;
    return std::nullopt;
}

Response bench_error(int status, std::string_view message) {
    // Building the body through the JSON library escapes quotes and control characters in the
    // message.
    return Response::json(status, nlohmann::json{{"error", message}}.dump());
}

std::optional<BenchSource> bench_source(AppState& app, std::string_view name) {
    db::ReadGuard conn = app.db.read_pool.lock();
    // A catalog without a stored kind counts as 'lightroom', here and in bench_sources, so both
    // report the same kind for a source.
    auto rows =
        conn->execute("SELECT COALESCE(kind, 'lightroom') FROM catalogs WHERE name = ?", {name});
    // A failed query gives the same result as an unknown name, and the routes answer both with
    // 404.
    if (!rows || rows->row_count() == 0) return std::nullopt;
    auto kind = rows->get_text(0, 0);
    if (!kind) return std::nullopt;
    // The photo count is not looked up here and stays 0; bench_sources is the one that counts.
    return BenchSource{std::string(name), *kind, 0};
}

std::vector<BenchSource> bench_sources(AppState& app) {
    std::vector<BenchSource> sources;
    db::ReadGuard conn = app.db.read_pool.lock();
    auto rows = conn->execute("SELECT c.name, COALESCE(c.kind, 'lightroom'), "
                              "(SELECT COUNT(*) FROM images i WHERE i.catalog = c.name) "
                              "FROM catalogs c ORDER BY c.name");
    // A failed query gives an empty list, not an error.
    if (!rows) return sources;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto name = rows->get_text(r, 0);
        auto kind = rows->get_text(r, 1);
        auto photos = rows->get_int64(r, 2);
        if (!name || !kind) continue;
        sources.push_back({*name, *kind, photos.value_or(0)});
    }
    return sources;
}

fs::path testbench_ref_dir(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return {};
    std::string chosen;
    {
        // The lock is released at the end of this block, before the folder is examined on disk.
        auto guard = app->db.writer.lock();
        chosen = database_migrations::get_setting(guard.conn(), REF_DIR_SETTING, "");
    }
    // A chosen folder that has since disappeared is passed over in favour of the default. The
    // setting itself stays, so the folder is used again once it is back.
    if (!chosen.empty() && usable_ref_dir(chosen)) return fs::path(chosen);
    // The default lies beside the thumbnails: /data/thumbs gives /data/testbench. A bare "thumbs"
    // has no parent, so the result is thumbs/testbench.
    const fs::path data = app->thumbs_dir.parent_path();
    return (data.empty() ? app->thumbs_dir : data) / "testbench";
}

Result<Response> get_testbench_sources(ServerState& state, const Request&) {
    if (auto off = bench_off(state)) return *off;
    AppState* app = state.app();
    if (app == nullptr) return Response::text(503, "the server state is not ready");
    const fs::path folder = testbench_ref_dir(state);

    nlohmann::json sources = nlohmann::json::array();
    for (const auto& source : bench_sources(*app)) {
        // The row starts out as a source without a reference, and the steps below change only what
        // they find.
        nlohmann::json row{{"name", source.name},     {"kind", source.kind},
                           {"photos", source.photos}, {"confirmed", 0},
                           {"hasReference", false},   {"refError", nullptr}};
        std::error_code ec;
        // Testing for the file first keeps a source that has no reference apart from one whose
        // reference cannot be loaded.
        if (fs::exists(testbench::reference_path(folder, source.name), ec)) {
            row["hasReference"] = true;
            // A reference that does not load keeps hasReference true and confirmed 0 and carries
            // its message in refError, so one bad file does not fail the whole list.
            if (auto reference = testbench::load(folder, source.name, source.kind))
                row["confirmed"] = reference->confirmed_count();
            else
                row["refError"] = reference.error().message;
        }
        sources.push_back(std::move(row));
    }
    // The table of gradable fields travels with the sources, so a client can learn each field's
    // scope and tab from this answer.
    nlohmann::json fields = nlohmann::json::array();
    for (const auto& spec : testbench::FIELDS)
        fields.push_back({{"id", spec.id},
                          {"scope", spec.scope == testbench::Scope::photo ? "photo" : "box"},
                          {"tab", tab_name(spec.tab)}});
    nlohmann::json answer{{"fields", std::move(fields)},
                          {"refDir", platform::display_text(folder)},
                          {"sources", std::move(sources)}};
    return Response::json(200, answer.dump());
}

Result<Response> post_testbench_ref_dir(ServerState& state, const Request& request) {
    // May be null at this point; bench_body_text makes that test, and app is used only after it
    // has succeeded.
    AppState* app = state.app();
    auto path = bench_body_text(state, request, "path");
    if (!path) return std::move(path.error());
    // The outer value is known to be good here, so *path is the optional member and **path its
    // text. An absent path and an unusable one get the same answer.
    if (!*path || !usable_ref_dir(**path))
        return bench_error(400, "the reference directory must be an existing absolute folder");
    {
        auto guard = app->db.writer.lock();
        // Only the setting changes; reference files in the former folder are neither moved nor
        // copied.
        if (auto stored = database_migrations::set_setting(guard.conn(), REF_DIR_SETTING, **path);
            !stored)
            return bench_error(
                500, logged_failure("the test bench could not be saved", stored.error().message));
    }
    return Response::json(200, nlohmann::json{{"ok", true}, {"refDir", **path}}.dump());
}

Result<Response> post_testbench_run(ServerState& state, const Request& request) {
    AppState* app = state.app();
    auto source = bench_body_text(state, request, "source");
    if (!source) return std::move(source.error());
    // An absent source and an unknown one both give 404. The short circuit keeps **source from
    // being read when the member is absent.
    if (!*source || !bench_source(*app, **source)) return bench_error(404, "unknown_source");
    // The same request as the re-run route's own for one source.
    Request rerun = request;
    // Replaces the body alone; the rest of the copied request stays as it came in. The scope "all"
    // and the reason are fixed, so the client chooses nothing but the source.
    rerun.body =
        nlohmann::json{{"catalog", **source}, {"scope", "all"}, {"reason", "testbench"}}.dump();
    return handle_rerun(state, rerun);
}

} // namespace server
