// Language cascades of name look-ups: the expanded form that name choices are walked along.
#pragma once

#include <string>
#include <vector>

namespace taxonomy {
class TaxonomyDb;
} // namespace taxonomy

namespace server {

/// The expanded form of `cascade` (each code with its locale fallbacks, "en" last) from the
/// taxonomy; a copy of `cascade` unchanged when the expansion fails. Never fails.
std::vector<std::string> choice_cascade(const taxonomy::TaxonomyDb& tax,
                                        const std::vector<std::string>& cascade);

} // namespace server
