// The scientific name a detection shows, from its state, the user's validated name and its
// species candidates, brought to the current accepted name; the same on every page.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace collections {

/// For state "validated" or "overridden" (exact case) with a validated name: the text before its
/// first "(", trimmed, when not empty. Otherwise the top candidate's taxonomy genus and species
/// joined by a blank, or the species alone when the genus is empty. Brought to its current name.
/// Nothing when no name is left (no candidates, no "taxonomy" object, empty texts). Never fails.
std::optional<std::string> binomial_from(std::string_view state,
                                         const std::optional<std::string>& validated,
                                         const nlohmann::json& candidates);

/// The candidates' JSON text read for what the naming functions look at: an array holding at
/// most its first element (the later ones are read for their syntax only, never built). Text
/// that does not parse gives a discarded value; any other value is kept as it is. Never fails.
nlohmann::json top_candidate_list(std::string_view candidates);

/// `binomial_from` over the candidates' JSON text; text that is not a JSON array counts as no
/// candidates.
std::optional<std::string> binomial(std::string_view state,
                                    const std::optional<std::string>& validated,
                                    std::string_view candidates);

} // namespace collections
