// SQL forms of the species key of a detection, with the class and family that go with it: the
// database-side twin of `species_key`, shared by every view that counts species.
#pragma once

#include "core/db/sql_condition.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace server {

/// The detection's candidate list over `alias`: the place-ranked list unless it is NULL or
/// "[]", else the classifier's list.
std::string candidates_sql(db::SqlText alias);

/// Whether that list is valid JSON or absent. The home snapshots leave out the rows where it
/// does not hold; the SQL forms below read such a list as no candidates.
std::string candidates_json_ok_sql(db::SqlText alias);

/// The candidate list, NULL when it is not valid JSON: a damaged row reads as one without
/// candidates instead of failing the whole statement.
std::string guarded_candidates_sql(db::SqlText alias);

/// The list `top_j_` over `d`: genus, epithet, label, class, family, common name and confidence
/// of the top candidate (1-based), then its order when `with_order`.
std::string top_j_sql(bool with_order = false);

/// The first five of `top_j_sql` (genus, epithet, label, class, family): all that the species
/// key, class and family below read.
std::string top_j_for_key_sql();

/// A narrow column of a view's detections: an expression over `d` and `i`, and its name.
struct NarrowColumn {
    std::string_view sql;
    std::string_view name;
};

/// "SELECT `outer` FROM (...)" over the detections `d` joined to their photos `i` that pass
/// `filter` ("WHERE ..."), each row with the `narrow` columns and the `lists` (named expressions
/// over `d` that read its candidate lists). The engine builds its join table on the smaller
/// side: with photo conditions (`photos_narrowed`) that is the photos; without, the detections,
/// candidate texts and all; then the rows are chosen on the narrow columns first and their
/// lists read by id, after the join.
std::string detections_with_lists_sql(std::string_view outer,
                                      const std::vector<NarrowColumn>& narrow,
                                      std::string_view lists, std::string_view filter,
                                      bool photos_narrowed);

/// `d.validated_taxonomy`, NULL when it is not valid JSON.
std::string validated_taxonomy_sql();

/// The list `vt_j_` over `d`: class and family of the validated taxonomy (NULL when that is not
/// valid JSON), then its order when `with_order`.
std::string vt_j_sql(bool with_order = false);

/// The species key of the detection `alias`, mapped to its current name: the validated form or
/// validated species (before "(") of a confirmed detection, else the top candidate's genus and
/// epithet, else its label before "("; NULL when none.
std::string species_key_sql(db::SqlText alias);

/// The same rule over the detection `alias` and the list `top_j_`, not mapped to current names.
std::string species_key_from_top_raw_sql(db::SqlText alias);

/// `species_key_from_top_raw_sql("d")` mapped to its current name.
std::string species_key_from_top_sql();

/// The common name of the detection `alias` with the list `top_j_`, a name of the species its
/// key gives: for a detection keyed by its validated species, the text in that species' "( )",
/// else the top candidate's common name when it is the same species, else NULL; for any other
/// detection the top candidate's common name.
std::string common_name_from_top_sql(db::SqlText alias);

/// The class from `vt_j_` and `top_j_`: validated first, else the top candidate's, else "".
std::string tcls_from_lists_sql();

/// The family from `vt_j_` and `top_j_`, by the same precedence.
std::string tfam_from_lists_sql();

} // namespace server
