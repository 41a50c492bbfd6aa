// Anchors of a photo and the region where their ranges overlap.
#include "core/context_prior/context_prior.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace context_prior {
namespace {

// Species that never anchor: farm, pet and commensal animals live almost anywhere.
constexpr std::string_view kNeverAnchor[] = {
    "Bos taurus",      "Bos indicus",         "Ovis aries",         "Capra hircus",   "Equus caballus",
    "Equus asinus",    "Felis catus",         "Canis lupus",        "Gallus gallus",  "Lama glama",
    "Camelus dromedarius", "Camelus bactrianus", "Bubalus bubalis", "Oryctolagus cuniculus", "Columba livia",
    "Anser anser",     "Sus scrofa",          "Rattus rattus",      "Rattus norvegicus", "Mus musculus",
    "Canis familiaris", "Sus domesticus",     "Lama pacos",         "Vicugna pacos",
};

// The smallest lead that lets an unvalidated zone of a group anchor. Zones of a group without an
// entry can anchor only when validated.
struct GroupMargin {
    std::string_view group;
    float margin;
};
constexpr GroupMargin kMargins[] = {
    {"bird", 0.08342755f},     {"mammal", 0.013077856f},    {"insect", 0.026146173f},
    {"reptiles", 0.02971208f}, {"amphibian", 0.027440608f}, {"marine animals", 0.0253886f},
};

// The class a group's first candidate must have. Insects and marine animals have no entry, so
// their class is not checked.
struct GroupClass {
    std::string_view group;
    std::string_view class_name;
};
constexpr GroupClass kExpectedClass[] = {
    {"bird", "Aves"}, {"mammal", "Mammalia"}, {"reptiles", "Reptilia"}, {"amphibian", "Amphibia"}};

constexpr std::size_t kMaxAnchorCells = 6000;

std::string_view first_name(const Zone& zone) {
    return zone.cands.empty() ? std::string_view() : std::string_view(zone.cands.front().name);
}

// A name without a space is its own genus: find gives npos and substr then takes the whole text.
std::string_view genus_of(std::string_view name) { return name.substr(0, name.find(' ')); }

float area(const std::array<float, 4>& b) { return (b[2] - b[0]) * (b[3] - b[1]); }

// Share of box i inside box j.
float overlap(const Zone& i, const Zone& j) {
    const auto& a = i.bbox;
    const auto& b = j.bbox;
    // Boxes that do not meet give a negative extent, cut to 0 here. The share is not symmetric: a
    // 10 by 10 box within a 20 by 20 one gives 1, the other way round 0.25.
    const float w = std::fmax(std::fmin(a[2], b[2]) - std::fmax(a[0], b[0]), 0.0f);
    const float h = std::fmax(std::fmin(a[3], b[3]) - std::fmax(a[1], b[1]), 0.0f);
    return (w * h) / std::fmax(area(a), 1e-9f);
}

// Division rounded down, where C++ rounds toward zero: -1 by 361 gives -1 instead of 0. floor_mod
// relies on it to give 359 for -1 and 360.
std::int32_t floor_div(std::int32_t a, std::int32_t b) {
    std::int32_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int32_t floor_mod(std::int32_t a, std::int32_t b) { return a - floor_div(a, b) * b; }

// Widens a set by one cell in every direction. A key is row * 361 + column; rows outside 0 to 179
// are dropped, while columns wrap within 0 to 359. Key 3610 is row 10, column 0, so its left
// neighbour is column 359 of that row, key 3969.
CellSet dilate(const CellSet& core) {
    CellSet out;
    for (std::int32_t key : core) {
        const std::int32_t row = floor_div(key, 361);
        const std::int32_t col = floor_mod(key, 361);
        for (int dr = -1; dr <= 1; ++dr) {
            const std::int32_t r = row + dr;
            if (r < 0 || r > 179) continue;
            for (int dc = -1; dc <= 1; ++dc) out.insert(r * 361 + floor_mod(col + dc, 360));
        }
    }
    return out;
}

CellSet intersect(const CellSet& a, const CellSet& b) {
    const CellSet& small = a.size() <= b.size() ? a : b;
    const CellSet& large = a.size() <= b.size() ? b : a;
    CellSet out;
    for (std::int32_t key : small)
        if (large.contains(key)) out.insert(key);
    return out;
}

} // namespace

std::optional<float> anchor_margin(std::string_view group) {
    for (const auto& entry : kMargins)
        if (entry.group == group) return entry.margin;
    return std::nullopt;
}

bool qualifies(const Zone& zone, const RangeSource& ranges) {
    if (zone.cands.empty() || zone.doubtful) return false;
    const std::string_view name = first_name(zone);
    if (std::find(std::begin(kNeverAnchor), std::end(kNeverAnchor), name) != std::end(kNeverAnchor)) return false;
    // Validation waives only the lead, score and confidence tests; the never-anchor list, the
    // class and the range still apply.
    if (!zone.validated) {
        const auto m = anchor_margin(zone.group);
        // A threshold rejects only a value below it, so a NaN passes.
        if (!m || zone.margin < *m || zone.cands.front().score < 0.9f || zone.confidence < 0.7f) return false;
    }
    if (zone.class_name) {
        for (const auto& expected : kExpectedClass)
            if (expected.group == zone.group && *zone.class_name != expected.class_name) return false;
    }
    const Range* range = ranges.range(name);
    return range && !range->cells.empty() && range->cells.size() <= kMaxAnchorCells;
}

// Works in passes that depend on their order: find the anchors, drop those with a close relative
// in the photo, mark the covered zones, then intersect the ranges of the species left and measure
// the strength.
std::optional<ContextFound> context_of(const std::vector<Zone>& zones, const RangeSource& ranges) {
    const std::size_t n = zones.size();
    if (n < 2) return std::nullopt;
    std::vector<bool> anchor(n);
    for (std::size_t i = 0; i < n; ++i) anchor[i] = qualifies(zones[i], ranges);

    // An anchor next to a different species of its genus or family is not sure enough.
    for (std::size_t i = 0; i < n; ++i) {
        if (!anchor[i]) continue;
        const std::string_view name_i = first_name(zones[i]);
        for (std::size_t j = 0; j < n; ++j) {
            // Compares with every named zone, anchor or not, and never reads anchor[j]. The
            // outcome therefore does not depend on zone order, and two anchors of one genus rule
            // each other out.
            if (j == i || zones[j].cands.empty()) continue;
            const std::string_view name_j = first_name(zones[j]);
            if (name_j == name_i || name_j.empty()) continue;
            if (genus_of(name_i) == genus_of(name_j) ||
                (zones[i].family && zones[j].family && *zones[i].family == *zones[j].family)) {
                anchor[i] = false;
                break;
            }
        }
    }

    // A zone is covered when at least 80 % of its box lies in an anchor of another species. Two
    // anchors with nearly the same box cover each other, and neither then counts.
    std::vector<bool> covered(n, false);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n && !covered[i]; ++j)
            covered[i] = j != i && anchor[j] && first_name(zones[j]) != first_name(zones[i]) &&
                         overlap(zones[i], zones[j]) >= 0.8f;

