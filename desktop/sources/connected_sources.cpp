// The rescan of the Lightroom cloud library, not available until the cloud scan exists.
#include "desktop/sources/connected_sources.hpp"

#include <nlohmann/json.hpp>

namespace server {

namespace lrcloud_source {

nlohmann::json rescan(const ServerState&, std::string_view, bool, const std::vector<std::string>&,
                      const std::optional<BatchChain>&) {
    return nlohmann::json{{"ok", false}, {"error", "lrcloud_not_configured"}};
}

} // namespace lrcloud_source
} // namespace server
