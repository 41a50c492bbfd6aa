// The keyword check routes: run the check off the request, and resolve one finding (removals
// asked before the writer is taken; the dismissal under the writer).
#include "desktop/keywords/keyword_check_routes.hpp"

#include "core/applog/applog.hpp"
#include "core/taxonomy/names.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/keywords/keyword_check.hpp"
#include "desktop/keywords/keyword_failure.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace server {
namespace {

using json = nlohmann::json;

Response kwcheck_answer(const json& body) {
    return Response::json(200, body.dump(-1, ' ', false, json::error_handler_t::replace));
}

// "removePaths": absent is none; anything but a list of lists of texts is refused like the
// frame's other mistyped members.
Read<std::vector<std::vector<std::string>>> kwcheck_remove_paths(const json& body) {
    std::vector<std::vector<std::string>> out;
    auto member = body.find("removePaths");
    if (member == body.end()) return out;
    const Rejection wrong{422, "Failed to deserialize the JSON body into the target type: removePaths: "
                               "invalid type: expected a sequence of sequences of strings"};
    if (!member->is_array()) return std::unexpected(wrong);
    for (const auto& path : *member) {
        if (!path.is_array()) return std::unexpected(wrong);
        auto& out_path = out.emplace_back();
        for (const auto& keyword : path) {
            if (!keyword.is_string()) return std::unexpected(wrong);
            out_path.push_back(keyword.get<std::string>());
        }
    }
    return out;
}

} // namespace

Result<Response> handle_keyword_check(ServerState& state, const Request& request) {
    auto body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    auto catalog = fields.text("catalog");
    if (auto read = fields.finish(); !read) return read.error().response();
    if (catalog && ::taxonomy::trim(*catalog).empty()) catalog.reset();
    // Handlers already run on the blocking pool: the check reads catalogs and the database here.
    try {
        auto result = check_keywords(state, catalog);
        if (!result)
            return kwcheck_answer({{"ok", false},
                                   {"error", keyword_failure_text("the keyword check failed",
                                                                  result.error(),
                                                                  CATALOG_TOOL_CODES)}});
        return kwcheck_answer(*result);
    } catch (const std::exception& e) {
        stderr_line(fmt::format("[wrenlo] the keyword check failed: {}", e.what()));
        return kwcheck_answer({{"ok", false}, {"error", "the keyword check failed"}});
    }
}

Result<Response> handle_keyword_check_resolve(ServerState& state, const Request& request) {
    auto body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::string lr_id = fields.required_text("lrId");
    const std::string species = fields.required_text("keywordSpecies");
    if (auto read = fields.finish(); !read) return read.error().response();
    auto paths = kwcheck_remove_paths(*body);
    if (!paths) return paths.error().response();

    const std::size_t removed = remove_keyword_paths(state, lr_id, *paths);
    if (AppState* app = state.app()) {
        auto writer = app->db.writer.lock();
        add_ignored(*writer, lr_id, species);
    }
    // Both texts come from the request: escaped so that they cannot forge a log line.
    if (removed != 0)
        applog::durable(fmt::format("[keywords] I456 wrong keyword « {} » removed from {} ({} path(s))",
                                    applog::escape_control(species), applog::escape_control(lr_id), removed));
    return kwcheck_answer({{"ok", true}, {"removed", removed}});
}

} // namespace server
