// The animal group of a taxon from its class and family (bird, mammal, reptiles, amphibian,
// insect, marine animals), shared by browsing and the species engine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace collections {

/// The group of the class and family (both trimmed, ASCII lower-cased): "halacaridae" gives
/// "marine animals", then the class decides; an empty class gives nothing. Never fails.
std::optional<std::string> group_for_taxon(std::string_view class_name, std::string_view family);

} // namespace collections
