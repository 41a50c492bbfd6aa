// The database half of the geographic prior: range verdicts at a place, the species that have
// a range, split groups whose members the ranges cannot tell apart, and range read-outs.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/db/sql_text.hpp"

#include <cmath>

namespace taxonomy {
namespace {

// Every read of the range table goes through this source: the (0, 0) cell is where missing
// positions land, so it never counts as range.
constexpr std::string_view kCellSource = "(SELECT node_id, cell_key, n FROM geo.geo_cells WHERE cell_key <> 32670)";

} // namespace

// Species without any range cell are missing from the map, which keeps "no range known" apart from
// "out of range".
Result<std::map<std::int64_t, geo_prior::RangeStatus>> TaxonomyDb::geo_status_of(
    const std::vector<std::int64_t>& node_ids, const geo_prior::Place& place) const {
    std::map<std::int64_t, geo_prior::RangeStatus> out;
    if (node_ids.empty() || !has_geo_) return out;
    const std::int64_t r = place.ring();
    // Cells are named by their lower edge, so the position is floored and not truncated: latitude
    // -0.5 lies in cell -1, while truncation would give 0.
    const auto lat0 = static_cast<std::int64_t>(std::floor(place.lat()));
    const auto lon0 = static_cast<std::int64_t>(std::floor(place.lon()));
    // The neighbourhood is a square of cells around the place. Longitude takes the shorter way
    // round: from cell 179 to cell -180 the plain difference is 359, and 360 - 359 gives 1. The
    // distance is the great-circle one to the nearest cell centre, hence the added 0.5, and the
    // clamp to -1..1 keeps rounding from pushing acos out of its domain.
    const std::string sql =
        "SELECT node_id, max(CASE WHEN abs(geo.geo_cell_lat(cell_key) - ?) <= ? AND "
        "least(abs(geo.geo_cell_lon(cell_key) - ?), 360 - abs(geo.geo_cell_lon(cell_key) - ?)) <= ? THEN 1 ELSE 0 "
        "END) AS in_hood, min(6371.0 * acos(least(1.0, greatest(-1.0, sin(radians(?)) * "
        "sin(radians(geo.geo_cell_lat(cell_key) + 0.5)) + cos(radians(?)) * cos(radians(geo.geo_cell_lat(cell_key) "
        "+ 0.5)) * cos(radians(geo.geo_cell_lon(cell_key) + 0.5 - ?)))))) AS km FROM " +
        std::string(kCellSource) + " WHERE node_id IN (" + db::placeholders(node_ids.size()) + ") GROUP BY node_id";
    // The order follows the question marks: latitude cell and ring, longitude cell twice and ring,
    // then the exact latitude twice and longitude once for the distance. The ids come last.
    std::vector<db::Param> params{lat0, r, lon0, lon0, r, place.lat(), place.lat(), place.lon()};
    params.insert(params.end(), node_ids.begin(), node_ids.end());
    auto rows = conn_->execute(sql, params);
    if (!rows) return std::unexpected(rows.error());
    for (std::size_t row = 0; row < rows->row_count(); ++row) {
        auto id = rows->get_int64(row, 0);
        auto in_hood = rows->get_int64(row, 1);
        auto km = rows->get_double(row, 2);
        if (!id || !in_hood) return fail(Errc::database, "taxonomy: unreadable range verdict");
        // A missing distance is passed on as NaN and not treated as an error; the id and the
        // neighbourhood flag are required.
        out.insert_or_assign(*id, geo_prior::status_from(*in_hood != 0, km.value_or(std::nan(""))));
    }
    return out;
}

// A species whose single cell is the excluded one counts as having no range here.
Result<std::set<std::int64_t>> TaxonomyDb::species_with_range(const std::vector<std::int64_t>& node_ids) const {
    std::set<std::int64_t> out;
    if (node_ids.empty() || !has_geo_) return out;
    std::vector<db::Param> params(node_ids.begin(), node_ids.end());
    auto rows = conn_->execute("SELECT DISTINCT node_id FROM " + std::string(kCellSource) + " WHERE node_id IN (" +
                                   db::placeholders(node_ids.size()) + ")",
                               params);
    if (!rows) return std::unexpected(rows.error());
    for (std::size_t row = 0; row < rows->row_count(); ++row) {
        auto id = rows->get_int64(row, 0);
        if (!id) return fail(Errc::database, "taxonomy: unreadable range node");
        out.insert(*id);
    }
    return out;
}

// An empty optional means that the file has no table of split groups. With the table present, a
// missing row, a null or a failed read all come back as false.
Result<std::optional<bool>> TaxonomyDb::split_can_decide(std::int64_t legacy_node_id) const {
    auto has_table = has_geo_table("split_range_groups");
    if (!has_table) return std::unexpected(has_table.error());
    if (!*has_table) return std::optional<bool>{};
    auto rows = conn_->execute(
        "SELECT coalesce(location_can_decide, false) FROM geo.split_range_groups WHERE legacy_node_id = ?",
        {legacy_node_id});
    if (!rows || rows->row_count() == 0) return std::optional<bool>{false};
    return std::optional<bool>{rows->get_bool(0, 0).value_or(false)};
}

// Statuses run parallel to candidates by index. In a group that location cannot decide, all
// members get the best status found among them, so a difference in range does not put one member
// ahead of another.
Result<std::vector<geo_prior::RangeStatus>> TaxonomyDb::split_ranking_status(
    const std::vector<ResolvedCandidate>& candidates, const std::vector<geo_prior::RangeStatus>& statuses,
    const std::vector<SplitGroup>& groups) const {
    // Works on a copy, so the caller's statuses stay as they were. A candidate in two groups
    // enters the second with the status the first gave it.
    std::vector<geo_prior::RangeStatus> out = statuses;
    for (const auto& group : groups) {
        auto decides = split_can_decide(group.legacy_node_id);
        if (!decides) return std::unexpected(decides.error());
        // A missing table is treated like a "no", so without split data the members are levelled.
        if (decides->value_or(false)) continue;
        std::vector<std::size_t> members;
        for (std::size_t i = 0; i < candidates.size() && i < out.size(); ++i)
            if (std::find(group.members.begin(), group.members.end(), candidates[i].node_id) != group.members.end())
                members.push_back(i);
        if (members.empty()) continue;
        // The list is known to hold at least one member here, so the first can serve as the
        // starting value.
        geo_prior::RangeStatus best = out[members.front()];
        for (std::size_t k = 1; k < members.size(); ++k) best = geo_prior::better_status(best, out[members[k]]);
        for (std::size_t i : members) out[i] = best;
    }
    return out;
}

Result<std::vector<RangeRun>> TaxonomyDb::geo_range(std::int64_t node_id) const {
    std::vector<RangeRun> out;
    if (!has_geo_) return out;
    // Longitude minus rank stays constant along a run: -3, -2, -1 and 4 have ranks 1 to 4 and
    // differences -4, -4, -4 and 0, so the runs are three cells from -3 and one at 4. Runs do not
    // join across the 180 degree line: cells 179 and -180 alone give two runs.
    auto rows = conn_->execute(
        "SELECT la, min(lo), count(*) FROM ( SELECT geo.geo_cell_lat(cell_key) AS la, geo.geo_cell_lon(cell_key) AS "
        "lo, geo.geo_cell_lon(cell_key) - row_number() OVER (PARTITION BY geo.geo_cell_lat(cell_key) ORDER BY "
        "cell_key) AS grp FROM " +
            std::string(kCellSource) + " WHERE node_id = ?) GROUP BY la, grp ORDER BY la, 2",
        {node_id});
    if (!rows) return std::unexpected(rows.error());
    for (std::size_t row = 0; row < rows->row_count(); ++row) {
        auto la = rows->get_int64(row, 0);
        auto lo = rows->get_int64(row, 1);
        auto count = rows->get_int64(row, 2);
        if (!la || !lo || !count) return fail(Errc::database, "taxonomy: unreadable range run");
        out.push_back(RangeRun{static_cast<std::int32_t>(*la), static_cast<std::int32_t>(*lo),
                               static_cast<std::int32_t>(*count)});
    }
    return out;
}

// A missing table, a missing row, a failed read and a null quality all give an empty optional; an
// error comes back when the table check itself fails.
Result<std::optional<RangeQuality>> TaxonomyDb::geo_range_quality(std::int64_t node_id) const {
    auto has_table = has_geo_table("range_quality");
    if (!has_table) return std::unexpected(has_table.error());
    if (!*has_table) return std::optional<RangeQuality>{};
    auto rows = conn_->execute("SELECT quality, note, source FROM geo.range_quality WHERE node_id = ?", {node_id});
    if (!rows || rows->row_count() == 0) return std::optional<RangeQuality>{};
    auto quality = rows->get_text(0, 0);
    if (!quality) return std::optional<RangeQuality>{};
    // Note and source may be absent and are passed on as read; the quality is the one field a
    // result must have.
    return std::optional<RangeQuality>{RangeQuality{*quality, rows->get_text(0, 1), rows->get_text(0, 2)}};
}

} // namespace taxonomy
