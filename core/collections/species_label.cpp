// Display names of detections: the validated name's parenthesis or the top common name.
#include "core/collections/species_label.hpp"

#include "core/collections/species_binomial.hpp"
#include "core/common/text.hpp"

#include <nlohmann/json.hpp>

namespace collections {
namespace {

bool label_confirmed_state(std::string_view state) {
    return state == "validated" || state == "overridden";
}

/// The text between the first "(" and the last ")", trimmed, when there is at least one
/// character between them.
std::optional<std::string> parenthesised(std::string_view name) {
    const std::size_t open = name.find('(');
    const std::size_t close = name.rfind(')');
    // `close <= open + 1` rejects both the empty pair in "Lion ()" and a ")" that stands before
    // the "(". It also keeps the length below from wrapping around, as the positions are unsigned.
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open + 1)
        return std::nullopt;
    // In "Panthera leo (Lion)" the positions are 13 and 18, so 4 characters from 14 give "Lion".
    // Taking the last ")" keeps inner pairs whole: "X (a (b))" gives "a (b)".
    return std::string(common::trim_unicode(name.substr(open + 1, close - open - 1)));
}

/// The top candidate's text at `key` (inside "taxonomy" when `in_taxonomy`), or "".
std::string top_text(const nlohmann::json& candidates, const char* key, bool in_taxonomy) {
    if (!candidates.is_array() || candidates.empty() || !candidates.front().is_object()) return {};
    // A pointer lets the lookup step down into "taxonomy" without copying any JSON.
    const nlohmann::json* object = &candidates.front();
    if (in_taxonomy) {
        auto taxonomy = object->find("taxonomy");
        if (taxonomy == object->end() || !taxonomy->is_object()) return {};
        object = &*taxonomy;
    }
    auto found = object->find(key);
    if (found == object->end() || !found->is_string()) return {};
    return found->get<std::string>();
}

nlohmann::json parsed_candidates(std::string_view text) {
    auto parsed = top_candidate_list(text);
    // Anything but an array becomes an empty one, so the naming functions treat broken text like a
    // detection without candidates.
    if (parsed.is_discarded() || !parsed.is_array()) return nlohmann::json::array();
    return parsed;
}

} // namespace

std::pair<std::optional<std::string>, std::optional<std::string>>
species_label_from(std::string_view state, const std::optional<std::string>& validated,
                   const nlohmann::json& candidates) {
    // Worked out first because it is also the fallback for the label.
    std::optional<std::string> binomial = binomial_from(state, validated, candidates);
    std::optional<std::string> label;
    // A confirmed state never takes the candidate's common name, which may belong to a species the
    // user has overruled. Validated "Panthera leo" without a parenthesis is therefore labelled by
    // its binomial, even if the top candidate is called "Tiger".
    if (label_confirmed_state(state)) {
        if (validated) label = parenthesised(*validated);
    } else if (std::string common = top_text(candidates, "commonName", false); !common.empty()) {
        label = std::move(common);
    }
    // Copies the binomial, which is still needed for the returned pair. Both parts are absent when
    // there is neither a name nor a binomial.
    if (!label) label = binomial;
    return {std::move(binomial), std::move(label)};
}

std::pair<std::optional<std::string>, std::optional<std::string>>
species_label(std::string_view state, const std::optional<std::string>& validated,
              std::string_view candidates) {
    return species_label_from(state, validated, parsed_candidates(candidates));
}

std::string class_of_from(const nlohmann::json& candidates) {
    // Looks at the top candidate only and takes no state, so a user's validation does not change
    // the class returned here.
    return top_text(candidates, "class", true);
}

std::string class_of(std::string_view candidates) {
    return class_of_from(parsed_candidates(candidates));
}

} // namespace collections
