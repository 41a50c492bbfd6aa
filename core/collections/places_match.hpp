// Matching a photo (alias i) against a list of place keys: country names, place labels, or
// labels qualified with the country code ("Camargue (FR)").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace collections {

/// True when `label` ends with ")" and contains " (", as in "Camargue (FR)".
bool could_be_qualified_place(std::string_view label);

/// The SQL condition over alias i that holds when the photo's country or place label is one of
/// `places`, or its label followed by its upper-case country code in parentheses is one of the
/// qualified places; empty text for an empty list. Values only as "?" placeholders.
std::string places_match_sql(const std::vector<std::string>& places);

/// The binds of `places_match_sql`, in placeholder order: every place, every place again, then
/// every qualified place.
std::vector<std::string> places_match_binds(const std::vector<std::string>& places);

} // namespace collections
