// The statements of the two gear views and what they share: the gear column, the gear
// condition and the scope's sections.
#include "desktop/stats/gear_views.hpp"

#include "desktop/stats/core_counts.hpp"
#include "desktop/store_views/section_sets.hpp"
#include "desktop/store_views/species_key_sql.hpp"

#include <fmt/core.h>

namespace server {

// The text relies on the alias `i` for the images table, so each statement built from it has to
// join images under that name.
std::string_view gear_column_sql(GearColumn column) {
    return column == GearColumn::camera_model ? "i.camera_model" : "i.lens";
}

GearColumn gear_column_of_axis(std::string_view axis) {
    return axis == "cameraModel" ? GearColumn::camera_model : GearColumn::lens;
}

// One argument fills both places of the format. The result is a bare AND chain: it can be joined
// to other conditions with AND, but would need parentheses next to an OR or after a NOT.
std::string gear_present_sql(GearColumn column) {
    return fmt::format("{0} IS NOT NULL AND trim({0}) <> ''", gear_column_sql(column));
}

namespace {

/// The detections of the summary's two statements: gear present, at or above the floor, in
/// the scope, identified.
std::string summary_filter(const CardScope& scope, GearColumn column) {
    // The scope's clause follows the confidence clause with no AND between them, so it has to
    // bring its own connector or be empty. Both views bind the same `full_binds`, so keep these
    // two pieces in the order `gear_rows_sql` has them. There is no condition on the capture time
    // here, which is why undated photos count in the summary.
    return fmt::format("WHERE {} AND {}{} AND {}", gear_present_sql(column), CONFIDENCE_CLAUSE,
                       scope.full_clause(), IDENTIFIED_CLAUSE);
}

} // namespace

std::string gear_rows_sql(const CardScope& scope, GearColumn column, bool with_species_key) {
    // `gear_rows_value` reads the seven outer columns by position, gear at 0 to sci at 6, so a
    // change of order has to be made there too. The inner select also carries the two list columns
    // and `did`, which only serves the ordering. Without the species key a typed NULL holds
    // position 6, so the row shape stays the same.
    return fmt::format(
        "SELECT gear, iid, acls, tcls, tfam, day, sci FROM (SELECT {} AS gear, d.image_id AS "
        "iid, d.id AS did, coalesce(d.animal_class, '') AS acls, {} AS top_j_, {} AS vt_j_, {} AS "
        "tcls, {} AS tfam, strftime(i.captured_at, '%Y-%m-%d') AS day, {} AS sci FROM detections "
        "d JOIN images i ON i.id = d.image_id WHERE {} AND i.captured_at IS NOT NULL AND {}{} AND "
        "{}) ORDER BY iid, did",
        gear_column_sql(column), top_j_sql(), vt_j_sql(), tcls_from_lists_sql(),
        tfam_from_lists_sql(),
        with_species_key ? species_key_from_top_sql() : std::string("CAST(NULL AS VARCHAR)"),
        gear_present_sql(column), CONFIDENCE_CLAUSE, scope.full_clause(), IDENTIFIED_CLAUSE);
}

std::string gear_summary_detections_sql(const CardScope& scope, GearColumn column) {
    // A detection without a species key gives '' and not NULL, because the reader takes a NULL in
    // `sp` for an unreadable row.
    const std::string lists = fmt::format("{} AS top_j_, {} AS vt_j_, {} AS tcls, {} AS tfam, "
                                          "coalesce({}, '') AS sp",
                                          top_j_for_key_sql(), vt_j_sql(), tcls_from_lists_sql(),
                                          tfam_from_lists_sql(), species_key_from_top_raw_sql("d"));
    // The names are in the order in which `gear_summary_value` indexes its columns, 0 to 8. `iso`
    // is coalesced as the reader demands a text there, while `f` and `day` may stay NULL and then
    // just add no value.
    return detections_with_lists_sql("gear, iid, acls, tcls, tfam, sp, f, iso, day",
                                     {{gear_column_sql(column), "gear"},
                                      {"d.image_id", "iid"},
                                      {"coalesce(d.animal_class, '')", "acls"},
                                      {"i.focal_mm", "f"},
                                      {"coalesce(i.iso, '')", "iso"},
                                      {"strftime(i.captured_at, '%Y-%m-%d')", "day"}},
                                     lists, summary_filter(scope, column), !scope.clause().empty());
}

collections::SectionMap gear_sections(db::Connection& conn, const CardScope& scope, float min_conf,
                                      const collections::GearGroupMap& groups) {
    // Without a group filter the map is not read at all, and `gear_rows_value` takes the empty map
    // as its cue to leave out the species key.
    if (scope.fams.empty()) return {};
    return scope_section_map(conn, scope, min_conf, groups);
}

} // namespace server
