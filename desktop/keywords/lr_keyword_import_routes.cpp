// The keyword import route: the installed import run to its end, every failure answered as
// {"ok": false, "error"} with status 200.
#include "desktop/keywords/lr_keyword_import_routes.hpp"

#include "desktop/keywords/keyword_failure.hpp"
#include "desktop/keywords/lr_keyword_import.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <mutex>

namespace server {

namespace {

std::mutex import_fn_mutex;
// The import of this build, until a test installs another.
ImportFn installed_import_fn = &import_from_keywords;

Response import_answer(const nlohmann::json& body) {
    return Response::json(200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Response import_failure(std::string error) {
    return import_answer({{"error", std::move(error)}, {"ok", false}});
}

} // namespace

void install_import_from_keywords(ImportFn import) {
    std::lock_guard lock(import_fn_mutex);
    installed_import_fn = std::move(import);
}

Result<Response> handle_lr_keywords_import(ServerState& state, const Request& request) {
    auto body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::string catalog = fields.required_text("catalog");
    const bool apply = fields.boolean("apply").value_or(false);
    if (auto read = fields.finish(); !read) return read.error().response();

    ImportFn import;
    {
        std::lock_guard lock(import_fn_mutex);
        import = installed_import_fn;
    }
    if (!import) return import_failure("not_available_in_this_build");
    // Handlers run on the blocking pool: the import reads a catalog and writes the database
    // there, never on the I/O threads.
    try {
        auto result = import(state, catalog, apply);
        if (!result)
            return import_failure(keyword_failure_text("the keyword import failed",
                                                       result.error(), CATALOG_TOOL_CODES));
        return import_answer(*result);
    } catch (const std::exception& e) {
        stderr_line(fmt::format("[wrenlo] the keyword import failed: {}", e.what()));
        return import_failure("the keyword import failed");
    } catch (...) {
        return import_failure("import task failed");
    }
}

} // namespace server
