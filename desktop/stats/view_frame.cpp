// The scope and the user's groups of a dashboard view's query, and the text of a failed
// statement.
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

ScopedAsk scoped_ask(const std::map<std::string, std::string>& params) {
    return {CardScope::from_params(params),
            groups_param(params).value_or(collections::GearGroupMap{})};
}

std::string db_error_text(const Error& error) {
    if (error.message.empty()) return "the database reported an error without a message";
    return error.message;
}

} // namespace server
