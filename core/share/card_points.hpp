// The points of a share card (30 to 250) and the reasons behind them: six factors (Red List
// rarity, rarity in the library, rarity of the country, image quality, subject size, first
// sighting) weighed, turned into points and shared out among the factors.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace share {

/// Whether the photo is the species' earliest dated photo of the library.
enum class FirstSighting { unknown, yes, no };

/// What is known about one card's detection; every input may be unknown.
struct CardPointInputs {
    std::optional<float> iucn_rarity;          ///< stored rarity, 0..1
    std::optional<std::int64_t> library_count; ///< photos of the library with the species
    std::optional<double> country_share;       ///< fraction of the library's photos in the country
    std::optional<float> quality_score;        ///< aesthetic score, 0..1
    std::optional<std::string> focus_label;    ///< "net", "soft", "flou", "sharp", "acceptable"...
    std::optional<float> subject_size;         ///< box area as a fraction of the frame
    FirstSighting first = FirstSighting::unknown;
};

/// The factors in their fixed order, which decides list orders and ties.
inline constexpr std::array<std::string_view, 6> CARD_FACTOR_NAMES = {
    "iucn", "library", "country", "quality", "size", "first"};
/// The weight of each factor, in factor order; they add up to 1.
inline constexpr std::array<double, 6> CARD_FACTOR_WEIGHTS = {0.3, 0.25, 0.1, 0.2, 0.1, 0.05};

/// The six factor values (0 to 1, rounded to three decimals), in factor order.
struct CardFactors {
    std::array<double, 6> values{};
};

/// The result for one card.
struct CardFacts {
    std::int64_t points = 30; ///< 30 to 250 in steps of 10
    CardFactors factors;
    std::array<std::int64_t, 6> parts{}; ///< points above the base earned by each factor
    std::vector<std::string> why;        ///< factors with a part, most points first
    std::vector<std::string> missing;    ///< factors whose inputs were unknown, in factor order
};

/// The card's facts. Unknown, infinite or not-a-number inputs give factor values of 0 (and
/// unknown ones are listed as missing); all inputs unknown give 30 points. Never fails.
CardFacts card_points(const CardPointInputs& inputs);

/// {"factors": {name: value}, "missing": [...], "parts": {name: points}, "points": n,
/// "why": [...]}. Never fails.
nlohmann::json card_facts_json(const CardFacts& facts);

} // namespace share
