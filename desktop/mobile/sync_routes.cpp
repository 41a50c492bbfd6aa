// The sync route table and the change-feed route.
#include "desktop/mobile/sync_routes.hpp"

#include "desktop/batch/batch_state.hpp"
#include "desktop/mobile/mobile_clients.hpp"
#include "desktop/mobile/mobile_identify.hpp"
#include "desktop/mobile/mobile_presence.hpp"
#include "desktop/mobile/mobile_state.hpp"
#include "desktop/mobile/sync_detection_edit.hpp"
#include "desktop/mobile/sync_extract.hpp"
#include "desktop/mobile/sync_images.hpp"
#include "desktop/mobile/sync_page.hpp"
#include "desktop/mobile/sync_plan.hpp"
#include "desktop/mobile/sync_templates.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/http_error.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/v1/api_error.hpp"

#include <algorithm>

namespace server {
namespace {

// Binds the sync paths to their handlers and answers the change feed. `sync_changes` settles the
// query and the cursor before it touches the database, plans the page on a pooled reader, passes
// the plan's figures to the presence estimate, and then has `page_json` build the body from the
// same plan. A failed plan and a failed body give the same 500 message.
constexpr std::string_view CHANGES_NOT_READ = "the changes could not be read";

} // namespace

void routes(Router& router) {
    router.add("GET", "/v1/mobile/sync/changes", &sync_changes);
    router.add("GET", "/v1/mobile/sync/thumb/{id}", &thumb);
    router.add("GET", "/v1/mobile/sync/original/{id}", &original);
    router.add("PATCH", "/v1/mobile/sync/detections/{id}", &patch_detection);
    router.add("GET", "/v1/mobile/sync/templates", &templates);
    router.add("GET", "/v1/mobile/sync/templates/assets/{id}", &template_asset);
    router.add("POST", "/v1/mobile/sync/progress", &post_progress);
}

Result<Response> sync_changes(ServerState& state, const Request& request) {
    auto fields = QueryFields::parse(request.query);
    SyncChangesQuery query{fields.text("cursor"), fields.uint64("limit")};
    if (auto read = fields.finish(); !read) return read.error().response();

    std::optional<Cursor> cursor;
    // An empty `cursor=` counts as no cursor and starts a snapshot, while a malformed one is
    // answered with 400.
    if (query.cursor && !query.cursor->empty()) {
        cursor = Cursor::parse(*query.cursor);
        if (!cursor) return api_error(400, "bad_cursor", "unknown cursor");
    }
    // A limit of 0 becomes 1 and 9000 becomes 500. With 0, `snapshot_page` would never see a short
    // page, and its cursor would never advance.
    const std::uint64_t limit = std::clamp<std::uint64_t>(query.limit.value_or(DEFAULT_PAGE), 1,
                                                          SYNC_MAX_PAGE);
    const auto languages = accept_languages(request);
    const float floor = threshold(state);
    AppState* app = state.app();
    if (app == nullptr) return database_not_open();

    // The lambda bounds the reader's lifetime: it goes back to the pool before `page_json` runs.
    Result<Plan> plan = [&] {
        auto reader = app->db.read_pool.lock();
        return plan_page(reader.conn(), floor, cursor, static_cast<std::int64_t>(limit));
    }();
    if (!plan) return internal_err("internal", CHANGES_NOT_READ, plan.error().message);

    // Pages of limit 1 leave the estimate alone. It is fed from the plan, so it counts photos
    // before the body is known to have been built.
    if (limit >= 2 && app->mobile)
        if (auto device = device_of(request)) {
            app->mobile->presence.estimate_page(device->id, plan->reset, plan->total.has_value(),
                                                plan->total.value_or(0), plan->upserts.size(),
                                                plan->done, unix_seconds_now());
            publish(state);
        }

    Result<nlohmann::json> page = std::unexpected(Error{Errc::internal, "page not built"});
    // An exception while building the body ends in the same 500 answer as an error result.
    try {
        page = page_json(state, *plan, languages);
    } catch (const std::exception& failure) {
        page = std::unexpected(Error{Errc::internal, failure.what()});
    }
    if (!page) return internal_err("internal", CHANGES_NOT_READ, page.error().message);
    // `replace` writes invalid UTF-8 in stored texts as replacement characters; the default
    // handler would throw here, outside the try block.
    return Response::json(200, page->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace server
