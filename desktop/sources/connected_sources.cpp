// The Lightroom cloud library, without a link in this build.
#include "desktop/sources/connected_sources.hpp"

#include <nlohmann/json.hpp>

namespace server {

namespace lrcloud_source {

nlohmann::json add_source(const ServerState&, const std::optional<std::vector<std::string>>&) {
    return nlohmann::json{{"ok", false}, {"error", "lrcloud_not_configured"}};
}

nlohmann::json rescan(const ServerState&, std::string_view, bool, const std::vector<std::string>&,
                      const std::optional<BatchChain>&) {
    return nlohmann::json{{"ok", false}, {"error", "lrcloud_not_configured"}};
}

} // namespace lrcloud_source
} // namespace server
