// The share score of one detection, in single precision throughout.
#include "core/share/share_score.hpp"

#include "core/common/text.hpp"

#include <algorithm>
#include <cmath>

namespace share {
namespace {

/// `value` limited to [0, 1]; a value that is not a number gives 0.
float unit(float value) {
    if (std::isnan(value)) return 0.0f;
    return std::clamp(value, 0.0f, 1.0f);
}

float framing_term(std::string_view shot_type) {
    if (common::equals_ascii_nocase(shot_type, "full")) return 0.14f;
    if (common::equals_ascii_nocase(shot_type, "closeup")) return 0.20f;
    // One float step above the float nearest to 0.06.
    return 0.060000002384185791f;
}

} // namespace

float share_score(std::string_view state, float focus, float rarity, std::string_view shot_type) {
    const float quality = unit(focus / 100.0f) * 0.45f;
    const float rare = unit(rarity) * 0.25f;
    const float review = state == "validated" || state == "overridden" ? 0.1f : 0.0f;
    return ((quality + rare) + framing_term(shot_type)) + review;
}

} // namespace share
