// The gear views from the home index: rows per photo and group, cells per gear and month, and
// the summary per gear.
#include "desktop/home/home_index/home_index_agg.hpp"

#include "core/collections/gear_group_map.hpp"
#include "core/rank_level/rank_level.hpp"
#include "desktop/home/home_index/agg_groups.hpp"
#include "desktop/home/home_index/scope.hpp"
#include "desktop/store_views/card_scope.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace server::home_index {
namespace {

using home_index::NO_I64;
using home_index::NO_STR;

/// What the three gear views share for one request.
struct GearPass {
    // Held by reference, so the pass must not outlive the index it was prepared from.
    const home_index::HomeIndex& index;
    bool camera;
    float floor;
    GroupedScope scoped;

    /// The gear id of photo p, or `NO_STR` when it has none (missing, empty or spaces only).
    std::uint32_t gear_of(std::size_t p) const {
        // The same flag picks the column for a whole request, so camera and lens ids never mix in
        // one result.
        const std::uint32_t id = camera ? index.camera[p] : index.lens[p];
        if (id == NO_STR) return NO_STR;
        const std::string_view text = index.strs.text(id);
        // An empty text has no such character either, so this one test covers both cases. The text
        // itself is not trimmed: a name with leading spaces keeps them in the output.
        return text.find_first_not_of(' ') == std::string_view::npos ? NO_STR : id;
    }

    // Applies the same three tests as `photo_groups` (identified, floor, mask). A change to one
    // has to be made in the other if the views are to agree on what counts.
    bool qualifies(std::uint32_t d) const {
        if (!(index.det_flags[d] & home_index::DET_IDENTIFIED)) return false;
        if (!home_index::passes_floor(index.det_conf[d], floor)) return false;
        // The first star opens the optional, the second the shared pointer. Without a mask this
        // step lets the detection through.
        return !scoped.mask || home_index::bit(**scoped.mask, d);
    }

    /// The group of a qualifying detection, none when a group filter leaves it out.
    std::optional<std::uint16_t> group_of(std::uint32_t d) const {
        // With a group filter this may be the majority group of the species instead of the
        // detection's own group, so the filter below judges the majority group.
        const std::uint16_t g = section(index, d, scoped.sections, scoped.groups.of);
        // An empty `fam_ids` means no filter, not a filter that admits nothing, hence the test
        // before `in_families`.
        if (!scoped.fam_ids.empty() && !scoped.in_families(g)) return std::nullopt;
        return g;
    }

    /// The distinct groups of the photo's qualifying detections, first seen first.
    void group_list(std::size_t p, std::vector<std::uint16_t>& out) const {
        out.clear();
        // The detections of a photo are a half-open range: starts of 10 and 13 give detections 10,
        // 11 and 12, and equal starts give none. `det_start` therefore needs one entry past the
        // last photo.
        for (std::uint32_t d = index.det_start[p]; d < index.det_start[p + 1]; ++d) {
            if (!qualifies(d)) continue;
            const auto g = group_of(d);
            if (g && std::find(out.begin(), out.end(), *g) == out.end()) out.push_back(*g);
        }
    }
};

std::optional<GearPass> prepare(const home_index::HomeIndex& index, const CardScope& scope,
                                bool camera, float floor, const collections::GearGroupMap& map) {
    auto scoped = grouped_scope(index, scope, floor, map);
    if (!scoped) return std::nullopt;
    // The values follow the field order of `GearPass`, so reordering the fields means changing
    // this line too.
    return GearPass{index, camera, floor, std::move(*scoped)};
}

/// Positions of ids in a body's name list, appending the text of a new id.
struct NameList {
    std::unordered_map<std::uint32_t, std::size_t> at;
    nlohmann::json names = nlohmann::json::array();

