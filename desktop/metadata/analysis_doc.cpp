// The Analysis document of one photo: detections with their boxes, scores and taxa, the models
// that looked at the photo, and the photo's species summaries.
#include "desktop/metadata/analysis_doc.hpp"

#include "core/taxonomy/names.hpp"
#include "desktop/metadata/analysis_taxa.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/install_id.hpp"
#include "desktop/keywords/name_cascade.hpp"
#include "desktop/keywords/name_choice.hpp"

#include <nlohmann/json.hpp>

#include <cctype>

namespace server {

namespace {

constexpr std::string_view kAnalysisRowsSql =
    "SELECT d.id, COALESCE(d.bbox_x,0), COALESCE(d.bbox_y,0), COALESCE(d.bbox_w,0), "
    "COALESCE(d.bbox_h,0), COALESCE(d.state,'to_review'), d.validated_species, "
    "COALESCE(NULLIF(d.candidates_geo, '[]'), d.candidates, '[]'), "
    "(d.candidates_geo IS NOT NULL AND d.candidates_geo <> '[]'), d.rtdetr_confidence, "
    "d.focus_score, d.focus_label, d.aesthetics_score, "
    "strftime(d.created_at, '%Y-%m-%dT%H:%M:%S'), d.validated_form "
    "FROM detections d JOIN images i ON i.id = d.image_id WHERE i.lr_id = ? ORDER BY d.id";

std::optional<float> doc_float(const db::QueryResult& rows, std::size_t r, std::size_t c) {
    auto value = rows.get_double(r, c);
    if (!value) return std::nullopt;
    return static_cast<float>(*value);
}

bool doc_is_validated_state(std::string_view state) {
    return state == "validated" || state == "overridden";
}

/// The row, or nothing when a column the document needs cannot be read.
std::optional<AnalysisRow> doc_read_row(const db::QueryResult& rows, std::size_t r) {
    AnalysisRow row;
    auto id = rows.get_int64(r, 0);
    auto state = rows.get_text(r, 5);
    auto candidates = rows.get_text(r, 7);
    if (!id || !state || !candidates) return std::nullopt;
    row.id = *id;
    row.x = doc_float(rows, r, 1).value_or(0.0f);
    row.y = doc_float(rows, r, 2).value_or(0.0f);
    row.w = doc_float(rows, r, 3).value_or(0.0f);
    row.h = doc_float(rows, r, 4).value_or(0.0f);
    row.state = std::move(*state);
    row.validated_species = rows.get_text(r, 6);
    row.candidates = std::move(*candidates);
    row.geo_ranked = rows.get_bool(r, 8).value_or(false);
    row.detection_confidence = doc_float(rows, r, 9);
    row.focus_score = doc_float(rows, r, 10);
    row.focus_label = rows.get_text(r, 11);
    row.aesthetics = doc_float(rows, r, 12);
    row.created_at = rows.get_text(r, 13);
    row.validated_form = rows.get_text(r, 14);
    return row;
}

/// The confidence of the first candidate labelled `species` that carries a numeric one.
std::optional<float> doc_validated_score(std::string_view candidates, const std::string& species) {
    const auto parsed = nlohmann::json::parse(candidates, nullptr, false);
    if (!parsed.is_array()) return std::nullopt;
    for (const auto& item : parsed) {
        if (!item.is_object()) continue;
        const auto label = item.find("label");
        const auto confidence = item.find("confidence");
        if (label == item.end() || !label->is_string() || label->get_ref<const std::string&>() != species) continue;
        if (confidence == item.end() || !confidence->is_number()) continue;
        return confidence->get<float>();
    }
    return std::nullopt;
}

std::vector<analysis_block::TaxonRecord> doc_validated_taxa(const taxonomy::TaxonomyDb* tax,
                                                            const AnalysisRow& row,
                                                            const AnalysisFromDb& data) {
    const std::string& species = *row.validated_species;
    const std::optional<float> score = doc_validated_score(row.candidates, species);
    const std::string first_language = data.cascade.empty() ? std::string() : data.cascade.front();
    const auto chosen = chosen_name_from_choices(tax, species, first_language, data.choices);
    // `found` travels as the presence of the confidence: a species missing from the candidates
    // gets a record without one.
    analysis_block::TaxonRecord record = analysis_taxon(tax, species, chosen, score, data.cascade);
    if (tax != nullptr && row.validated_form && tax->is_form_of(*row.validated_form, species)) {
        const std::string form = taxonomy::normalize_scientific(*row.validated_form);
        const auto words = taxonomy::split_whitespace(form);
        if (words.size() >= 3) {
            record.infraspecific_epithet = words[2];
            record.scientific_name = form;
            record.rank = "subspecies";
        } else {
            record.infraspecific_epithet.reset();
        }
    }
    return {std::move(record)};
}

} // namespace

std::optional<AnalysisFromDb> read_analysis_data(db::Connection& conn, const ServerState& state,
                                                 std::string_view lr_id) {
    AnalysisFromDb data;
    std::string name_language = "en";
    if (AppState* app = state.app())
        name_language = app->settings.with([](const ServerSettings& s) { return s.name_language; });
    data.cascade = name_cascade_on(conn, name_language);

    const std::string id(lr_id);
    auto exists = conn.execute("SELECT 1 FROM images WHERE lr_id = ?", {id});
    if (!exists || exists->row_count() == 0) return std::nullopt;

    if (auto basis = conn.execute("SELECT frame_basis FROM images WHERE lr_id = ?", {id});
        basis && basis->row_count() > 0 && basis->get_text(0, 0) == std::optional<std::string>("dxo"))
        data.frame_basis = "dxoRendering";

    auto statement = conn.prepare(kAnalysisRowsSql);
    if (!statement) return std::nullopt;
    bool any_validated = false;
    if (statement->bind(1, id)) {
        if (auto rows = statement->execute()) {
            for (std::size_t r = 0; r < rows->row_count(); ++r) {
                auto row = doc_read_row(*rows, r);
                if (!row) continue;
                any_validated = any_validated || doc_is_validated_state(row->state);
                data.rows.push_back(std::move(*row));
            }
        }
    }
    if (any_validated) {
        if (auto choices = database_migrations::species_name_choices_all(conn)) data.choices = std::move(*choices);
    }
    return data;
}

analysis_block::AnalysisDoc build_analysis_doc(const ServerState& state, std::string_view lr_id,
                                               const metadata_sync::PhotoFacts& facts,
                                               const AnalysisFromDb& data) {
    analysis_block::AnalysisDoc doc;
    doc.app_version = state.options().version;
    doc.photo_id = std::string(lr_id);
    doc.area_frame = data.frame_basis;
    doc.detection_count = data.rows.size();

    AppState* app = state.app();
    {
        std::unique_lock<std::mutex> tax_lock;
        const taxonomy::TaxonomyDb* tax = nullptr;
        if (app != nullptr) {
            tax_lock = std::unique_lock(app->taxonomy_mutex);
            if (app->taxonomy) tax = &*app->taxonomy;
        }
        for (const AnalysisRow& row : data.rows) {
            if (row.created_at && (!doc.analysis_date || *row.created_at > *doc.analysis_date))
                doc.analysis_date = row.created_at;
            analysis_block::DetectionRecord record;
            record.detection_id = "det:" + std::to_string(row.id);
            if (row.state == "rejected") {
                record.status = analysis_block::DetectionStatus::rejected;
            } else if (doc_is_validated_state(row.state) && row.validated_species &&
                       !row.validated_species->empty()) {
                record.status = analysis_block::DetectionStatus::validated;
                record.taxa = doc_validated_taxa(tax, row, data);
            } else {
                record.status = analysis_block::DetectionStatus::best_match;
                record.taxa = analysis_best_matches(tax, row.candidates, row.geo_ranked, data.cascade);
            }
            record.x = row.x;
            record.y = row.y;
            record.w = row.w;
            record.h = row.h;
            record.detection_confidence = row.detection_confidence;
            record.focus_score = row.focus_score;
            if (row.focus_label && !row.focus_label->empty() && *row.focus_label != "unknown")
                record.focus_label = row.focus_label;
            if (row.aesthetics && *row.aesthetics > 0) record.aesthetics = row.aesthetics;
            doc.detections.push_back(std::move(record));
        }
    }

    if (std::string id = install_id_of(state); !id.empty()) doc.install_id = std::move(id);
    if (app != nullptr) {
        doc.detector_model = model_identity(app->detector_model.with([](const auto& m) { return m; }));
        doc.species_model = model_identity(app->encoder_model.with([](const auto& m) { return m; }));
    }
    doc.species_summary = analysis_summary(facts, "{species-summary}");
    doc.common_name_summary = analysis_summary(facts, "{common-name-summary}");
    return doc;
}

} // namespace server
