// The gear summary from one statement: the scope's detections (groups and species per gear) with
// their photos' focal length, ISO and day; grouping in memory.
#include "desktop/stats/gear_views.hpp"

#include "core/db/duckdb_connection.hpp"
#include "core/rank_level/rank_level.hpp"
#include "desktop/store_views/scope_sql.hpp"
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace server {
namespace {

struct GearTally {
    std::unordered_set<std::int64_t> photos;
    std::unordered_set<std::string> species;
    std::map<std::string, std::unordered_set<std::int64_t>> by_group;
    std::vector<double> focals;
    std::vector<double> isos;
    std::vector<std::string> days;
};

/// The median of a sorted, non-empty list: its middle value, or the mean of the two middle
/// values of an even list.
double median(const std::vector<double>& sorted) {
    const std::size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
}

nlohmann::json row_of(const std::string& key, GearTally& tally) {
    std::sort(tally.focals.begin(), tally.focals.end());
    std::sort(tally.isos.begin(), tally.isos.end());
    std::sort(tally.days.begin(), tally.days.end());
    nlohmann::json focal = nullptr;
    if (!tally.focals.empty() && tally.focals.front() != tally.focals.back())
        focal = {{"max", tally.focals.back()},
                 {"median", median(tally.focals)},
                 {"min", tally.focals.front()}};
    nlohmann::json by_group = nlohmann::json::object();
    for (const auto& [group, photos] : tally.by_group)
        by_group[group] = photos.size();
    return {{"byGroup", std::move(by_group)},
            {"focal", std::move(focal)},
            {"isoMedian",
             tally.isos.empty() ? nlohmann::json(nullptr) : nlohmann::json(median(tally.isos))},
            {"key", key},
            {"photos", tally.photos.size()},
            {"span", tally.days.empty()
                         ? nlohmann::json(nullptr)
                         : nlohmann::json{{"from", tally.days.front()}, {"to", tally.days.back()}}},
            {"species", tally.species.size()}};
}

Error unreadable_row() {
    return Error{Errc::internal, "a gear summary row could not be read"};
}

} // namespace

Result<nlohmann::json> gear_summary_value(db::Connection& conn, const CardScope& scope,
                                          GearColumn column, float min_conf,
                                          const collections::GearGroupMap& groups) {
    const collections::SectionMap sections = gear_sections(conn, scope, min_conf, groups);
    const std::vector<db::Param> binds = scope.full_binds(min_conf);

    // Per detection: its gear's photos, species and groups; per photo, once, its focal length,
    // ISO and day.
    auto detections = conn.execute(gear_summary_detections_sql(scope, column), binds);
    if (!detections) return std::unexpected(detections.error());
    std::unordered_map<std::string, GearTally> tallies;
    std::unordered_set<std::int64_t> all_photos;
    for (std::size_t r = 0; r < detections->row_count(); ++r) {
        auto gear = detections->get_text(r, 0);
        auto iid = detections->get_int64(r, 1);
        auto acls = detections->get_text(r, 2);
        auto cls = detections->get_text(r, 3);
        auto fam = detections->get_text(r, 4);
        auto sp = detections->get_text(r, 5);
        auto iso = detections->get_text(r, 7);
        if (!gear || !iid || !acls || !cls || !fam || !sp || !iso)
            return std::unexpected(unreadable_row());
        const std::string group = collections::section_of(
            sections, sp->empty() ? std::nullopt : std::optional<std::string_view>(*sp), groups,
            *cls, *fam, *acls);
        if (!scope.fams.empty() &&
            std::find(scope.fams.begin(), scope.fams.end(), group) == scope.fams.end())
            continue;
        GearTally& tally = tallies[*gear];
        if (all_photos.insert(*iid).second) {
            if (auto focal = detections->get_double(r, 6); focal && *focal > 0)
                tally.focals.push_back(*focal);
            if (auto value = exif_num(*iso)) tally.isos.push_back(*value);
            if (auto day = detections->get_text(r, 8)) tally.days.push_back(std::move(*day));
        }
        tally.photos.insert(*iid);
        if (!sp->empty() && !rank_level::is_rank_level(*sp)) tally.species.insert(*sp);
        tally.by_group[group].insert(*iid);
    }
    nlohmann::json rows = nlohmann::json::array();
    for (auto& [key, tally] : tallies)
        rows.push_back(row_of(key, tally));
    std::sort(rows.begin(), rows.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
        const auto pa = a["photos"].get<std::size_t>();
        const auto pb = b["photos"].get<std::size_t>();
        if (pa != pb) return pa > pb;
        return a["key"].get<std::string>() < b["key"].get<std::string>();
    });
    const std::size_t distinct = rows.size();
    return nlohmann::json{{"distinct", distinct}, {"rows", std::move(rows)}};
}

} // namespace server
