// Reading a dashboard view's query and its cache-key parameters.
#include "desktop/stats/view_frame.hpp"

#include "core/common/json_depth.hpp"

#include <nlohmann/json.hpp>

namespace server {

Read<std::map<std::string, std::string>> view_query(const Request& request) {
    const QueryFields fields = QueryFields::parse(request.query);
    if (auto readable = fields.finish(); !readable) return std::unexpected(readable.error());
    return fields.last_values();
}

home_cache::KeyParams key_params(const std::map<std::string, std::string>& params) {
    return {params.begin(), params.end()};
}

std::optional<collections::GearGroupMap>
groups_param(const std::map<std::string, std::string>& params) {
    const auto given = params.find("groups");
    if (given == params.end() || common::parse_outside_json(given->second).is_discarded())
        return std::nullopt;
    return collections::GearGroupMap::from_json(given->second);
}

} // namespace server
