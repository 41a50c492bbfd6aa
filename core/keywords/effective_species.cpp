// The species a detection stands for.
#include "core/keywords/effective_species.hpp"

#include <nlohmann/json.hpp>

namespace keywords {

std::optional<std::string> effective_species(std::string_view candidates_json,
                                             const std::optional<std::string>& validated_species,
                                             std::string_view state) {
    // Any other state ignores a stored species. A confirmed row whose species is NULL or empty
    // falls through to the candidates.
    if ((state == "validated" || state == "overridden") && validated_species &&
        !validated_species->empty())
        return validated_species;
    auto list = nlohmann::json::parse(candidates_json, nullptr, false);
    // The emptiness test has to come before `front()`, which is undefined on an empty array.
    if (list.is_discarded() || !list.is_array() || list.empty()) return std::nullopt;
    // Only the first candidate counts; when it has no usable label, the second is not tried.
    const auto& first = list.front();
    if (!first.is_object()) return std::nullopt;
    auto label = first.find("label");
    if (label == first.end() || !label->is_string()) return std::nullopt;
    return label->get<std::string>();
}

} // namespace keywords
