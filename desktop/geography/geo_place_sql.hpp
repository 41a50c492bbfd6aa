// SQL test over stored verdict texts shared by the geographic passes.
#pragma once

#include <string>
#include <string_view>

namespace server {

/// True when the verdict text `column` holds an object under `key` (the key in double quotes,
/// a colon and an opening brace, without blanks between).
inline std::string verdict_holds_object_sql(std::string_view column, std::string_view key) {
    return "contains(" + std::string(column) + ", '\"" + std::string(key) + "\":{')";
}

} // namespace server
