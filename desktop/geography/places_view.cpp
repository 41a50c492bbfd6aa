// Places view: photos grouped by place key, country, bare label and label with code, with the
// group counts of the user's animal groups; and the photos of selected places.
#include "desktop/geography/places_view.hpp"

#include "core/geo/mappable.hpp"
#include "core/collections/sql_fragments.hpp"
#include "core/db/sql_condition.hpp"
#include "desktop/home/home_cache/cached_read_json.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/stats/view_frame.hpp"
#include "desktop/store_views/family_sets.hpp"
#include "desktop/store_views/place_key_sql.hpp"
#include "desktop/store_views/section_sets.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

namespace server {
namespace {

using nlohmann::json;

// A point on the map; (0, 0) is a device without a fix, no place.
const std::string kMappable = "isfinite(i.lat) AND isfinite(i.lon) AND i.lat BETWEEN -90 AND 90 "
                              "AND i.lon BETWEEN -180 AND 180 AND NOT " +
                              geo::no_position_sql("i.");

// Each photo row once per distinct place group it belongs to, as `place_m_`, beside its own
// place key `place_own_`.
std::string grouping_source() {
    // The inner select adds `place_own_` so that the list outside can use it. A photo with country
    // France, `place_k_` Paris and code fr yields rows for France, Paris and Paris (FR), plus its
    // own key if that differs; list_distinct prevents a second row for an equal text. A null code
    // makes the concatenation null, and the filter drops it. With no text left, the photo yields
    // no row.
    return fmt::format(
        "(SELECT i.*, unnest(list_distinct(list_filter([i.place_own_, i.country, i.place_k_, "
        "i.place_k_ || ' (' || upper(i.country_code) || ')'], x -> x IS NOT NULL))) AS place_m_ "
        "FROM (SELECT i.*, {} AS place_own_ FROM {} i) i)",
        place_key_sql(), images_with_place_key_sql());
}

// A counted photo holds a detection above the floor that is identified and not rejected.
std::string identified_exists() {
    // Carries one placeholder, the confidence floor, which `counted_binds` puts last. A detection
    // without a confidence passes the floor.
    return fmt::format("EXISTS (SELECT 1 FROM detections d WHERE d.image_id = i.id AND "
                       "(d.rtdetr_confidence IS NULL OR d.rtdetr_confidence >= ?) AND {})",
                       collections::ANIMAL_DETECTION_SQL);
}

std::vector<db::Param> scope_binds(const CardScope& scope, float threshold) {
    std::vector<db::Param> binds = scope.binds(threshold);
    binds.erase(binds.begin()); // the caller's floor placeholder comes elsewhere
    return binds;
}

// Placeholders are matched by position, so this order must follow the SQL: `scope.clause()`, then
// `exists_det_clause()`, then `identified_exists()`. A query that moves one of them needs the same
// move here.
std::vector<db::Param> counted_binds(const CardScope& scope, float threshold) {
    std::vector<db::Param> binds = scope_binds(scope, threshold);
    for (db::Param& p : scope.exists_det_binds(threshold))
        binds.push_back(std::move(p));
    binds.emplace_back(static_cast<double>(threshold));
    return binds;
}

// Collects the photo ids per place and group from the same grouped rows as the main query. Here
// the scope's detection conditions go on the counted detection `d` itself, through `det_clause`.
// The section map is built only when families are selected.
GroupSets place_group_sets(db::Connection& conn, const CardScope& scope, float threshold,
                           const collections::GearGroupMap& groups) {
    const collections::SectionMap sections =
        scope.fams.empty() ? collections::SectionMap{}
                           : scope_section_map(conn, scope, threshold, groups);
    const std::string extra =
        fmt::format(" AND {} AND i.place_k_ IS NOT NULL{}{} AND {}", kMappable, scope.clause(),
                    scope.det_clause("d"), collections::ANIMAL_DETECTION_SQL);
    // Same order as the placeholders in `extra`: scope first, detection conditions second. The
    // floor is handed to `group_sets` separately.
    std::vector<db::Param> binds = scope_binds(scope, threshold);
    for (db::Param& p : scope.det_binds())
        binds.push_back(std::move(p));
    return group_sets(conn, groups, sections, threshold,
                      db::ComposedSql::from_builders(grouping_source()), "i.place_m_", extra,
                      binds);
}

json text_or_null(const db::QueryResult& rows, std::size_t r, std::size_t c) {
    auto text = rows.get_text(r, c);
    return text ? json(*text) : json();
}

} // namespace

// Counts each group over all matching photos that carry its text, but keeps only groups that are
// some photo's own key. With ten photos in France, all with own key Paris, France is dropped;
// should one of them have France as its own key, France is listed with all ten. Country and code
// come only from photos whose own key is the group. `places_value` reads the columns by position,
// so their order matters.
BoundSql places_membership_sql(const CardScope& scope, float threshold) {
    return {fmt::format("SELECT i.place_m_, any_value(i.country) FILTER (WHERE i.place_own_ = "
                        "i.place_m_), any_value(i.country_code) FILTER (WHERE i.place_own_ = "
                        "i.place_m_), avg(i.lat), avg(i.lon), count(*) FROM {} i WHERE {} AND "
                        "i.place_k_ IS NOT NULL{}{} AND {} GROUP BY i.place_m_ HAVING count(*) "
                        "FILTER (WHERE i.place_own_ = i.place_m_) > 0 ORDER BY count(*) DESC",
                        grouping_source(), kMappable, scope.clause(), scope.exists_det_clause(),
                        identified_exists()),
            counted_binds(scope, threshold)};
}

json places_value(db::Connection& conn, const CardScope& scope, float threshold,
                  const std::optional<collections::GearGroupMap>& groups) {
    const BoundSql main = places_membership_sql(scope, threshold);
    auto rows = conn.execute(main.sql, main.binds);
    json places = json::array();
    // A failed query answers an empty list, not an error.
    if (!rows) return json{{"places", std::move(places)}};
    const bool by_group = groups.has_value() || !scope.fams.empty();
    GroupSets sets;
    // Selected families need the sets too, even when no groups were asked for; the missing map
    // then counts as empty.
    if (by_group) sets = place_group_sets(conn, scope, threshold, groups.value_or(collections::GearGroupMap{}));
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto place = rows->get_text(r, 0);
        if (!place) continue;
        json counts = json::object();
        std::uint64_t photos = static_cast<std::uint64_t>(rows->get_int64(r, 5).value_or(0));
        if (by_group) {
            if (auto found = sets.find(*place); found != sets.end())
                for (const auto& [group, ids] : found->second)
                    counts[group] = ids.size();
            // With families selected, the count from SQL is replaced by one over the sets, and a
            // place left with none is dropped. The query's own order may no longer hold after
            // that.
            if (!scope.fams.empty()) {
                photos = fams_union_len(sets, *place, scope.fams);
                if (photos == 0) continue;
            }
        }
        places.push_back({{"byGroup", std::move(counts)},
                          {"cc", text_or_null(*rows, r, 2)},
                          {"country", text_or_null(*rows, r, 1)},
                          {"lat", rows->get_double(r, 3).value_or(0.0)},
                          {"lon", rows->get_double(r, 4).value_or(0.0)},
                          {"photos", photos},
                          {"place", *place}});
    }
    // Most photos first, ties by the place text in byte order: the index path's order, and one
    // that does not hang on the order the database hands out equal counts (or on the group
    // filter's recount).
    std::sort(places.begin(), places.end(), [](const json& a, const json& b) {
        const auto pa = a["photos"].get<std::uint64_t>(), pb = b["photos"].get<std::uint64_t>();
        if (pa != pb) return pa > pb;
        return a["place"].get_ref<const std::string&>() < b["place"].get_ref<const std::string&>();
    });
    return json{{"places", std::move(places)}};
}

