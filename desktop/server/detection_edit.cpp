// The keyword settings read by the single-detection edits.
#include "desktop/server/detection_edit.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/server/keyword_lang.hpp"

namespace server {

KeywordInputs keyword_inputs(AppState& app) {
    KeywordInputs inputs;
    inputs.auto_write_keywords =
        app.settings.with([](const ServerSettings& s) { return s.auto_write_keywords; });
    inputs.lang = app.settings.with([](const ServerSettings& s) { return keyword_lang(s); });
    inputs.detail = app.settings.with(
        [](const ServerSettings& s) { return keywords::KeywordDetail::from_setting(s.keyword_detail); });
    return inputs;
}

} // namespace server
