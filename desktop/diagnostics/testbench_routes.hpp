// The detection test bench's routes: the sources with the state of their reference files, the
// choice of the reference folder and a run of one source. Development mode only.
#pragma once

#include "core/common/result.hpp"
#include "core/testbench/testbench.hpp"
#include "desktop/server/request.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

class ServerState;
struct AppState;

/// 403 {"error":"testbench_off"} outside development mode; nothing in it.
std::optional<Response> bench_off(const ServerState& state);

/// "metadata", "detection", "species" or "focus".
std::string_view tab_name(testbench::Tab tab);
/// The tab of that name; nothing for any other text.
std::optional<testbench::Tab> tab_of_name(std::string_view name);

/// A photo source as the bench lists it.
struct BenchSource {
    std::string name;
    std::string kind;
    std::int64_t photos = 0;
};

/// {"error": message} with `status`: the bench's refusals.
Response bench_error(int status, std::string_view message);

/// The source of that name, its photo count left 0; nothing when it is unknown or unreadable.
std::optional<BenchSource> bench_source(AppState& app, std::string_view name);

/// The known sources by name; empty when the catalogs cannot be read.
std::vector<BenchSource> bench_sources(AppState& app);

/// The reference folder: the setting "testbench_ref_dir" when it names an existing absolute
/// folder, else "testbench" in the data folder (not created here). Empty for a frame-only state.
std::filesystem::path testbench_ref_dir(const ServerState& state);

/// GET "/testbench/sources": {"fields": [{"id","scope","tab"}], "refDir", "sources": [{"confirmed",
/// "hasReference", "kind", "name", "photos", "refError"}]}, sources by name. 403
/// {"error":"testbench_off"} outside development mode; 503 for a frame-only state.
Result<Response> get_testbench_sources(ServerState& state, const Request& request);

/// POST "/testbench/ref-dir" {"path"}: an existing absolute folder becomes the setting
/// "testbench_ref_dir"; {"ok":true,"refDir"}. 400 {"error"} for any other path, 500 {"error"}
/// when the setting cannot be stored; 403 {"error":"testbench_off"} outside development mode.
Result<Response> post_testbench_ref_dir(ServerState& state, const Request& request);

/// POST "/testbench/run" {"source"}: the ordinary re-run batch of that source (every photo), with
/// the re-run route's answers and refusals; 404 {"error":"unknown_source"} for a source that is
/// not known; 403 {"error":"testbench_off"} outside development mode.
Result<Response> post_testbench_run(ServerState& state, const Request& request);

} // namespace server
