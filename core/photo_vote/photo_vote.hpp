// The photo vote: look-alike animals of one photo vote for each other, so that an uncertain
// animal may move to one of its own candidates that its neighbours chose. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace photo_vote {

/// One animal of the photo, in the caller's order.
struct Animal {
    std::string key; ///< animals vote only within a byte-equal key
    std::vector<float> embedding;
    std::vector<std::pair<std::string, float>> candidates; ///< (label, score) in rank order
    float margin = 0; ///< lead of the first candidate over the second
    bool locked = false;
};

struct Params {
    std::size_t min_group = 3;
    std::size_t rounds = 2; ///< 0 counts as 1
    float min_cosine = 0.8f;
    float switch_ratio = 3.0f;
    float max_margin = 0.04f;
};

/// An animal that moves: to candidate `index` (never 0), with `agree` of its `neighbours`
/// finally choosing the same label.
struct Change {
    std::size_t index = 0;
    std::size_t agree = 0;
    std::size_t neighbours = 0;
    bool operator==(const Change&) const = default;
};

/// One answer per animal, in input order; nothing for an animal that keeps its first candidate.
std::vector<std::optional<Change>> decide(std::span<const Animal> animals, const Params& params);

/// Euclidean norm accumulated in single precision; 0 for an empty slice.
float norm(std::span<const float> values);

} // namespace photo_vote
