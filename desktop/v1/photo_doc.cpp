// GET /v1/photos/{id} -> 200 {"analysis":{...},"analyzedAt","capturedAt","catalog","catalogKind",
// "detections":[...],"externalRefs":[{"app","ref"}],"frame":{...},"installId","location":{...},
// "path","photoId","renderSigs":{kind: sig},"rev"} | 404 {"error":{"code":"photo_not_found",...}}
#include "desktop/v1/photo_doc.hpp"

#include "core/analysis_block/analysis_block.hpp"
#include "core/collections/sql_fragments.hpp"
#include "core/db/duckdb_connection.hpp"
#include "desktop/keywords/name_cascade.hpp"
#include "desktop/keywords/name_choice.hpp"
#include "desktop/metadata/analysis_taxa.hpp"
#include "desktop/models/loaded_model.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/install_id.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/v1/api_error.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <mutex>

namespace server {

namespace {

// A decided or hand-drawn box always; any other at or above the threshold when it is classified
// (the shared animal-detection clause: usable candidates or a settled species, not rejected)
// or held back by the insect gate.
const std::string VISIBLE_SQL =
    std::string(
        "((d.state IN ('validated','overridden','rejected') OR COALESCE(d.manual, FALSE)) OR "
        "((d.rtdetr_confidence IS NULL OR d.rtdetr_confidence >= ?) AND (") +
    std::string(collections::ANIMAL_DETECTION_SQL) + " OR COALESCE(d.insect_gated, FALSE))))";

/// One visible detection, in the order of its select list.
struct DetRow {
    std::int64_t id = 0;
    double x = 0, y = 0, w = 0, h = 0;
    std::string state;
    std::optional<std::string> validated_species;
    std::string candidates;
    bool geo_ranked = false;
    std::optional<double> confidence;
    std::optional<double> focus_score;
    std::optional<std::string> focus_label;
    std::optional<double> aesthetics;
    bool manual = false;
    std::optional<std::string> created_at;
};

/// Typed cells with the null / wrong-type distinction the row readers need.
struct DocCells {
    const db::QueryResult& rows;
    std::size_t row;
    std::optional<std::string> bad;