// Anything that is not a whole number keeps the default, and the result is clamped at both ends.
// So "+50" gives 50, "-5" gives 1, "99999" gives 50000, and "12x", an empty text or a number too
// large for 64 bits gives 20000.
std::int64_t places_photos_limit(const std::map<std::string, std::string>& params) {
    std::int64_t limit = 20000;
    if (auto given = params.find("limit"); given != params.end()) {
        std::string_view text = given->second;
        // from_chars accepts a minus but no plus, so one plus is taken off first. That alone would
        // let "+-5" through as -5, hence the check on the untouched text below.
        if (text.starts_with('+')) text.remove_prefix(1);
        std::int64_t value = 0;
        const char* end = text.data() + text.size();
        auto [ptr, ec] = std::from_chars(text.data(), end, value);
        if (!text.empty() && ec == std::errc() && ptr == end && !given->second.starts_with("+-"))
            limit = value;
    }
    return std::clamp<std::int64_t>(limit, 1, 50000);
}

json places_photos_value(db::Connection& conn, const CardScope& scope, float threshold,
                         std::int64_t limit) {
    json photos = json::array();
    // No selected place means no photos, not all of them.
    if (scope.places.empty()) return json{{"photos", std::move(photos)}};
    // Reads `images` directly, without the grouping rows, so a photo is listed once even when it
    // belongs to several selected places. Photos without a capture time come last and are the
    // first to be cut by the limit.
    const std::string sql = fmt::format(
        "SELECT i.lr_id, i.lat, i.lon, COALESCE(i.thumb_version, 0) FROM images i WHERE {}{}{} "
        "AND {} ORDER BY i.captured_at DESC NULLS LAST LIMIT ?",
        kMappable, scope.clause(), scope.exists_det_clause(), identified_exists());
    std::vector<db::Param> binds = counted_binds(scope, threshold);
    binds.emplace_back(limit);
    auto rows = conn.execute(sql, binds);
    if (!rows) return json{{"photos", std::move(photos)}};
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_text(r, 0);
        auto lat = rows->get_double(r, 1);
        auto lon = rows->get_double(r, 2);
        if (!id || !lat || !lon) continue;
        photos.push_back({{"lat", *lat},
                          {"lon", *lon},
                          {"lrId", *id},
                          {"thumbVersion", rows->get_int64(r, 3).value_or(0)}});
    }
    return json{{"photos", std::move(photos)}};
}

