// The thesaurus routes over `server::thesaurus` (the router already runs them on the blocking
// pool).
#include "desktop/keywords/thesaurus_routes.hpp"

#include "core/thesaurus/records.hpp"
#include "desktop/keywords/keyword_failure.hpp"
#include "desktop/keywords/thesaurus.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/path_reader.hpp"
#include "desktop/server/request_readers.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <exception>
#include <functional>

namespace server {
namespace {

using ojson = nlohmann::ordered_json;

// The errors that the page names in its own words.
constexpr std::array<std::string_view, 9> THESAURUS_CODES = {
    "missing_path", "missing_catalog", "unknown_catalog", "not_lightroom", "catalog_unreachable",
    "lightroom_open_wal", "unknown_source", "empty_thesaurus", "taxonomy_not_ready"};

// Turns the three thesaurus requests into calls of read_saved, save_leaves and import_draft, and
// their results into JSON answers. The two handlers with a body read it first, and a body that
// cannot be read is answered with its own rejection before the work starts. The work then goes as
// a lambda through thesaurus_answer, which replies 200 for a success, an error result and a thrown
// std::exception alike, so a caller has to look at "ok" and not at the status. No state is kept
// between requests; what the work needs comes from the ServerState passed in.
Response thesaurus_failure(const std::string& error) {
    return Response::json(200, ojson{{"error", error}, {"ok", false}}.dump());
}

// Runs the work; its error code is the "ok": false answer, any other text and a thrown task's
// go to the log behind a sentence.
Response thesaurus_answer(const std::function<Result<ojson>()>& work) {
    try {
        auto answer = work();
        if (!answer)
            return thesaurus_failure(
                keyword_failure_text("the keyword list failed", answer.error().message,
                                     THESAURUS_CODES));
        // Keyword names read from a catalog may hold invalid UTF-8: replaced, never refused.
        return Response::json(200, answer->dump(-1, ' ', false, ojson::error_handler_t::replace));
    } catch (const std::exception& e) {
        stderr_line(fmt::format("[wrenlo] the keyword list task failed: {}", e.what()));
        return thesaurus_failure("the keyword list task failed");
    }
}

// 422 is for JSON that was read but has the wrong shape; a failure to read the body at all keeps
// the rejection made by read_json_body.
Rejection thesaurus_shape_error(const std::string& reason) {
    return Rejection{422, "Failed to deserialize the JSON body into the target type: " + reason};
}

// Checks from the outside in and stops at the first fault: object, `leaves`, array, then leaf by
// leaf. One bad leaf refuses the whole body, so save_leaves never gets a partial list. A fault in
// the third leaf is reported as "leaves[2]: ...". An empty array passes and gives an empty list.
Read<SaveBody> read_save_body(const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return std::unexpected(body.error());
    if (!body->is_object()) return std::unexpected(thesaurus_shape_error("invalid type: expected a map"));
    auto it = body->find("leaves");
    if (it == body->end()) return std::unexpected(thesaurus_shape_error("missing field `leaves`"));
    if (!it->is_array()) return std::unexpected(thesaurus_shape_error("leaves: invalid type: expected a sequence"));
    SaveBody out;
    out.leaves.reserve(it->size());
    for (std::size_t i = 0; i < it->size(); ++i) {
        auto leaf = ::thesaurus::mapped_leaf_from_json((*it)[i]);
        if (!leaf)
            return std::unexpected(thesaurus_shape_error("leaves[" + std::to_string(i) + "]: " + leaf.error().message));
        out.leaves.push_back(std::move(*leaf));
    }
    return out;
}

} // namespace

Result<Response> handle_thesaurus_get(ServerState& state, const Request&) {
    return thesaurus_answer([&] { return read_saved(state); });
}

Result<Response> handle_thesaurus_save(ServerState& state, const Request& request) {
    auto body = read_save_body(request);
    if (!body) return body.error().response();
    // The body is moved out of the lambda's captured variable, so the work may run only once;
    // thesaurus_answer calls it a single time.
    return thesaurus_answer([&] { return save_leaves(state, std::move(*body)); });
}

Result<Response> handle_thesaurus_import(ServerState& state, const Request& request) {
    Read<nlohmann::json> json = read_json_body(request);
    if (!json) return json.error().response();
    JsonFields fields(*json);
    ImportBody body;
    body.source = fields.required_text("source");
    body.path = fields.text("path");
    body.catalog = fields.text("catalog");
    // A field fault is answered here, before any value in `body` is used.
    if (auto done = fields.finish(); !done) return done.error().response();
    auto path = read_request_path("path", std::move(body.path));
    if (!path) return path.error().response();
    // The path returned by read_request_path replaces the one sent, so import_draft works with
    // that form.
    body.path = std::move(*path);
    return thesaurus_answer([&] { return import_draft(state, body); });
}

} // namespace server
