// The keyword settings read by the single-detection edits.
#include "desktop/detections/detection_edit.hpp"

#include "desktop/detections/batch_validate_steps.hpp"
#include "desktop/keywords/keyword_lang.hpp"
#include "desktop/keywords/keyword_routing.hpp"
#include "desktop/lightroom/lr_identity.hpp"
#include "desktop/metadata/metadata_routing.hpp"
#include "desktop/server/app_state.hpp"

namespace server {

// Each lock lasts only for its own read, and the edits call this before taking a database
// connection or the taxonomy lock. A setting changed between two reads shows only in the later
// ones.
KeywordInputs keyword_inputs(AppState& app) {
    KeywordInputs inputs;
    inputs.auto_write_keywords =
        app.settings.with([](const ServerSettings& s) { return s.auto_write_keywords; });
    inputs.lang = app.settings.with([](const ServerSettings& s) { return keyword_lang(s); });
    inputs.detail = app.settings.with(
        [](const ServerSettings& s) { return keywords::KeywordDetail::from_setting(s.keyword_detail); });
    return inputs;
}

bool write_keywords_now(const KeywordInputs& inputs, db::Connection& conn, std::int64_t detection_id) {
    // With auto_write_keywords on, the database is not asked at all.
    return inputs.auto_write_keywords || detection_is_lightroom(conn, detection_id);
}

void deliver_keyword_action(ServerState& state, const std::optional<keywords::KwAction>& action) {
    if (!action) return;
    // The hook runs only when set, and sees the action before any routing.
    if (before_kw_routing_for_tests) before_kw_routing_for_tests(*action);
    route_kw_action(state, *action, false, std::nullopt);
    // Follows the keyword routing, for the same photo.
    route_metadata_with(state, action->lr_id, false, nullptr);
}

} // namespace server
