// Keyword plans of the detection edits, as far as this build delivers keywords: none.
#include "core/keywords/plans.hpp"

#include "core/db/duckdb_connection.hpp"

namespace keywords {

std::optional<PriorDetection> prior_detection(db::Connection& conn, std::int64_t detection_id) {
    auto rows = conn.execute("SELECT image_id, COALESCE(candidates, '[]'), validated_species, "
                             "state, COALESCE(keywords_written, FALSE) FROM detections WHERE id = ?",
                             {detection_id});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    auto image_id = rows->get_int64(0, 0);
    auto state = rows->get_text(0, 3);
    if (!image_id || !state) return std::nullopt;
    PriorDetection prior;
    prior.image_id = *image_id;
    prior.candidates = rows->get_text(0, 1).value_or("[]");
    prior.validated_species = rows->get_text(0, 2);
    prior.state = std::move(*state);
    prior.keywords_written = rows->get_bool(0, 4).value_or(false);
    return prior;
}

std::pair<std::optional<KwAction>, bool>
plan_validate_detail(db::Connection& conn, std::int64_t detection_id,
                     const std::optional<std::string>& species, bool /*write_now*/,
                     const taxonomy::TaxonomyDb* /*tax*/, std::string_view /*spec*/,
                     KeywordDetail /*detail*/) {
    if (!species) return {std::nullopt, false};
    auto prior = prior_detection(conn, detection_id);
    if (!prior) return {std::nullopt, false};
    // Without delivery nothing new is written; what was written before stays recorded.
    return {std::nullopt, prior->keywords_written};
}

std::optional<KwAction> plan_form_detail(db::Connection&, std::int64_t,
                                         const std::optional<std::string>&, bool,
                                         const taxonomy::TaxonomyDb*, std::string_view,
                                         KeywordDetail) {
    return std::nullopt;
}

std::optional<KwAction> plan_breed_detail(db::Connection&, std::int64_t,
                                          const std::optional<std::string>&, std::optional<float>,
                                          bool, const taxonomy::TaxonomyDb*, std::string_view,
                                          KeywordDetail) {
    return std::nullopt;
}

std::optional<KwAction> plan_revert_boxes(db::Connection&, const std::vector<std::int64_t>&,
                                          const taxonomy::TaxonomyDb*, std::string_view,
                                          KeywordDetail) {
    return std::nullopt;
}

std::optional<KwAction> plan_delete_detail(db::Connection&, std::int64_t,
                                           const taxonomy::TaxonomyDb*, std::string_view,
                                           KeywordDetail) {
    return std::nullopt;
}

std::vector<KeywordPath> detection_thesaurus_paths(db::Connection&, std::int64_t, std::string_view,
                                                   const taxonomy::TaxonomyDb*) {
    return {};
}

} // namespace keywords
