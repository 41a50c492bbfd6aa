// Readers of the members of species-list request bodies that the frame's field readers do not
// cover: the map area and the item list.
#pragma once

#include "core/species_lists/active_list.hpp"
#include "core/species_lists/area.hpp"
#include "desktop/server/request_readers.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace server {

/// Member `key` of the object `body` as an `Area` object with the four numeric members; absent
/// or null gives nothing unless `required` ("missing field"). Any other value is the frame's 422.
Read<std::optional<species_lists::Area>> read_area_member(const nlohmann::json& body,
                                                          std::string_view key, bool required);

/// Member `key` as an array of {"nodeId": integer, "scientificName": text}; absent or null gives
/// nothing. Any other value, or an item missing a member, is the frame's 422.
Read<std::optional<std::vector<species_lists::ListItem>>>
read_items_member(const nlohmann::json& body, std::string_view key);

} // namespace server
