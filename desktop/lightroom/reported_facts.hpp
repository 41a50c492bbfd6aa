// What the plug-in last reported of a photo's keywords and field values, kept per catalog and
// photo: the newest report wins, and an entry goes once the debug view has read it or when its
// catalog is removed, so that the maps never grow with the reports.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

struct AppState;

/// Stores the report of photo `lr_id` under the catalog the plug-in has open (none: ""),
/// replacing the keywords and, when `fields` is given, the field values. Never fails.
void store_reported(AppState& app, std::string_view lr_id, std::vector<std::string> keywords,
                    const nlohmann::json* fields);

/// Takes the report of photo `lr_id` of the open catalog out of the maps (the reader has it
/// now): its keywords, and its field values into `fields` (left as they are when none came);
/// nothing when no keywords arrived (field values alone then stay). Never fails.
std::optional<std::vector<std::string>> take_reported(AppState& app, std::string_view lr_id,
                                                      nlohmann::json& fields);

/// Forgets the report of photo `lr_id` of the open catalog. Never fails.
void forget_reported(AppState& app, std::string_view lr_id);

/// Forgets every report of `catalog`. Never fails.
void forget_reported_catalog(AppState& app, std::string_view catalog);

} // namespace server
