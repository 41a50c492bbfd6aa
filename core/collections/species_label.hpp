// The name a detection shows: its scientific name and display label, and the class of its top
// candidate, from its state, the user's validated name and its species candidates.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace collections {

/// (binomial, label) of a detection. The binomial is `binomial_from`'s. For a "validated" or
/// "overridden" detection the label is the text between the first "(" and the last ")" of the
/// validated name, trimmed (possibly empty), when that name has such a pair with something
/// between; else the binomial. Otherwise the top candidate's non-empty "commonName", else the
/// binomial. Candidates that are not an array count as none. Never fails.
std::pair<std::optional<std::string>, std::optional<std::string>>
species_label_from(std::string_view state, const std::optional<std::string>& validated,
                   const nlohmann::json& candidates);

/// `species_label_from` over the candidates' JSON text; text that is not a JSON array counts as
/// no candidates. Never fails.
std::pair<std::optional<std::string>, std::optional<std::string>>
species_label(std::string_view state, const std::optional<std::string>& validated,
              std::string_view candidates);

/// The top candidate's "taxonomy"/"class" when it is a non-empty text, else "". Never fails.
std::string class_of_from(const nlohmann::json& candidates);

/// `class_of_from` over the candidates' JSON text ("" when it does not parse). Never fails.
std::string class_of(std::string_view candidates);

} // namespace collections
