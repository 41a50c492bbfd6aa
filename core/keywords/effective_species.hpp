// The species a detection stands for: the one the user confirmed, else the classifier's top
// candidate.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace keywords {

/// The validated species when `state` is exactly "validated" or "overridden" and it is not
/// empty; otherwise the text "label" of the first element of `candidates_json`. Nothing for
/// unparsable text, a non-array, an empty array or a first element without a text label.
std::optional<std::string> effective_species(std::string_view candidates_json,
                                             const std::optional<std::string>& validated_species,
                                             std::string_view state);

} // namespace keywords
