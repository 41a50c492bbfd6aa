// The rarity scale of the Red List categories.
#include "core/share/iucn_rarity.hpp"

#include "core/common/text.hpp"

#include <utility>

namespace share {

float iucn_rarity_score(std::string_view code) {
    const std::string_view trimmed = common::trim_unicode(code);
    if (trimmed.size() != 2) return 0.0f;
    std::string upper(trimmed);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    static constexpr std::pair<std::string_view, float> SCALE[] = {
        {"NE", 0.0f}, {"DD", 0.0f}, {"LC", 0.1f}, {"NT", 0.3f}, {"VU", 0.5f},
        {"EN", 0.7f}, {"CR", 0.9f}, {"EW", 1.0f}, {"EX", 1.0f},
    };
    for (const auto& [name, score] : SCALE)
        if (name == upper) return score;
    return 0.0f;
}

} // namespace share
