// The user's groups of a dashboard view's query.
#include "desktop/stats/view_frame.hpp"

#include "core/common/json_depth.hpp"

#include <nlohmann/json.hpp>

namespace server {

std::optional<collections::GearGroupMap>
groups_param(const std::map<std::string, std::string>& params) {
    const auto given = params.find("groups");
    if (given == params.end() || common::parse_outside_json(given->second).is_discarded())
        return std::nullopt;
    return collections::GearGroupMap::from_json(given->second);
}

} // namespace server
