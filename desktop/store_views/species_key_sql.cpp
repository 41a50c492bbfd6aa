// Species key, class and family as SQL text, composed only from fixed fragments and the
// callers' table aliases.
#include "desktop/store_views/species_key_sql.hpp"

#include "core/species_current/species_current.hpp"

#include <fmt/core.h>

namespace server {
namespace {

using db::ComposedSql;

ComposedSql candidates_of(db::SqlText a) {
    return ComposedSql("COALESCE(NULLIF(") + a + ".candidates_geo,'[]'), " + a + ".candidates)";
}

ComposedSql json_ok_of(db::SqlText a) {
    return ComposedSql("json_valid(") + candidates_of(a) + ") IS NOT FALSE";
}

ComposedSql guarded_of(db::SqlText a) {
    return ComposedSql("CASE WHEN ") + json_ok_of(a) + " THEN " + candidates_of(a) + " END";
}

/// Whether the detection is keyed by the user's name: confirmed, with a validated species.
ComposedSql keyed_by_validation(db::SqlText a) {
    return ComposedSql(a) + ".state IN ('validated','overridden') AND " +
           "NULLIF(TRIM(split_part(COALESCE(" + a + ".validated_species,''),'(',1)),'') IS NOT " +
           "NULL";
}

/// The validated form, else the validated species before "(".
ComposedSql validated_key(db::SqlText a) {
    return ComposedSql("COALESCE(NULLIF(TRIM(") + a + ".validated_form),''), TRIM(split_part(" +
           a + ".validated_species,'(',1)))";
}

/// The confirmed branch, shared by both raw keys: "CASE WHEN <confirmed> THEN <name>".
ComposedSql confirmed_branch(db::SqlText a) {
    return ComposedSql("CASE WHEN ") + keyed_by_validation(a) + " THEN " + validated_key(a);
}

ComposedSql top_path(db::SqlText a, db::SqlText path) {
    return ComposedSql("json_extract_string(") + guarded_of(a) + ",'" + path + "')";
}

ComposedSql species_key_raw(db::SqlText a) {
    return ComposedSql("\n") + confirmed_branch(a) + " WHEN COALESCE(" +
           top_path(a, "$[0].taxonomy.genus") + ",'') <> '' AND COALESCE(" +
           top_path(a, "$[0].taxonomy.species") + ",'') <> '' THEN " +
           top_path(a, "$[0].taxonomy.genus") + " || ' ' || " +
           top_path(a, "$[0].taxonomy.species") + " ELSE NULLIF(TRIM(split_part(COALESCE(" +
           top_path(a, "$[0].label") + ",''),'(',1)),'') END";
}

ComposedSql key_from_top_raw(db::SqlText a) {
    return confirmed_branch(a) +
           " WHEN COALESCE(top_j_[1],'') <> '' AND COALESCE(top_j_[2],'') <> '' THEN top_j_[1] "
           "|| ' ' || top_j_[2] ELSE NULLIF(TRIM(split_part(COALESCE(top_j_[3],''),'(',1)),'') "
           "END";
}

} // namespace

std::string candidates_sql(db::SqlText alias) {
    return candidates_of(alias).str();
}

std::string candidates_json_ok_sql(db::SqlText alias) {
    return json_ok_of(alias).str();
}

std::string guarded_candidates_sql(db::SqlText alias) {
    return guarded_of(alias).str();
}

// A list that is not valid JSON fails the extraction, which `try` turns into NULL: the list is
// parsed once per row instead of once to check it and once to read it.
std::string top_j_sql(bool with_order) {
    return (ComposedSql("try(json_extract_string(") + candidates_of("d") +
            ", ['$[0].taxonomy.genus','$[0].taxonomy.species','$[0].label','$[0].taxonomy.class',"
            "'$[0].taxonomy.family','$[0].commonName','$[0].confidence'" +
            (with_order ? ComposedSql(",'$[0].taxonomy.order'") : ComposedSql("")) + "]))")
        .str();
}

std::string top_j_for_key_sql() {
    return (ComposedSql("try(json_extract_string(") + candidates_of("d") +
            ", ['$[0].taxonomy.genus','$[0].taxonomy.species','$[0].label','$[0].taxonomy.class',"
            "'$[0].taxonomy.family']))")
        .str();
}

std::string detections_with_lists_sql(std::string_view outer,
                                      const std::vector<NarrowColumn>& narrow,
                                      std::string_view lists, std::string_view filter,
                                      bool photos_narrowed) {
    std::string picked;
    std::string carried;
    for (const NarrowColumn& column : narrow) {
        picked += fmt::format(", {} AS {}", column.sql, column.name);
        carried += fmt::format("s.{}, ", column.name);
    }
    if (photos_narrowed)
        return fmt::format("SELECT {} FROM (SELECT {}{} FROM detections d JOIN images i ON i.id = "
                           "d.image_id {})",
                           outer, lists, picked, filter);
    return fmt::format("SELECT {} FROM (SELECT {}{} FROM (SELECT d.id AS did{} FROM detections d "
                       "JOIN images i ON i.id = d.image_id {}) s JOIN detections d ON d.id = "
                       "s.did)",
                       outer, carried, lists, picked, filter);
}

std::string validated_taxonomy_sql() {
    return "CASE WHEN json_valid(d.validated_taxonomy) IS NOT FALSE THEN d.validated_taxonomy END";
}

std::string vt_j_sql(bool with_order) {
    return (ComposedSql("json_extract_string(CASE WHEN json_valid(d.validated_taxonomy) IS NOT "
                        "FALSE THEN d.validated_taxonomy END, ['$.class','$.family'") +
            (with_order ? ComposedSql(",'$.order'") : ComposedSql("")) + "])")
        .str();
}

std::string species_key_sql(db::SqlText alias) {
    return species_current::current_species_sql(species_key_raw(alias));
}

std::string species_key_from_top_raw_sql(db::SqlText alias) {
    return key_from_top_raw(alias).str();
}

std::string species_key_from_top_sql() {
    return species_current::current_species_sql(key_from_top_raw("d"));
}

// A box confirmed as another species than its first suggestion must not take that
// suggestion's name: the name written with the validated species, or the suggestion's when it
// is the same species.
std::string common_name_from_top_sql(db::SqlText alias) {
    return (ComposedSql("CASE WHEN ") + keyed_by_validation(alias) +
            " THEN COALESCE(NULLIF(TRIM(regexp_extract(" + alias +
            ".validated_species, '\\(([^)]*)\\)', 1)), ''), CASE WHEN " +
            validated_key(alias) +
            " = top_j_[1] || ' ' || top_j_[2] THEN top_j_[6] END) ELSE top_j_[6] END")
        .str();
}

std::string tcls_from_lists_sql() {
    return "coalesce(coalesce(nullif(trim(vt_j_[1]), ''), nullif(trim(top_j_[4]), '')), '')";
}

std::string tfam_from_lists_sql() {
    return "coalesce(coalesce(nullif(trim(vt_j_[2]), ''), nullif(trim(top_j_[5]), '')), '')";
}

} // namespace server
