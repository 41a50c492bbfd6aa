// The "source_added" usage event.
#include "desktop/sources/track_source.hpp"

#include "desktop/server/usage_stats.hpp"

#include <nlohmann/json.hpp>

namespace server {

// Lets the usage event through only on a reported success, checking the flag's type first because
// reading a non-boolean as bool would throw.
void track_source(std::string_view kind_label, const nlohmann::json& answer) {
    if (!answer.is_object()) return;
    const auto ok = answer.find("ok");
    if (ok == answer.end() || !ok->is_boolean() || !ok->get<bool>()) return;
    track_usage("source_added", nlohmann::json{{"kind", std::string(kind_label)}});
}

} // namespace server
