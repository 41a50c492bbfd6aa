// The retained-detections CTE over the photos extended by their place label.
#include "desktop/store_views/retained_cte.hpp"

#include "desktop/store_views/place_key_sql.hpp"
#include "desktop/store_views/species_key_sql.hpp"

#include <fmt/core.h>

namespace server {

// Writes one row per kept detection, joined with its photo, for later queries to aggregate as `r`.
// The photo side is the table extended by `place_k_`, which the place key needs. The floor is the
// first placeholder and the scope's clause supplies the rest, so the binds of `full_binds` fit as
// they are.
std::string retained_cte(const CardScope& scope) {
    // `top_j_` and `vt_j_` come first so that later columns can use them by name, as `conf` does.
    // `cscore` ranks by rating first: rating 4, edited, aesthetics 5 gives 400 + 10 + 5 = 415. A
    // confirmed detection has `conf` 1.0; otherwise a value that is no number becomes NULL instead
    // of failing the query.
    return fmt::format(
        "WITH r AS (SELECT {top} AS top_j_, {vt} AS vt_j_, {sci} AS sci, NULLIF({cls}, '') AS "
        "cls, NULLIF({fam}, '') AS fam, NULLIF(coalesce(nullif(trim(json_extract_string({vtax}, "
        "'$.order')), ''), nullif(trim(json_extract_string({cands}, '$[0].taxonomy.order')), ''), "
        "''), '') AS ord, {nm} AS nm, d.breed AS breed, d.animal_class AS acls, d.state AS "
        "state, i.lr_id AS lr_id, COALESCE(i.thumb_version, 0) AS tv, CAST(i.captured_at AS DATE) "
        "AS day, COALESCE(i.rating, 0) * 100.0 + CASE WHEN COALESCE(i.edited, false) THEN 10.0 "
        "ELSE 0.0 END + COALESCE(d.aesthetics_score, 0.0) AS cscore, COALESCE(i.rating, 0) AS "
        "rating, COALESCE(d.aesthetics_score, 0.0) AS aes, COALESCE(d.iucn_rarity_score, 0.0) AS "
        "iucn, d.bbox_x AS bx, d.bbox_y AS by_, d.bbox_w AS bw, d.bbox_h AS bh, i.catalog AS cat, "
        "d.image_id AS iid, {pk} AS pk, CASE WHEN d.state IN ('validated','overridden') THEN 1.0 "
        "ELSE TRY_CAST(top_j_[7] AS DOUBLE) END AS conf, d.id AS did FROM detections d JOIN "
        "{images} "
        "i ON "
        "d.image_id = i.id WHERE (d.rtdetr_confidence IS NULL OR d.rtdetr_confidence >= ?) AND "
        "COALESCE(d.state, '') <> 'rejected'{scope})\n",
        fmt::arg("top", top_j_sql()), fmt::arg("vt", vt_j_sql()),
        fmt::arg("sci", species_key_from_top_sql()), fmt::arg("cls", tcls_from_lists_sql()),
        fmt::arg("nm", common_name_from_top_sql("d")),
        fmt::arg("fam", tfam_from_lists_sql()), fmt::arg("vtax", validated_taxonomy_sql()),
        fmt::arg("cands", guarded_candidates_sql("d")), fmt::arg("pk", place_key_sql()),
        fmt::arg("images", images_with_place_key_sql()), fmt::arg("scope", scope.full_clause()));
}

} // namespace server
