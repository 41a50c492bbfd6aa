// The capture timeline from the home index: photos per day or hour with their leading place and
// their split over the user's groups, and the photos off the time axis.
#include "desktop/home/home_index/home_index_agg.hpp"

#include "core/collections/gear_group_map.hpp"
#include "desktop/home/home_index/agg_groups.hpp"
#include "desktop/home/home_index/scope.hpp"
#include "desktop/store_views/card_scope.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_map>

namespace server::home_index {
namespace {

using home_index::NO_I64;
using home_index::NO_STR;

struct BucketGroups {
    std::unordered_map<std::uint16_t, std::int64_t> counts;
    // Photos whose groups include a chosen family, each taken once, whereas counts takes a photo
    // under each of its groups.
    std::int64_t family_matches = 0;
};

} // namespace

std::optional<nlohmann::json> timeline_value(const home_index::HomeIndex& index,
                                             const CardScope& scope, float floor,
                                             const std::optional<collections::GearGroupMap>& map,
                                             bool hours, std::int64_t now) {
    auto photos = home_index::photo_set(index, scope, floor);
    if (!photos) return std::nullopt;
    const auto mask = home_index::det_mask(index, scope);
    const home_index::Bits* mask_bits = mask ? mask->get() : nullptr;
    const auto kept = home_index::retained(index, floor);
    const auto exists = home_index::exists_det(index, scope, floor);
    home_index::Bits counted = *photos;
    home_index::and_into(counted, *kept);
    if (exists) home_index::and_into(counted, *exists);

    const std::int64_t width = hours ? home_index::HOUR_MS : home_index::DAY_MS;
    // Where the session start is known, the stored flag alone decides; otherwise a time more than
    // DAY_MS past now is implausible. It needs a real time, so callers test for NO_I64 first.
    auto implausible = [&](std::size_t p) {
        const std::int64_t ms = index.captured_ms[p];
        if (home_index::bit(index.session_start_known, p))
            return home_index::bit(index.captured_after_session, p);
        return ms > now + home_index::DAY_MS;
    };
    auto on_axis = [&](std::size_t p) { return index.captured_ms[p] != NO_I64 && !implausible(p); };

    // Bucket number to place to photos. Photos without a place are tallied under NO_STR, so they
    // still count in the bucket's total.
    std::unordered_map<std::int64_t, std::unordered_map<std::uint32_t, std::int64_t>> places;
    home_index::for_each_bit(counted, [&](std::size_t p) {
        if (on_axis(p))
            ++places[home_index::floor_div(index.captured_ms[p], width)][index.place[p]];
    });
    std::vector<std::int64_t> buckets;
    buckets.reserve(places.size());
    for (const auto& entry : places)
        buckets.push_back(entry.first);
    std::sort(buckets.begin(), buckets.end());

    std::optional<collections::GearGroupMap> chosen = map;
    if (!chosen && !scope.fams.empty()) chosen = collections::GearGroupMap{};
    Groups groups = Groups::make(index, chosen.value_or(collections::GearGroupMap{}));
    SectionIds sections;
    if (chosen)
        sections = fam_sections(index, scope.fams.size(), floor, *photos, mask_bits, groups);
    std::optional<std::vector<std::uint16_t>> fam_ids;
    if (!scope.fams.empty()) {
        fam_ids.emplace();
        for (const std::string& name : scope.fams)
            fam_ids->push_back(groups.id(name));
    }
    // Reads fam_ids without a test, so call it only when families are chosen.
    auto matches_family = [&](const std::vector<std::uint16_t>& list) {
        return std::any_of(list.begin(), list.end(), [&](std::uint16_t g) {
            return std::find(fam_ids->begin(), fam_ids->end(), g) != fam_ids->end();
        });
    };

    std::unordered_map<std::int64_t, BucketGroups> group_tally;
    std::vector<std::uint16_t> list;
    // Walks photos rather than counted, so a bucket can appear here that places does not have; the
    // output loop goes by places and passes over it.
    if (chosen)
        home_index::for_each_bit(*photos, [&](std::size_t p) {
            if (!on_axis(p)) return;
            photo_groups(index, p, floor, mask_bits, sections, groups.of, list);
            if (list.empty()) return;
            BucketGroups& entry = group_tally[home_index::floor_div(index.captured_ms[p], width)];
            for (std::uint16_t g : list)
                ++entry.counts[g];
            if (fam_ids && matches_family(list)) ++entry.family_matches;
        });

    nlohmann::json out_buckets = nlohmann::json::array();
    std::int64_t dated = 0;
    for (std::int64_t b : buckets) {
        const auto& counts = places.at(b);
        std::int64_t total = 0;
        // The place with most photos leads; a tie goes to the smaller name, and a missing place
        // loses each tie. With 2 photos without a place and 2 at A, A is shown; with 3 and 2, the
        // bucket's place is null.
        std::uint32_t best = NO_STR;
        std::int64_t most = -1;
        for (const auto& [place, count] : counts) {
            total += count;
            bool wins = count > most;
            if (count == most) {
                if (best == NO_STR)
                    wins = place != NO_STR;
                else
                    wins = place != NO_STR && index.strs.text(place) < index.strs.text(best);
            }
            if (wins) most = count, best = place;
        }
        const auto tally = group_tally.find(b);
        // With families chosen, the total becomes the photos that match, and a bucket without one
        // is dropped. The leading place still comes from all counted photos.
        if (fam_ids) {
            if (tally == group_tally.end() || tally->second.family_matches < 1) continue;
            total = tally->second.family_matches;
        }
        std::string key = home_index::day_key(b * width);
        // Adding 24 before the second remainder keeps the hour in 0 to 23 for negative bucket
        // numbers too: b = 25 gives 1, and b = -1 gives -1 + 24 = 23.
        if (hours) key += fmt::format(" {:02}", ((b % 24) + 24) % 24);
        nlohmann::json bucket = nlohmann::json::object();
        bucket["byGroup"] =
            by_group_json(tally == group_tally.end()
                              ? std::nullopt
                              : std::optional<std::unordered_map<std::uint16_t, std::int64_t>>(
                                    tally->second.counts),
                          groups.names);
        bucket["key"] = key;
        bucket["photos"] = total;
        bucket["place"] = best == NO_STR ? nlohmann::json(nullptr)
                                         : nlohmann::json(std::string(index.strs.text(best)));
        // Added after the family test, so dated equals the sum of the photos in the buckets that
        // are sent.
        dated += total;
        out_buckets.push_back(std::move(bucket));
    }

    // The period is taken off the scope here, because a photo with no time or a wrong one may not
    // fall within the chosen period.
    auto all_periods = home_index::photo_set(index, CardScope::without_period(scope), floor);
    if (!all_periods) return std::nullopt;
    std::int64_t undated = 0, off = 0;
    home_index::for_each_bit(*all_periods, [&](std::size_t p) {
        const bool no_time = index.captured_ms[p] == NO_I64;
        // implausible is not asked about a photo without a time, so a photo goes to undated or to
        // off, not both.
        const bool wrong = !no_time && implausible(p);
        if (!no_time && !wrong) return;
        // With families chosen the photo's groups decide, as in the buckets; otherwise the same
        // retained and exists_det sets that narrow counted do.
        if (fam_ids) {
            photo_groups(index, p, floor, mask_bits, sections, groups.of, list);
            if (!matches_family(list)) return;
        } else {
            if (!home_index::bit(*kept, p)) return;
            if (exists && !home_index::bit(*exists, p)) return;
        }
        (no_time ? undated : off) += 1;
    });
    return nlohmann::json{{"buckets", std::move(out_buckets)},
                          {"dated", dated},
                          {"implausible", off},
                          {"undated", undated}};
}

} // namespace server::home_index
