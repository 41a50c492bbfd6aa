// SQL form of "this photo has a place the geographic prior can use".
#pragma once

#include <string>
#include <string_view>

namespace photo_place {

/// An SQL condition over `<prefix>lat`, `lon`, `country_code` and `country`: true when the photo
/// has coordinates or a non-blank country code or country name (a location text alone is not
/// enough). `prefix` is a trusted table alias with its dot, or empty.
std::string has_prior_place_sql(std::string_view prefix);

} // namespace photo_place