// The threshold's text goes to the cache beside the request's parameters, because the counts
// depend on both. The index path and the SQL path work from the same parsed scope, groups and
// threshold. The lambdas borrow these locals by reference, so they must run before this function
// returns.
Result<Response> handle_places(ServerState& state, const Request& request) {
    auto params = read_query_map(request);
    if (!params) return params.error().response();
    AppState* app = state.app();
    if (app == nullptr) return Response::text(503, "the server state is not ready");
    const CardScope scope = CardScope::from_params(*params);
    const std::optional<collections::GearGroupMap> groups = groups_param(*params);
    const float threshold = home_cache::detector_threshold(state);
    return home_cache::cached_read_json(
        state, "/places", home_cache::key_params(*params), home_cache::float_text(threshold),
        [&](db::Connection& conn) -> Result<json> {
            return index_or_sql(
                *app, conn,
                [&](const auto& index) {
                    return home_index::places_value(index, scope, threshold, groups);
                },
                [&]() -> Result<json> { return places_value(conn, scope, threshold, groups); });
        });
}

Result<Response> handle_places_photos(ServerState& state, const Request& request) {
    auto params = read_query_map(request);
    if (!params) return params.error().response();
    AppState* app = state.app();
    if (app == nullptr) return Response::text(503, "the server state is not ready");
    // The gate is taken before the read connection and, as locals are destroyed in reverse, let go
    // after it. The lock is shared, so such requests can run side by side while an exclusive
    // locker has to wait.
    std::shared_lock gate(app->removal_gate);
    db::ReadGuard conn = app->db.read_pool.lock();
    const CardScope scope = CardScope::from_params(*params);
    const json body = places_photos_value(*conn, scope, home_cache::detector_threshold(state),
                                          places_photos_limit(*params));
    return Response::json(200, body.dump());
}

} // namespace server