    std::vector<bool> effective(n);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i) {
        effective[i] = anchor[i] && !covered[i];
        if (effective[i]) names.emplace_back(first_name(zones[i]));
    }
    // This counts zones, not species: two zones of one species pass and leave a single name below.
    if (names.size() < 2) return std::nullopt;
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());

    CellSet region;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const Range* range = ranges.range(names[k]);
        CellSet dilated = range ? dilate(range->core) : CellSet{};
        // The first range seeds the region, since intersecting with the initial empty set would
        // leave nothing. Each core is widened first, so ranges in neighbouring cells still meet.
        region = k == 0 ? std::move(dilated) : intersect(region, dilated);
        if (region.empty()) return std::nullopt;
    }

    float strength = 0.5f;
    for (std::size_t i = 0; i < n; ++i) {
        if (!effective[i]) continue;
        float weight = 1.0f;
        if (!zones[i].validated) {
            const float m = anchor_margin(zones[i].group).value_or(std::numeric_limits<float>::max());
            // The weight is 0.5 at the minimum lead and grows by 0.125 for each further multiple
            // of it: three times the minimum gives 0.75, five times or more gives 1.
            weight = std::clamp(0.5f + 0.5f * 0.25f * (zones[i].margin / m - 1.0f), 0.5f, 1.0f);
        }
        // A NaN margin passes `qualifies` and the clamp, so it is left out here.
        if (!std::isnan(weight)) strength = std::max(strength, weight);
    }

    ContextFound found;
    found.fixed.resize(n);
    // An anchor dropped for a close relative is not fixed by that, so `judge` may still reorder
    // its candidates.
    for (std::size_t i = 0; i < n; ++i) found.fixed[i] = effective[i] || covered[i] || zones[i].validated;
    // The region's size must be read before the next line moves the region away.
    found.context = Context{std::move(names), region.size(), strength};
    found.region = std::move(region);
    return found;
}

} // namespace context_prior