    bool null(std::size_t col) const { return rows.is_null(row, col); }
    void fail(std::size_t col) {
        if (!bad) bad = rows.column_name(col);
    }
    std::optional<std::string> text(std::size_t col) {
        if (null(col)) return std::nullopt;
        auto v = rows.get_text(row, col);
        if (!v) fail(col);
        return v;
    }
    std::string required_text(std::size_t col) {
        auto v = text(col);
        if (!v) fail(col);
        return v.value_or("");
    }
    std::optional<std::int64_t> int64(std::size_t col) {
        if (null(col)) return std::nullopt;
        auto v = rows.get_int64(row, col);
        if (!v) fail(col);
        return v;
    }
    /// A 32-bit float column, widened.
    std::optional<double> real(std::size_t col) {
        if (null(col)) return std::nullopt;
        auto v = rows.get_double(row, col);
        if (!v) fail(col);
        if (!v) return std::nullopt;
        return static_cast<double>(static_cast<float>(*v));
    }
    std::optional<bool> boolean(std::size_t col) {
        if (null(col)) return std::nullopt;
        auto v = rows.get_bool(row, col);
        if (!v) fail(col);
        return v;
    }
};

Result<DetRow> det_row(const db::QueryResult& rows, std::size_t row) {
    DocCells c{rows, row, std::nullopt};
    DetRow d;
    d.id = c.int64(0).value_or(0);
    if (c.null(0)) c.fail(0);
    d.x = c.real(1).value_or(0);
    d.y = c.real(2).value_or(0);
    d.w = c.real(3).value_or(0);
    d.h = c.real(4).value_or(0);
    d.state = c.required_text(5);
    d.validated_species = c.text(6);
    d.candidates = c.required_text(7);
    d.geo_ranked = c.boolean(8).value_or(false);
    d.confidence = c.real(9);
    d.focus_score = c.real(10);
    d.focus_label = c.text(11);
    d.aesthetics = c.real(12);
    d.manual = c.boolean(13).value_or(false);
    d.created_at = c.text(14);
    if (c.bad) return std::unexpected(Error{Errc::parse, "unreadable detection column " + *c.bad});
    return d;
}

nlohmann::json number_or_null(const std::optional<double>& value) {
    if (!value || !std::isfinite(*value)) return nullptr;
    return *value;
}

template <class T> nlohmann::json doc_or_null(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json();
}

/// Each element as {"commonName","confidence","label"} copied as given; a text that is not a JSON
/// array gives the empty list.
nlohmann::json candidate_list(std::string_view text) {
    nlohmann::json out = nlohmann::json::array();
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return out;
    for (const auto& element : parsed) {
        nlohmann::json item = nlohmann::json::object();
        for (const char* key : {"commonName", "confidence", "label"}) {
            item[key] =
                element.is_object() && element.contains(key) ? element[key] : nlohmann::json();
        }
        out.push_back(std::move(item));
    }
    return out;
}

nlohmann::json location_of(const ImageRow& row) {
    nlohmann::json out = nlohmann::json::object();
    out["accuracyM"] = doc_or_null(row.accuracy_m);
    out["country"] = doc_or_null(row.country);
    out["countryCode"] = doc_or_null(row.country_code);
    // 500 km marks a place known only to its country.
    out["countryOnly"] = row.accuracy_m == 500000;
    out["lat"] = number_or_null(row.lat);
    out["lon"] = number_or_null(row.lon);
    out["manual"] = row.location_manual;
    out["place"] = doc_or_null(row.place);
    return out;
}

nlohmann::json frame_of(const ImageRow& row) {
    nlohmann::json out = nlohmann::json::object();
    out["basis"] = row.frame_basis.value_or("lr_plugin");
    out["edited"] = doc_or_null(row.frame_edited);
    nlohmann::json geometry;
    if (row.frame_geometry) {
        geometry = nlohmann::json::parse(*row.frame_geometry, nullptr, false);
        if (geometry.is_discarded()) geometry = nullptr;
    }
    out["geometry"] = std::move(geometry);
    out["height"] = doc_or_null(row.frame_h);
    out["width"] = doc_or_null(row.frame_w);
    return out;
}

std::optional<ImageRow> read_image(db::Connection& conn, std::string_view lr_id) {
    const std::string sql = "SELECT " + std::string(IMAGE_ROW_COLUMNS) +
                            " FROM images i LEFT JOIN catalogs c ON c.name = i.catalog "
                            "WHERE i.lr_id = ?";
    auto rows = conn.execute(sql, {lr_id});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    auto row = image_row(*rows, 0);
    if (!row) return std::nullopt;
    return std::move(*row);
}

std::vector<DetRow> read_detections(db::Connection& conn, std::string_view lr_id, float threshold) {
    const std::string sql =
        "SELECT d.id, COALESCE(d.bbox_x,0), COALESCE(d.bbox_y,0), COALESCE(d.bbox_w,0), "
        "COALESCE(d.bbox_h,0), COALESCE(d.state,'to_review'), d.validated_species, "
        "COALESCE(NULLIF(d.candidates_geo, '[]'), d.candidates, '[]'), "
        "(d.candidates_geo IS NOT NULL AND d.candidates_geo <> '[]'), d.rtdetr_confidence, "
        "d.focus_score, d.focus_label, d.aesthetics_score, COALESCE(d.manual, FALSE), "
        "strftime(d.created_at, '%Y-%m-%dT%H:%M:%S') FROM detections d JOIN images i ON "
        "i.id = d.image_id WHERE i.lr_id = ? AND " +
        VISIBLE_SQL + " ORDER BY d.id";
    std::vector<DetRow> out;
    auto rows = conn.execute(sql, {lr_id, static_cast<double>(threshold)});
    if (!rows) return out;
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        if (auto row = det_row(*rows, r)) out.push_back(std::move(*row));
    return out;
}

nlohmann::json external_refs_of(db::Connection& conn, std::string_view lr_id) {
    nlohmann::json out = nlohmann::json::array();
    auto rows = conn.execute("SELECT app, ref FROM external_refs WHERE lr_id = ?", {lr_id});
    if (!rows) return out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto app = rows->get_text(r, 0);
        auto ref = rows->get_text(r, 1);
        if (!app || !ref) continue;
        out.push_back({{"app", *app}, {"ref", *ref}});
    }
    return out;
}

std::optional<std::string> identity_of(rt::Locked<std::optional<LoadedModel>>& slot) {
    return model_identity(slot.get());
}

} // namespace

