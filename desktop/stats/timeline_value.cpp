// The timeline's bucket statement (counts and top place by window functions), its per-group photo
// sets, the bucket objects and the two off-axis counts.
#include "desktop/stats/timeline_value.hpp"

#include "core/collections/sql_fragments.hpp"
#include "core/db/duckdb_connection.hpp"
#include "desktop/stats/core_counts.hpp"
#include "desktop/store_views/family_sets.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace server {
namespace {

/// The scope's photo-level binds without the leading floor.
std::vector<db::Param> photo_binds(const CardScope& scope, float min_conf) {
    // `binds` puts the floor first for a caller whose statement opens with a confidence
    // placeholder. The photo conditions here have none in front, so leaving it in would shift
    // every later value by one placeholder.
    std::vector<db::Param> binds = scope.binds(min_conf);
    binds.erase(binds.begin());
    return binds;
}

void append(std::vector<db::Param>& to, const std::vector<db::Param>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

/// The scope's photos (i) holding an identified detection at or above the floor (one more
/// placeholder, bound last), with the binds of everything before it.
std::string counted_photo_clause(const CardScope& scope) {
    // The order of the parts is a contract with `counted_photo_binds`: the photo filters, the
    // optional detection filters, then the floor. A part added or moved here needs the same change
    // there.
    return fmt::format("{}{} AND EXISTS (SELECT 1 FROM detections d WHERE d.image_id = i.id AND "
                       "{} AND {})",
                       scope.clause(), scope.exists_det_clause(), CONFIDENCE_CLAUSE,
                       IDENTIFIED_CLAUSE);
}

// Follows the text of `counted_photo_clause` from left to right. With a detection-level filter the
// floor is bound twice, once at the head of the EXISTS binds and once at the end; without one,
// only at the end.
std::vector<db::Param> counted_photo_binds(const CardScope& scope, float min_conf) {
    std::vector<db::Param> binds = photo_binds(scope, min_conf);
    append(binds, scope.exists_det_binds(min_conf));
    binds.emplace_back(static_cast<double>(min_conf));
    return binds;
}

/// The extra clause of the group sets over the scope's detections whose photo passes
/// `photo_condition`, and its binds.
std::string group_clause(const CardScope& scope, std::string_view photo_condition) {
    // `photo_condition` goes in as plain SQL and has no entry in `group_binds`, so it must not
    // contain a placeholder.
    return fmt::format(" AND {}{}{} AND {}", photo_condition, scope.clause(), scope.det_clause("d"),
                       IDENTIFIED_CLAUSE);
}

// The floor is left out on purpose: `group_sets` receives it as its own argument, and
// `timeline_statements` puts it in front by hand.
std::vector<db::Param> group_binds(const CardScope& scope, float min_conf) {
    std::vector<db::Param> binds = photo_binds(scope, min_conf);
    append(binds, scope.det_binds());
    return binds;
}

/// Per key of `key_expr` over the scope's detections whose photo passes `photo_condition`, the
/// photos of each group.
GroupSets scoped_group_sets(db::Connection& conn, const CardScope& scope, float min_conf,
                            const collections::GearGroupMap& groups,
                            const collections::SectionMap& sections, std::string_view key_expr,
                            std::string_view photo_condition) {
    return group_sets(conn, groups, sections, min_conf, db::SqlText("images"), key_expr,
                      group_clause(scope, photo_condition), group_binds(scope, min_conf));
}

// The bucket statement and the group sets must both use this expression, because `bucket_of` joins
// them by comparing the key text. The fields are zero-padded, so sorting the text also sorts by
// time: "2024-05-03 09" comes before "2024-05-03 14".
std::string bucket_key_sql(TimelineRes res) {
    return fmt::format("strftime(i.captured_at, '{}')", timeline_format(res));
}

// This condition, `implausible_condition` and `UNDATED` exclude one another and together cover
// every photo, so no photo is counted both on and off the axis.
std::string dated_condition() {
    return fmt::format("i.captured_at IS NOT NULL AND NOT {}", IMPLAUSIBLE_CAPTURE_SQL);
}

std::string implausible_condition() {
    return fmt::format("i.captured_at IS NOT NULL AND {}", IMPLAUSIBLE_CAPTURE_SQL);
}

constexpr std::string_view UNDATED = "i.captured_at IS NULL";

/// Per bucket the photo count and the place most of them share (ties to the smaller label, no
/// label last), in one grouped statement.
std::string bucket_sql(const CardScope& scope, TimelineRes res) {
    // The total is a window sum taken before `rk = 1` drops the other places, so it still covers
    // the whole bucket. With 3 photos at A, 3 at B and 1 without a label, the rows rank A, B,
    // none, and the result is total 7 with place A. Were 5 photos without a label, that row would
    // rank first and the place would be null.
    return fmt::format(
        "WITH bucket_place AS (SELECT {} AS m, {} AS place, count(*) AS n FROM images i WHERE "
        "{}{} GROUP BY 1, 2), ranked AS (SELECT m, place, sum(n) OVER (PARTITION BY m) AS total, "
        "row_number() OVER (PARTITION BY m ORDER BY n DESC NULLS LAST, place) AS rk FROM "
        "bucket_place) SELECT m, total, place FROM ranked WHERE rk = 1 ORDER BY m",
        bucket_key_sql(res), collections::PLACE_SQL, dated_condition(),
        counted_photo_clause(scope));
}

std::string off_axis_sql(const CardScope& scope, std::string_view condition) {
    return fmt::format("SELECT count(*) FROM images i WHERE {}{}", condition,
                       counted_photo_clause(scope));
}

/// One row of the bucket statement as its bucket object.
nlohmann::json bucket_of(const GroupSets& sets, const std::vector<std::string>& fams,
                         const std::string& key, std::int64_t total,
                         const std::optional<std::string>& place) {
    // Starts as an object so that a bucket without groups is written as {} and not as null.
    nlohmann::json by_group = nlohmann::json::object();
    if (auto found = sets.find(key); found != sets.end())
        for (const auto& [group, photos] : found->second)
            by_group[group] = photos.size();
    // With a group filter the size of the union counts, not the sum: groups of 3 and 2 photos that
    // share one give 4. "byGroup" still lists each group found for the key, not just the filtered
    // ones.
    const std::int64_t photos =
        fams.empty() ? total : static_cast<std::int64_t>(fams_union_len(sets, key, fams));
    return {{"byGroup", std::move(by_group)},
            {"key", key},
            {"photos", photos},
            {"place", place ? nlohmann::json(*place) : nlohmann::json(nullptr)}};
}

} // namespace

std::string_view timeline_format(TimelineRes res) {
    return res == TimelineRes::hour ? "%Y-%m-%d %H" : "%Y-%m-%d";
}

// Repeats the statements that `timeline_value` builds, from the same helpers, so a change to what
// that function runs has to be carried over here.
std::vector<BoundSql> timeline_statements(const CardScope& scope, float min_conf, TimelineRes res,
                                          bool grouped) {
    std::vector<BoundSql> out{{bucket_sql(scope, res), counted_photo_binds(scope, min_conf)}};
    if (grouped) {
        // The floor goes first because `group_binds` does not carry it.
        std::vector<db::Param> binds{db::Param(static_cast<double>(min_conf))};
        append(binds, group_binds(scope, min_conf));
        out.push_back({group_sets_sql(false, db::SqlText("images"), bucket_key_sql(res),
                                      group_clause(scope, dated_condition())),
                       std::move(binds)});
    }
    // A photo without a capture time lies in no period, so the two off-axis counts drop the period
    // bounds.
    const CardScope whole = CardScope::without_period(scope);
    out.push_back({off_axis_sql(whole, UNDATED), counted_photo_binds(whole, min_conf)});
    out.push_back(
        {off_axis_sql(whole, implausible_condition()), counted_photo_binds(whole, min_conf)});
    return out;
}

std::int64_t timeline_off_axis_count(db::Connection& conn, const CardScope& scope,
                                     const std::vector<std::string>& fams, float min_conf,
                                     const std::optional<collections::GearGroupMap>& groups,
                                     const collections::SectionMap& sections,
                                     std::string_view condition) {
    if (!fams.empty()) {
        if (!groups) return 0;
        // A constant key gathers all matching photos into one entry. The SQL literal 'u' and the
        // "u" looked up below must stay the same text.
        const GroupSets sets =
            scoped_group_sets(conn, scope, min_conf, *groups, sections, "'u'", condition);
        return static_cast<std::int64_t>(fams_union_len(sets, "u", fams));
    }
    auto rows = conn.execute(off_axis_sql(scope, condition), counted_photo_binds(scope, min_conf));
    // A failed statement and a null count both become 0, so a caller cannot tell them from a true
    // zero.
    if (!rows || rows->row_count() == 0) return 0;
    return rows->get_int64(0, 0).value_or(0);
}

Result<nlohmann::json> timeline_value(db::Connection& conn, const CardScope& scope, float min_conf,
                                      const std::optional<collections::GearGroupMap>& groups,
                                      TimelineRes res) {
    // Runs before the group work, so an error here returns without spending time on the sets.
    auto rows = conn.execute(bucket_sql(scope, res), counted_photo_binds(scope, min_conf));
    if (!rows) return std::unexpected(rows.error());

    // The per-group photo sets only when a group map or a group filter asks for them.
    const bool grouped = groups.has_value() || !scope.fams.empty();
    const collections::GearGroupMap group_map = groups.value_or(collections::GearGroupMap{});
    collections::SectionMap sections;
    GroupSets sets;
    if (grouped) {
        // Sections are worked out only for a group filter; otherwise the map stays empty. The same
        // map serves the off-axis counts further down.
        if (!scope.fams.empty()) sections = scope_section_map(conn, scope, min_conf, group_map);
        sets = scoped_group_sets(conn, scope, min_conf, group_map, sections, bucket_key_sql(res),
                                 dated_condition());
    }

    nlohmann::json buckets = nlohmann::json::array();
    std::int64_t dated = 0;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto key = rows->get_text(r, 0);
        auto total = rows->get_int64(r, 1);
        // A missing key or total throws away the buckets already built and resets the sum, so
        // "dated" never counts buckets that are not sent. A null place is normal and does not end
        // up here.
        if (!key || !total) {
            buckets = nlohmann::json::array();
            dated = 0;
            break;
        }
        nlohmann::json bucket = bucket_of(sets, scope.fams, *key, *total, rows->get_text(r, 2));
        const std::int64_t photos = bucket["photos"].get<std::int64_t>();
        // The bucket statement does not apply the group filter, so a day with 12 photos can have
        // none in the chosen groups and is dropped here.
        if (!scope.fams.empty() && photos == 0) continue;
        dated += photos;
        buckets.push_back(std::move(bucket));
    }

    // Off the axis, whatever the period: without a capture time, or with one that cannot be right.
    const CardScope whole = CardScope::without_period(scope);
    // A filter without a "groups" text still passes on the empty map, because
    // `timeline_off_axis_count` answers 0 at once for a filter with no map at all.
    const std::optional<collections::GearGroupMap> off_groups =
        grouped ? std::optional(group_map) : std::nullopt;
    const std::int64_t undated =
        timeline_off_axis_count(conn, whole, scope.fams, min_conf, off_groups, sections, UNDATED);
    const std::int64_t implausible = timeline_off_axis_count(
        conn, whole, scope.fams, min_conf, off_groups, sections, implausible_condition());
    return nlohmann::json{{"buckets", std::move(buckets)},
                          {"dated", dated},
                          {"implausible", implausible},
                          {"undated", undated}};
}

} // namespace server
