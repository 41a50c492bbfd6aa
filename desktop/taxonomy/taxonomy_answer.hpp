// The JSON answers of the taxonomy routes; failures carry a readable text in "error".
#pragma once

#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string_view>

namespace taxonomy {
class TaxonomyDb;
} // namespace taxonomy

namespace server {

class ServerState;

/// `body` as the JSON answer with `status`; invalid UTF-8 in names is replaced, never refused.
/// Never fails.
Response taxonomy_json(const nlohmann::json& body, int status = 200);
/// `taxonomy_json` of a body whose keys keep their insertion order (records written in their
/// fields' order). Never fails.
Response taxonomy_ordered_json(const nlohmann::ordered_json& body, int status = 200);
/// {"error": text} with `status`. Never fails.
Response taxonomy_error(int status, std::string_view text);

/// `answer` of the open taxonomy, run while the taxonomy mutex is held; `not_loaded` when no
/// taxonomy is open or for a frame-only state. Never fails.
Response with_open_taxonomy(const ServerState& state, Response not_loaded,
                            const std::function<Response(const taxonomy::TaxonomyDb&)>& answer);

/// The text of every taxonomy route's answer while no taxonomy is open.
inline constexpr std::string_view kTaxonomyNotLoaded = "taxonomy not loaded";

} // namespace server