const std::string_view IMAGE_ROW_COLUMNS =
    "i.lr_id, i.catalog, c.kind, COALESCE(i.rev, 0), i.lr_path, "
    "strftime(i.captured_at, '%Y-%m-%dT%H:%M:%S'), "
    "strftime(COALESCE(i.analyzed_at, (SELECT max(d.created_at) FROM detections d WHERE "
    "d.image_id = i.id)), '%Y-%m-%dT%H:%M:%S'), i.lat, i.lon, COALESCE(i.location_manual, FALSE), "
    "i.location_accuracy_m, i.country, i.country_code, i.location, i.frame_basis, i.frame_edited, "
    "i.frame_w, i.frame_h, i.frame_geometry";

Result<ImageRow> image_row(const db::QueryResult& rows, std::size_t row) {
    DocCells c{rows, row, std::nullopt};
    ImageRow out;
    out.lr_id = c.required_text(0);
    out.catalog = c.text(1);
    out.catalog_kind = c.text(2);
    out.rev = c.int64(3).value_or(0);
    if (c.null(3)) c.fail(3);
    out.path = c.text(4);
    out.captured_at = c.text(5);
    out.analyzed_at = c.text(6);
    out.lat = c.real(7);
    out.lon = c.real(8);
    out.location_manual = c.boolean(9).value_or(false);
    if (c.null(9)) c.fail(9);
    out.accuracy_m = c.int64(10);
    out.country = c.text(11);
    out.country_code = c.text(12);
    out.place = c.text(13);
    out.frame_basis = c.text(14);
    out.frame_edited = c.boolean(15);
    out.frame_w = c.int64(16);
    out.frame_h = c.int64(17);
    out.frame_geometry = c.text(18);
    if (c.bad) return std::unexpected(Error{Errc::parse, "unreadable photo column " + *c.bad});
    return out;
}

std::string_view visible_detection_sql() {
    return VISIBLE_SQL;
}

std::map<std::string, std::string> render_sigs_of(db::Connection& conn, std::string_view lr_id) {
    std::map<std::string, std::string> out;
    auto rows = conn.execute("SELECT kind, sig FROM image_render_sigs WHERE lr_id = ?", {lr_id});
    if (!rows) return out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto kind = rows->get_text(r, 0);
        auto sig = rows->get_text(r, 1);
        if (kind && sig) out[*kind] = *sig;
    }
    return out;
}

