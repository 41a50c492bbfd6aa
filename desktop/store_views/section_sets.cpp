// Section votes per species key and photo sets per key and section, read from the database.
#include "desktop/store_views/section_sets.hpp"

#include "desktop/store_views/species_key_sql.hpp"

#include <fmt/core.h>

namespace server {
namespace {

// Reads detections and sorts their photos into sets by key and section. `scope_section_map` first
// lets the detections of a species vote on its group; `checked_group_sets` then places each row by
// that map and the gear groups, and `group_sets` wraps it for callers that need no error. The
// queries share this condition, whose placeholder comes before those of any scope, so the floor
// has to be the first bind.
constexpr std::string_view FLOOR_AND_KEPT =
    "(d.rtdetr_confidence IS NULL OR d.rtdetr_confidence >= ?) AND "
    "COALESCE(d.state, '') <> 'rejected'";

} // namespace

collections::SectionMap scope_section_map(db::Connection& conn, const CardScope& scope,
                                          float min_conf, const collections::GearGroupMap& groups) {
    // The inner query names the helper columns and the outer one counts equal combinations, so
    // many detections arrive as one row with its count. Detections without a species key have
    // nothing to vote for and are left out.
    const std::string sql = fmt::format(
        "SELECT sci, acls, cls, fam, count(*) FROM (SELECT {} AS top_j_, {} AS vt_j_, {} AS sci, "
        "coalesce(d.animal_class, '') AS acls, {} AS cls, {} AS fam FROM detections d JOIN "
        "images i ON d.image_id = i.id WHERE {}{}) WHERE sci IS NOT NULL GROUP BY 1, 2, 3, 4",
        top_j_sql(), vt_j_sql(), species_key_from_top_sql(), tcls_from_lists_sql(),
        tfam_from_lists_sql(), FLOOR_AND_KEPT, scope.full_clause());
    collections::SectionVote vote;
    auto rows = conn.execute(sql, scope.full_binds(min_conf));
    // A failed query looks the same as a scope without votes: both give an empty map.
    if (!rows) return {};
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto key = rows->get_text(r, 0);
        auto acls = rows->get_text(r, 1);
        auto cls = rows->get_text(r, 2);
        auto fam = rows->get_text(r, 3);
        auto count = rows->get_int64(r, 4);
        if (!key || !acls || !cls || !fam || !count || *count < 0) break;
        // The count is the weight: 40 detections with the same classes add 40 votes in one call.
        vote.add_n(*key, groups.group_of(*cls, *fam, *acls), static_cast<std::uint64_t>(*count));
    }
    return std::move(vote).finish();
}

// `source` has to offer the photo columns, as it is joined under the alias `i`; `extra_clause`
// must bring its own leading "AND", since it directly follows the floor condition.
std::string group_sets_sql(bool with_species_key, const db::ComposedSql& source,
                           std::string_view key_expr, std::string_view extra_clause) {
    // Without sections the key is not needed, and a typed NULL stands in its place so that the
    // column positions stay the same for the reader.
    const std::string species_key =
        with_species_key ? species_key_from_top_sql() : std::string("CAST(NULL AS VARCHAR)");
    return fmt::format(
        "SELECT k, iid, acls, tcls, tfam, sci FROM (SELECT {} AS k, d.image_id AS iid, "
        "coalesce(d.animal_class, '') AS acls, {} AS top_j_, {} AS vt_j_, {} AS tcls, {} AS tfam, "
        "{} AS sci FROM detections d JOIN {} i ON i.id = d.image_id WHERE {} {})",
        key_expr, top_j_sql(), vt_j_sql(), tcls_from_lists_sql(), tfam_from_lists_sql(),
        species_key, source.str(), FLOOR_AND_KEPT, extra_clause);
}

Result<GroupSets> checked_group_sets(db::Connection& conn, const collections::GearGroupMap& groups,
                                     const collections::SectionMap& sections, float min_conf,
                                     const db::ComposedSql& source, std::string_view key_expr,
                                     std::string_view extra_clause,
                                     const std::vector<db::Param>& extra_binds) {
    const std::string sql = group_sets_sql(!sections.empty(), source, key_expr, extra_clause);
    std::vector<db::Param> binds{db::Param(static_cast<double>(min_conf))};
    // `extra_binds` must hold only the values of `extra_clause`, in its order and without the
    // floor, which is already bound in front.
    binds.insert(binds.end(), extra_binds.begin(), extra_binds.end());
    GroupSets out;
    auto rows = conn.execute(sql, binds);
    if (!rows) return std::unexpected(rows.error());
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        // A NULL key belongs to no card, so the row is skipped and reading goes on.
        if (rows->is_null(r, 0)) continue;
        auto key = rows->get_text(r, 0);
        auto iid = rows->get_int64(r, 1);
        auto acls = rows->get_text(r, 2);
        auto cls = rows->get_text(r, 3);
        auto fam = rows->get_text(r, 4);
        if (!key || !iid || !acls || !cls || !fam) break;
        // Unlike the other columns this one may be NULL, and it is whenever `sections` is empty;
        // `section_of` then gets no species.
        const auto sci = rows->get_text(r, 5);
        std::optional<std::string_view> sci_view;
        if (sci) sci_view = *sci;
        // Sets keep a photo with three detections of one key and section as one entry; if its
        // detections fall into two sections, it appears in both.
        out[*key][collections::section_of(sections, sci_view, groups, *cls, *fam, *acls)].insert(
            *iid);
    }
    return out;
}

// An error becomes an empty result here; a caller that must tell failure from no photos uses
// `checked_group_sets`.
GroupSets group_sets(db::Connection& conn, const collections::GearGroupMap& groups,
                     const collections::SectionMap& sections, float min_conf,
                     const db::ComposedSql& source, std::string_view key_expr,
                     std::string_view extra_clause, const std::vector<db::Param>& extra_binds) {
    return checked_group_sets(conn, groups, sections, min_conf, source, key_expr, extra_clause,
                              extra_binds)
        .value_or(GroupSets{});
}

} // namespace server