    std::size_t position(std::uint32_t id, const std::string& text) {
        // The size is read before the name is appended, so it is the position the new name will
        // take. For a known id, `emplace` changes nothing and the old position comes back: ids 7,
        // 4, 7 give 0, 1, 0.
        auto [found, fresh] = at.emplace(id, names.size());
        if (fresh) names.push_back(text);
        return found->second;
    }
};

// Needs a sorted list with at least one value, since an empty one would be indexed out of range.
// The values 24, 35, 50 give 35, and 24, 35, 50, 70 give (35 + 50) / 2 = 42.5.
double median(const std::vector<double>& sorted) {
    const std::size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

/// Calls `visit(photo row, gear position, group positions)` per photo with rows, in row order.
template <class Visit>
void visit_rows(GearPass& pass, NameList& gears, NameList& groups, Visit visit) {
    // Both vectors live outside the lambda so that their storage is reused from photo to photo.
    std::vector<std::uint16_t> list;
    std::vector<std::size_t> positions;
    home_index::for_each_bit(pass.scoped.photos, [&](std::size_t p) {
        const std::uint32_t gear = pass.gear_of(p);
        // Both users of this walk derive a day from the capture time, so undated photos are
        // dropped here. `gear_summary_value` keeps them, and its photo counts can be higher.
        if (gear == NO_STR || pass.index.captured_ms[p] == NO_I64) return;
        pass.group_list(p, list);
        // Leaving before `gears.position` keeps a gear without rows out of the name list.
        if (list.empty()) return;
        const std::size_t g = gears.position(gear, std::string(pass.index.strs.text(gear)));
        positions.clear();
        // Group numbers cover all groups of the index, while positions cover just those that
        // appear in the body, so each number is translated.
        for (std::uint16_t group : list)
            positions.push_back(groups.position(group, pass.scoped.groups.names[group]));
        // `positions` is overwritten for the next photo, so a visitor must not keep a reference to
        // it.
        visit(p, g, positions);
    });
}

} // namespace

std::optional<nlohmann::json> gear_rows_value(const home_index::HomeIndex& index,
                                              const CardScope& scope, bool camera, float floor,
                                              const collections::GearGroupMap& map) {
    auto pass = prepare(index, scope, camera, floor, map);
    if (!pass) return std::nullopt;
    NameList gears, groups;
    nlohmann::json rows = nlohmann::json::array();
    visit_rows(*pass, gears, groups, [&](std::size_t p, std::size_t g, const auto& positions) {
        const std::string day = home_index::day_key(index.captured_ms[p]);
        // A photo with two groups gives two rows that differ only in the group position.
        for (std::size_t group : positions)
            rows.push_back({g, index.photo_id[p], group, day});
    });
    // The name lists are filled during the walk, so they can be moved out only after it.
    return nlohmann::json{{"gears", std::move(gears.names)},
                          {"groups", std::move(groups.names)},
                          {"rows", std::move(rows)}};
}

std::optional<nlohmann::json> gear_cells_value(const home_index::HomeIndex& index,
                                               const CardScope& scope, bool camera, float floor,
                                               const collections::GearGroupMap& map) {
    auto pass = prepare(index, scope, camera, floor, map);
    if (!pass) return std::nullopt;
    NameList gears, groups;
    // Keyed and ordered as the cells the rows body gives, pairs by group position.
    struct Cell {
        std::int64_t photos = 0;
        std::map<std::size_t, std::int64_t> pairs;
    };
    // The ordered map sorts the output by gear position, then by month text.
    std::map<std::pair<std::size_t, std::string>, Cell> cells;
    visit_rows(*pass, gears, groups, [&](std::size_t p, std::size_t g, const auto& positions) {
        // Cutting the day key to its month part makes all days of a month share one cell.
        Cell& cell = cells[{g, home_index::day_key(index.captured_ms[p]).substr(0, 7)}];
        // Counted once per photo, while each of its groups gets its own count below. A photo with
        // groups 0 and 2 adds 1 to `photos` and 1 to both pairs, so the pairs can sum to more than
        // `photos`.
        ++cell.photos;
        for (std::size_t group : positions)
            ++cell.pairs[group];
    });
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [key, cell] : cells) {
        nlohmann::json pairs = nlohmann::json::array();
        // The first element is a number, not a string, so the JSON library builds a two-element
        // array here and not an object.
        for (const auto& [group, count] : cell.pairs)
            pairs.push_back({group, count});
        out.push_back({key.first, key.second, cell.photos, std::move(pairs)});
    }
    return nlohmann::json{{"cells", std::move(out)},
                          {"gears", std::move(gears.names)},
                          {"groups", std::move(groups.names)}};
}

