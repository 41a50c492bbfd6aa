// The photo vote's decision over the animals of one photo.
#include "core/photo_vote/photo_vote.hpp"

#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace photo_vote {

namespace {

// Lets similar animals of one photo pull an uncertain one towards a label they share. Cosine
// similarity within equal keys first gives each animal a fixed neighbour list. Each round then
// adds the neighbours' scores to an animal's own candidates and may move its choice, and the final
// choices are turned into changes with their agreement counts.
float vote_dot(std::span<const float> a, std::span<const float> b) {
    float sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    return sum;
}

} // namespace

float norm(std::span<const float> values) {
    float sum = 0;
    for (float v : values) sum += v * v;
    return std::sqrt(sum);
}

std::vector<std::optional<Change>> decide(std::span<const Animal> animals, const Params& params) {
    const std::size_t n = animals.size();
    std::vector<std::optional<Change>> out(n);
    if (n < params.min_group) return out;

    constexpr float eps = std::numeric_limits<float>::epsilon();
    std::vector<float> norms(n);
    // The floor keeps an all-zero embedding from dividing by zero; its cosine becomes 0.
    for (std::size_t i = 0; i < n; ++i) norms[i] = std::max(norm(animals[i].embedding), eps);

    std::vector<std::vector<std::size_t>> neighbours(n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            if (i == j || animals[i].key != animals[j].key) continue;
            // vote_dot indexes both vectors by the length of the first, so unequal lengths must be
            // skipped before it is called.
            if (animals[i].embedding.size() != animals[j].embedding.size()) continue;
            const float cos =
                vote_dot(animals[i].embedding, animals[j].embedding) / (norms[i] * norms[j]);
            if (cos >= params.min_cosine) neighbours[i].push_back(j);
        }
    }

    auto chosen_label = [&](std::size_t u, std::size_t choice) -> std::string_view {
        return animals[u].candidates[choice].first;
    };

    std::vector<std::size_t> choice(n, 0);
    const std::size_t rounds = std::max<std::size_t>(params.rounds, 1);
    for (std::size_t round = 0; round < rounds; ++round) {
        // Votes read the choices of the previous round and moves go into a copy, so the order of
        // the animals does not affect the result.
        std::vector<std::size_t> next = choice;
        for (std::size_t m = 0; m < n; ++m) {
            const Animal& a = animals[m];
            // The animal counts towards its own group: min_group 3 needs two neighbours.
            if (a.locked || a.candidates.size() < 2 || a.margin > params.max_margin ||
                neighbours[m].size() + 1 < params.min_group)
                continue;
            std::vector<float> votes(a.candidates.size());
            std::unordered_map<std::string_view, std::size_t> index_of;
            for (std::size_t k = 0; k < a.candidates.size(); ++k) {
                votes[k] = a.candidates[k].second;
                index_of[a.candidates[k].first] = k; // a repeated label: the later index wins
            }
            for (std::size_t u : neighbours[m]) {
                if (animals[u].candidates.empty()) continue;
                auto it = index_of.find(chosen_label(u, choice[u]));
                // A neighbour votes for its current label, but always with the score of its first
                // candidate, even after it has moved.
                if (it != index_of.end()) votes[it->second] += animals[u].candidates[0].second;
            }
            std::size_t best = 0;
            // The strict comparison lets the better-ranked candidate win a tie.
            for (std::size_t k = 1; k < votes.size(); ++k)
                if (votes[k] > votes[best]) best = k;
            const std::size_t current = choice[m];
            // With scores 0.20 and 0.18 and neighbours adding 0.5 and 0.4 to the second, 1.08
            // beats 0.20 * 3 = 0.60 and the animal moves. The tiny floor keeps a zero vote from
            // being a threshold of 0.
            if (best != current &&
                votes[best] >= std::max(votes[current], 1e-9f) * params.switch_ratio)
                next[m] = best;
        }
        choice = std::move(next);
    }

    for (std::size_t m = 0; m < n; ++m) {
        if (choice[m] == 0) continue;
        const std::string_view mine = chosen_label(m, choice[m]);
        std::size_t agree = 0;
        for (std::size_t u : neighbours[m])
            if (!animals[u].candidates.empty() && chosen_label(u, choice[u]) == mine) ++agree;
        out[m] = Change{choice[m], agree, neighbours[m].size()};
    }
    return out;
}

} // namespace photo_vote
