// The domestic-species test shared by candidate resolution and the taxon profile.
#pragma once

#include <optional>
#include <string_view>

namespace geo_prior {

/// Whether the scientific name (trimmed, ASCII case ignored) is one of the fourteen domestic
/// species; "Canis lupus" written exactly so is not domestic when the label is exactly "wolf".
bool is_domestic(std::string_view scientific_name, std::optional<std::string_view> label = std::nullopt);

} // namespace geo_prior