std::optional<nlohmann::json> gear_summary_value(const home_index::HomeIndex& index,
                                                 const CardScope& scope, bool camera, float floor,
                                                 const collections::GearGroupMap& map) {
    auto pass = prepare(index, scope, camera, floor, map);
    if (!pass) return std::nullopt;
    // Collects the figures of one gear. Focal lengths, ISO values and days are kept in full
    // because medians and extremes are taken after the walk.
    struct Acc {
        std::unordered_set<std::uint32_t> species;
        std::int64_t photos = 0;
        std::unordered_map<std::uint16_t, std::int64_t> groups;
        std::vector<double> focal, iso;
        std::vector<std::int64_t> days;
    };
    std::unordered_map<std::uint32_t, Acc> accs;
    std::vector<std::uint16_t> list;
    home_index::for_each_bit(pass->scoped.photos, [&](std::size_t p) {
        const std::uint32_t gear = pass->gear_of(p);
        if (gear == NO_STR) return;
        list.clear();
        // Stays null until a detection counts, so a gear whose photos have none gets no entry and
        // no row.
        Acc* acc = nullptr;
        for (std::uint32_t d = index.det_start[p]; d < index.det_start[p + 1]; ++d) {
            if (!pass->qualifies(d)) continue;
            const auto found = pass->group_of(d);
            if (!found) continue;
            const std::uint16_t g = *found;
            // Pointers to elements of an `unordered_map` survive rehashing, so this one and those
            // in `order` stay valid as long as nothing is erased.
            if (!acc) acc = &accs[gear];
            const std::uint32_t s = index.species[d];
            // A detection with no species, or with a rank level in its place, adds no species but
            // still counts towards the photo and its group.
            if (s != NO_STR && !index.strs.text(s).empty() &&
                !rank_level::is_rank_level(index.strs.text(s)))
                acc->species.insert(s);
            if (std::find(list.begin(), list.end(), g) == list.end()) list.push_back(g);
        }
        if (!acc) return;
        ++acc->photos;
        for (std::uint16_t g : list)
            ++acc->groups[g];
        // Zero, negative and NaN focal lengths all fail this comparison and are left out. ISO
        // below drops only NaN.
        if (index.focal_mm[p] > 0) acc->focal.push_back(index.focal_mm[p]);
        if (!std::isnan(index.iso[p])) acc->iso.push_back(index.iso[p]);
        // Kept as whole day numbers, which are multiplied by `DAY_MS` again when the span is
        // written.
        if (index.captured_ms[p] != NO_I64)
            acc->days.push_back(home_index::floor_div(index.captured_ms[p], home_index::DAY_MS));
    });
    std::vector<std::pair<std::uint32_t, Acc*>> order;
    for (auto& [gear, acc] : accs)
        order.emplace_back(gear, &acc);
    // The hash map has no fixed order, so ties need the name to give a stable result: gears with
    // 12, 30 and 12 photos come out as 30, then the two with 12 by name.
    std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        if (a.second->photos != b.second->photos) return a.second->photos > b.second->photos;
        return index.strs.text(a.first) < index.strs.text(b.first);
    });
    nlohmann::json rows = nlohmann::json::array();
    for (auto& [gear, acc] : order) {
        // Sorting serves both `median` and the reads of `front` and `back` as smallest and
        // largest.
        std::sort(acc->focal.begin(), acc->focal.end());
        std::sort(acc->iso.begin(), acc->iso.end());
        std::sort(acc->days.begin(), acc->days.end());
        nlohmann::json by_group = nlohmann::json::object();
        for (const auto& [g, count] : acc->groups)
            by_group[pass->scoped.groups.names[g]] = count;
        nlohmann::json row = nlohmann::json::object();
        row["byGroup"] = std::move(by_group);
        // Null without values and also when all are equal: 50, 50 gives null, while 24, 35, 70
        // gives min 24, median 35 and max 70.
        row["focal"] = !acc->focal.empty() && acc->focal.front() != acc->focal.back()
                           ? nlohmann::json{{"max", acc->focal.back()},
                                            {"median", median(acc->focal)},
                                            {"min", acc->focal.front()}}
                           : nlohmann::json(nullptr);
        // Unlike the focal range, a single value is enough here.
        row["isoMedian"] =
            acc->iso.empty() ? nlohmann::json(nullptr) : nlohmann::json(median(acc->iso));
        row["key"] = std::string(index.strs.text(gear));
        row["photos"] = acc->photos;
        // Null when no counted photo is dated. Photos from a single day give the same `from` and
        // `to`.
        row["span"] =
            acc->days.empty()
                ? nlohmann::json(nullptr)
                : nlohmann::json{
                      {"from", home_index::day_key(acc->days.front() * home_index::DAY_MS)},
                      {"to", home_index::day_key(acc->days.back() * home_index::DAY_MS)}};
        row["species"] = acc->species.size();
        rows.push_back(std::move(row));
    }
    // Read before `rows` is moved into the result.
    const std::size_t distinct = rows.size();
    return nlohmann::json{{"distinct", distinct}, {"rows", std::move(rows)}};
}

} // namespace server::home_index