std::optional<nlohmann::json> photo_doc(const ServerState& state, std::string_view lr_id,
                                        const std::string& install_id,
                                        const std::vector<std::string>& cascade) {
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    const float threshold =
        app->settings.with([](const ServerSettings& s) { return s.rtdetr_min_confidence; });

    std::optional<ImageRow> image;
    std::vector<DetRow> detections;
    std::map<std::string, std::string> sigs;
    nlohmann::json refs;
    {
        auto reader = app->db.read_pool.lock();
        image = read_image(reader.conn(), lr_id);
        if (!image) return std::nullopt;
        detections = read_detections(reader.conn(), lr_id, threshold);
        sigs = render_sigs_of(reader.conn(), lr_id);
        refs = external_refs_of(reader.conn(), lr_id);
    }

    const std::vector<std::string> languages =
        cascade.empty() ? std::vector<std::string>{"en"} : cascade;
    nlohmann::json dets = nlohmann::json::array();
    std::optional<std::string> analysis_date;
    std::int64_t detection_count = 0, to_confirm = 0, confirmed = 0;
    auto reader = app->db.read_pool.lock();
    {
        std::lock_guard lock(app->taxonomy_mutex);
        const taxonomy::TaxonomyDb* tax = app->taxonomy ? &*app->taxonomy : nullptr;
        for (const DetRow& d : detections) {
            if (d.created_at && (!analysis_date || *d.created_at > *analysis_date))
                analysis_date = d.created_at;
            nlohmann::json taxa = nlohmann::json::array();
            bool validated = false;
            if ((d.state == "validated" || d.state == "overridden") && d.validated_species &&
                !d.validated_species->empty()) {
                validated = true;
                auto chosen = chosen_name_for_label_on(tax, *d.validated_species, languages.front(),
                                                       reader.conn());
                taxa.push_back(
                    analysis_taxon(tax, *d.validated_species, chosen, std::nullopt, languages));
            } else {
                for (const auto& record :
                     analysis_best_matches(tax, d.candidates, d.geo_ranked, languages))
                    taxa.push_back(record);
            }
            nlohmann::json det = nlohmann::json::object();
            det["aesthetics"] =
                d.aesthetics && *d.aesthetics > 0 ? number_or_null(d.aesthetics) : nlohmann::json();
            det["area"] = {{"h", number_or_null(d.h)},
                           {"w", number_or_null(d.w)},
                           {"x", number_or_null(d.x)},
                           {"y", number_or_null(d.y)}};
            det["candidates"] = candidate_list(d.candidates);
            det["detectionConfidence"] = number_or_null(d.confidence);
            det["detectionId"] = "det:" + std::to_string(d.id);
            const bool no_label =
                !d.focus_label || d.focus_label->empty() || *d.focus_label == "unknown";
            det["focusLabel"] = no_label ? nlohmann::json() : nlohmann::json(*d.focus_label);
            det["focusScore"] = number_or_null(d.focus_score);
            det["manual"] = d.manual;
            det["state"] = d.state == "to_review" ? std::string("toReview") : d.state;
            det["status"] = validated ? "validated" : "bestMatch";
            det["taxa"] = std::move(taxa);
            dets.push_back(std::move(det));
        }
    }
    for (const DetRow& d : detections) {
        if (d.state != "rejected") ++detection_count;
        if (d.state == "to_review") ++to_confirm;
        if (d.state == "validated" || d.state == "overridden") ++confirmed;
    }

    nlohmann::json analysis = nlohmann::json::object();
    analysis["analysisDate"] = doc_or_null(analysis_date);
    analysis["appVersion"] = state.options().version;
    analysis["confirmedCount"] = confirmed;
    analysis["detectionCount"] = detection_count;
    analysis["detectorModel"] = doc_or_null(identity_of(app->detector_model));
    analysis["schemaVersion"] = "1.0";
    analysis["speciesModel"] = doc_or_null(identity_of(app->encoder_model));
    analysis["toConfirmCount"] = to_confirm;

    nlohmann::json doc = nlohmann::json::object();
    doc["analysis"] = std::move(analysis);
    doc["analyzedAt"] = doc_or_null(image->analyzed_at);
    doc["capturedAt"] = doc_or_null(image->captured_at);
    doc["catalog"] = doc_or_null(image->catalog);
    doc["catalogKind"] = image->catalog_kind.value_or("lightroom");
    doc["detections"] = std::move(dets);
    doc["externalRefs"] = std::move(refs);
    doc["frame"] = frame_of(*image);
    doc["installId"] = install_id;
    doc["location"] = location_of(*image);
    doc["path"] = doc_or_null(image->path);
    doc["photoId"] = image->lr_id;
    nlohmann::json render_sigs = nlohmann::json::object();
    for (auto& [kind, sig] : sigs)
        render_sigs[kind] = std::move(sig);
    doc["renderSigs"] = std::move(render_sigs);
    doc["rev"] = image->rev;
    return doc;
}

Result<Response> photo(ServerState& state, const Request& request) {
    const std::string lr_id(request.param("id").value_or(""));
    std::optional<nlohmann::json> doc;
    try {
        doc = photo_doc(state, lr_id, install_id_of(state), name_cascade(state));
    } catch (const std::exception&) {
        // An internal fault while building answers as a photo that cannot be read.
        doc.reset();
    }
    if (!doc) return api_error(404, "photo_not_found", "no photo with this id");
    return Response::json(200, doc->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace server
