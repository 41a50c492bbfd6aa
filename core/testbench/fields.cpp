// The bench vocabulary: field catalogue, record helpers, strict JSON equality and rounding.
#include "core/testbench/testbench.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace testbench {

namespace {

constexpr FieldSpec row(std::string_view id, std::string_view label, Compare compare, Scope scope,
                        Tab tab, std::string_view tolerance = {}) {
    return FieldSpec{id, label, compare, tolerance, scope, tab};
}

using C = Compare;
using S = Scope;
using T = Tab;

} // namespace

const std::array<FieldSpec, 35> FIELDS{
    row("camera", "Camera", C::text, S::photo, T::metadata),
    row("lens", "Lens", C::text, S::photo, T::metadata),
    row("focalLength", "Focal length", C::text, S::photo, T::metadata),
    row("shutterSpeed", "Speed", C::text, S::photo, T::metadata),
    row("aperture", "Aperture", C::text, S::photo, T::metadata),
    row("iso", "ISO", C::text, S::photo, T::metadata),
    row("skip", "Skipped", C::text, S::photo, T::metadata),
    row("capturedAt", "Captured", C::advisory, S::photo, T::metadata),
    row("boxCount", "Boxes", C::integer, S::photo, T::detection),
    row("cx", "Center X", C::number, S::box, T::detection, "box"),
    row("cy", "Center Y", C::number, S::box, T::detection, "box"),
    row("w", "Width", C::number, S::box, T::detection, "box"),
    row("h", "Height", C::number, S::box, T::detection, "box"),
    row("class", "Class", C::text, S::box, T::detection),
    row("confidence", "Confidence", C::advisory, S::box, T::detection),
    row("top1", "Species", C::text, S::box, T::species),
    row("insectGated", "Insect-gated", C::boolean, S::box, T::species),
    row("dogGated", "Dog-gated", C::boolean, S::box, T::species),
    row("dogProtoCos", "Dog prototype cos", C::advisory, S::box, T::species),
    row("candidates", "Candidates", C::advisory, S::box, T::species),
    row("geoPrior", "Geo prior", C::boolean, S::box, T::species),
    row("top1Geo", "Species (geo)", C::text, S::box, T::species),
    row("candidatesGeo", "Candidates (geo)", C::advisory, S::box, T::species),
    row("geoBadge", "Geo badge", C::text, S::box, T::species),
    row("geoKm", "Geo distance km", C::advisory, S::box, T::species),
    row("taxonEvents", "Taxon events", C::advisory, S::box, T::species),
    row("synonymsEn", "Synonyms (en)", C::advisory, S::box, T::species),
    row("synonymsFr", "Synonyms (fr)", C::advisory, S::box, T::species),
    row("focusScore", "Focus P(sharp)", C::number, S::box, T::focus, "focusScore"),
    row("focusLabel", "Focus label", C::text, S::box, T::focus),
    row("focusScoreLegacy", "Laplacian", C::number, S::box, T::focus, "focusScoreLegacy"),
    row("focusLabelLegacy", "Laplacian label", C::text, S::box, T::focus),
    row("blurGated", "Blur-gated", C::boolean, S::box, T::focus),
    row("focusPBlur", "P(blurred)", C::advisory, S::box, T::focus),
    row("focusPSoft", "P(acceptable)", C::advisory, S::box, T::focus),
};

double Tolerances::by_name(std::string_view name) const {
    if (name == "box") return box;
    if (name == "focusScore") return focus_score;
    if (name == "focusScoreLegacy") return focus_score_legacy;
    return 0.0;
}

bool PhotoRef::is_empty() const {
    if (!photo.empty()) return false;
    for (const auto& box : boxes)
        if (!box.empty()) return false;
    return true;
}

Reference::Reference(std::string source_name, std::string source_kind)
    : source(std::move(source_name)), kind(std::move(source_kind)) {}

std::uint64_t Reference::confirmed_count() const {
    std::uint64_t count = 0;
    for (const auto& [key, entry] : photos) {
        count += entry.photo.size();
        for (const auto& box : entry.boxes) count += box.size();
    }
    return count;
}

const FieldSpec* field(std::string_view key) {
    for (const auto& spec : FIELDS)
        if (spec.id == key) return &spec;
    return nullptr;
}

namespace {

enum class NumberForm { non_negative, negative, floating };

NumberForm number_form(const nlohmann::json& v) {
    if (v.is_number_float()) return NumberForm::floating;
    if (v.is_number_unsigned()) return NumberForm::non_negative;
    return v.get<std::int64_t>() < 0 ? NumberForm::negative : NumberForm::non_negative;
}

bool numbers_equal(const nlohmann::json& a, const nlohmann::json& b) {
    const NumberForm form = number_form(a);
    if (form != number_form(b)) return false;
    switch (form) {
    case NumberForm::floating:
        return a.get<double>() == b.get<double>();
    case NumberForm::negative:
        return a.get<std::int64_t>() == b.get<std::int64_t>();
    case NumberForm::non_negative:
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    return false;
}

} // namespace

bool json_equal(const nlohmann::json& a, const nlohmann::json& b) {
    if (a.is_number() && b.is_number()) return numbers_equal(a, b);
    if (a.type() != b.type()) return false;
    switch (a.type()) {
    case nlohmann::json::value_t::array: {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!json_equal(a[i], b[i])) return false;
        return true;
    }
    case nlohmann::json::value_t::object: {
        if (a.size() != b.size()) return false;
        auto ia = a.begin();
        auto ib = b.begin();
        for (; ia != a.end(); ++ia, ++ib)
            if (ia.key() != ib.key() || !json_equal(ia.value(), ib.value())) return false;
        return true;
    }
    default:
        return a == b; // null, boolean, string, binary: nlohmann's own equality is exact here
    }
}

nlohmann::json rounded(const nlohmann::json& value) {
    if (!value.is_number_float()) return value;
    const double result = std::round(value.get<double>() * 10000.0) / 10000.0;
    if (!std::isfinite(result)) return value;
    return nlohmann::json(result);
}

} // namespace testbench
