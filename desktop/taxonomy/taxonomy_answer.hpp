// The JSON answers of the taxonomy routes; failures carry a readable text in "error".
#pragma once

#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace server {

/// `body` as the JSON answer with `status`; invalid UTF-8 in names is replaced, never refused.
/// Never fails.
Response taxonomy_json(const nlohmann::json& body, int status = 200);
/// {"error": text} with `status`. Never fails.
Response taxonomy_error(int status, std::string_view text);

/// The text of every taxonomy route's answer while no taxonomy is open.
inline constexpr std::string_view kTaxonomyNotLoaded = "taxonomy not loaded";

} // namespace server
