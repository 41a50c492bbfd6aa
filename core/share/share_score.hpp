// The share score of one detection: how worth sharing its photo is, from focus, rarity, framing
// and review state.
#pragma once

#include <string_view>

namespace share {

/// The share score (0.06 to 1.0) of a detection in review state `state` (compared exactly:
/// "validated" and "overridden" earn the review term), with focus score `focus` (0 to 100,
/// clamped), rarity `rarity` (clamped to 0..1) and the photo's framing class `shot_type`
/// (ASCII letters compared without case). Every term is single precision and the terms are
/// added in the order quality, rarity, framing, review. A focus score or rarity that is not a
/// number counts as 0. Never fails.
float share_score(std::string_view state, float focus, float rarity, std::string_view shot_type);

} // namespace share
