// The usage event after a source was added (folder, loose files, a catalog opened from the
// Lightroom plug-in): recorded only for an answer that says it succeeded.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace server {

/// Records "source_added" {"kind": kind_label} through usage statistics when `answer` has a
/// member "ok" that is the JSON boolean true; otherwise (false, missing, the text "true", not an
/// object) nothing. Never fails.
void track_source(std::string_view kind_label, const nlohmann::json& answer);

} // namespace server
