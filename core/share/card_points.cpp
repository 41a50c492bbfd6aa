// The card points rule in double precision: factor values, weighted sum, points, the sharing of
// the points among the factors (largest remainders first) and the reasons.
#include "core/share/card_points.hpp"

#include "core/common/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace share {
namespace {

enum Factor : std::size_t { iucn, library, country, quality, size, first };

/// ln(500): 500 photos or more of a species make it common in the library.
constexpr double LN_500 = 6.214608098422191;

double clamp_unit(double value) {
    return std::clamp(value, 0.0, 1.0);
}

/// `value` clamped, 0 when it is not finite.
double finite_unit(double value) {
    return std::isfinite(value) ? clamp_unit(value) : 0.0;
}

double label_term(const std::optional<std::string>& label) {
    if (!label) return 0.0;
    const std::string lower = common::ascii_lower(common::trim_unicode(*label));
    if (lower == "net" || lower == "sharp") return 0.4;
    if (lower == "soft" || lower == "acceptable") return 0.2;
    if (lower == "flou" || lower == "blurry") return 0.4 * 0.2;
    return 0.0;
}

struct Values {
    std::array<double, 6> value{};
    std::array<bool, 6> known{};
};

Values factor_values(const CardPointInputs& in) {
    Values out;
    if (in.iucn_rarity) {
        out.value[iucn] = finite_unit(static_cast<double>(*in.iucn_rarity));
        out.known[iucn] = true;
    }
    if (in.library_count && *in.library_count > 0) {
        const double n = static_cast<double>(*in.library_count);
        out.value[library] = finite_unit(1.0 - std::log(n) / LN_500);
        out.known[library] = true;
    }
    if (in.country_share) {
        out.value[country] = finite_unit(1.0 - *in.country_share);
        out.known[country] = true;
    }
    const double label = label_term(in.focus_label);
    double score = 0.0;
    if (in.quality_score && std::isfinite(*in.quality_score))
        score = 0.6 * clamp_unit(static_cast<double>(*in.quality_score));
    out.value[quality] = score + label;
    out.known[quality] = in.quality_score.has_value() || label != 0.0;
    if (in.subject_size && *in.subject_size > 0 && std::isfinite(*in.subject_size)) {
        const double q = std::sqrt(static_cast<double>(*in.subject_size)) / 0.6;
        out.value[size] = std::isfinite(q) ? std::min(q, 1.0) : 0.0;
        out.known[size] = true;
    }
    if (in.first != FirstSighting::unknown) {
        out.value[first] = in.first == FirstSighting::yes ? 1.0 : 0.0;
        out.known[first] = true;
    }
    return out;
}

/// The whole part of each raw share, then the remainder one point at a time to the factors
/// with the largest fractional parts (factor order on ties), at most two rounds.
std::array<std::int64_t, 6> shared_parts(const std::array<double, 6>& raw, std::int64_t w) {
    std::array<std::int64_t, 6> parts{};
    std::array<std::size_t, 6> order{};
    std::int64_t given = 0;
    for (std::size_t i = 0; i < 6; ++i) {
        parts[i] = static_cast<std::int64_t>(std::floor(raw[i]));
        given += parts[i];
        order[i] = i;
    }
    const auto fraction = [&](std::size_t i) { return raw[i] - std::floor(raw[i]); };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return fraction(a) > fraction(b); });
    std::int64_t remainder = w - given;
    for (int round = 0; round < 2 && remainder > 0; ++round)
        for (std::size_t i : order) {
            if (remainder <= 0) break;
            if (raw[i] > 0) {
                ++parts[i];
                --remainder;
            }
        }
    return parts;
}

double three_decimals(double value) {
    return std::round(value * 1000.0) / 1000.0;
}

} // namespace

CardFacts card_points(const CardPointInputs& inputs) {
    const Values values = factor_values(inputs);
    double u = 0.0;
    for (std::size_t i = 0; i < 6; ++i)
        u += CARD_FACTOR_WEIGHTS[i] * values.value[i];
    u = clamp_unit(u);
    const std::int64_t w = 10 * static_cast<std::int64_t>(std::round(22.0 * u));

    std::array<double, 6> raw{};
    if (u > 0)
        for (std::size_t i = 0; i < 6; ++i)
            raw[i] = values.value[i] * static_cast<double>(w) * CARD_FACTOR_WEIGHTS[i] / u;

    CardFacts out;
    out.points = w + 30;
    out.parts = shared_parts(raw, w);
    std::array<std::size_t, 6> by_part{};
    std::iota(by_part.begin(), by_part.end(), std::size_t{0});
    std::stable_sort(by_part.begin(), by_part.end(),
                     [&](std::size_t a, std::size_t b) { return out.parts[a] > out.parts[b]; });
    for (std::size_t i : by_part)
        if (out.parts[i] > 0) out.why.emplace_back(CARD_FACTOR_NAMES[i]);
    for (std::size_t i = 0; i < 6; ++i) {
        out.factors.values[i] = three_decimals(values.value[i]);
        if (!values.known[i]) out.missing.emplace_back(CARD_FACTOR_NAMES[i]);
    }
    return out;
}

nlohmann::json card_facts_json(const CardFacts& facts) {
    nlohmann::json factors = nlohmann::json::object();
    nlohmann::json parts = nlohmann::json::object();
    for (std::size_t i = 0; i < 6; ++i) {
        const std::string name(CARD_FACTOR_NAMES[i]);
        factors[name] = facts.factors.values[i];
        parts[name] = facts.parts[i];
    }
    return {{"factors", std::move(factors)},
            {"missing", facts.missing},
            {"parts", std::move(parts)},
            {"points", facts.points},
            {"why", facts.why}};
}

} // namespace share
