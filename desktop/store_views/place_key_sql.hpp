// SQL texts of the photo place keys: the label table and the label qualified by its country
// code when the same label is used in more than one country.
#pragma once

#include <string>

namespace server {

/// "(SELECT i.*, <place label> AS place_k_ FROM images i)".
std::string images_with_place_key_sql();

/// The place key over a table `i` with `place_k_`: the label, followed by " (CC)" only when
/// photos of more than one country code bear it.
std::string place_key_sql();

} // namespace server
