// GET /v1/photos/{id} -> 200 {"analysis":{...},"analyzedAt","capturedAt","catalog","catalogKind",
// "detections":[...],"externalRefs":[{"app","ref"}],"frame":{...},"installId","location":{...},
// "path","photoId","renderSigs":{kind: sig},"rev"} | 404 {"error":{"code":"photo_not_found",...}}
// | 500 {"error":{"code":"internal",...}}
#include "desktop/v1/photo_doc.hpp"

#include "core/analysis_block/analysis_block.hpp"
#include "core/collections/sql_fragments.hpp"
#include "core/db/duckdb_connection.hpp"
#include "desktop/keywords/name_choice.hpp"
#include "desktop/metadata/analysis_taxa.hpp"
#include "desktop/models/loaded_model.hpp"
#include "desktop/rt/own_thread.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/v1/api_error.hpp"
#include "desktop/v1/photo_listing.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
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
    std::size_t base = 0; ///< the first column of the row's part of a wider select list

    bool null(std::size_t col) const { return rows.is_null(row, base + col); }
    void fail(std::size_t col) {
        if (!bad) bad = rows.column_name(base + col);
    }
    std::optional<std::string> text(std::size_t col) {
        if (null(col)) return std::nullopt;
        auto v = rows.get_text(row, base + col);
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
        auto v = rows.get_int64(row, base + col);
        if (!v) fail(col);
        return v;
    }
    /// A 32-bit float column, widened.
    std::optional<double> real(std::size_t col) {
        if (null(col)) return std::nullopt;
        auto v = rows.get_double(row, base + col);
        if (!v) fail(col);
        if (!v) return std::nullopt;
        return static_cast<double>(static_cast<float>(*v));
    }
    std::optional<bool> boolean(std::size_t col) {
        if (null(col)) return std::nullopt;
        auto v = rows.get_bool(row, base + col);
        if (!v) fail(col);
        return v;
    }
};

Result<DetRow> det_row(const db::QueryResult& rows, std::size_t row, std::size_t base) {
    DocCells c{rows, row, std::nullopt, base};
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

/// Each element as {"commonName","confidence","label"} copied as given; a text that did not
/// parse as a JSON array gives the empty list.
nlohmann::json candidate_list(const nlohmann::json& parsed) {
    nlohmann::json out = nlohmann::json::array();
    if (!parsed.is_array()) return out;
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

// The page's ids as one bound text (a JSON array), read back as rows: the statements' texts stay
// the same for any page, so that each is prepared once per connection.
const std::string PAGE_IDS = "(SELECT unnest(from_json(?, '[\"VARCHAR\"]')))";

/// The stored rows of a set of photos, each list in its table's order, keyed by photo.
struct PageRows {
    std::map<std::string, ImageRow, std::less<>> images;
    std::map<std::int64_t, std::vector<DetRow>> detections; // by images.id
    std::map<std::string, std::int64_t, std::less<>> image_keys;
    std::map<std::string, std::map<std::string, std::string>, std::less<>> sigs;
    std::map<std::string, nlohmann::json, std::less<>> refs;
};

// The photos of `ids` beside every one of their detections, in one statement: the visible ones
// are kept, and the newest of all stands for a photo's analysis time when none is stored.
void read_photos(db::Connection& conn, const std::string& ids, float threshold, PageRows& out) {
    constexpr std::size_t DET = 20; // the detection's first column
    static const std::string sql =
        "SELECT " + std::string(IMAGE_ROW_COLUMNS) +
        ", i.id, d.id, COALESCE(d.bbox_x,0), COALESCE(d.bbox_y,0), COALESCE(d.bbox_w,0), "
        "COALESCE(d.bbox_h,0), COALESCE(d.state,'to_review'), d.validated_species, "
        "COALESCE(NULLIF(d.candidates_geo, '[]'), d.candidates, '[]'), "
        "(d.candidates_geo IS NOT NULL AND d.candidates_geo <> '[]'), d.rtdetr_confidence, "
        "d.focus_score, d.focus_label, d.aesthetics_score, COALESCE(d.manual, FALSE), "
        "strftime(d.created_at, '%Y-%m-%dT%H:%M:%S'), COALESCE(" +
        VISIBLE_SQL +
        ", FALSE) FROM images i LEFT JOIN catalogs c ON c.name = i.catalog LEFT JOIN detections "
        "d ON d.image_id = i.id WHERE i.lr_id IN " +
        PAGE_IDS + " ORDER BY i.id, d.id";
    auto rows = conn.execute_kept(sql, {static_cast<double>(threshold), ids});
    if (!rows) return;
    std::optional<std::int64_t> current; // the photo of the rows being read
    ImageRow* photo = nullptr;
    std::vector<DetRow>* visible = nullptr;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto key = rows->get_int64(r, DET - 1);
        if (!key) continue;
        if (*key != current) {
            current = *key;
            photo = nullptr;
            auto row = image_row(*rows, r);
            if (!row || out.images.contains(row->lr_id)) continue;
            out.image_keys[row->lr_id] = *key;
            visible = &out.detections[*key];
            photo = &out.images.emplace(row->lr_id, std::move(*row)).first->second;
        }
        if (!photo || rows->is_null(r, DET)) continue;
        // Times written to the second compare as the times do.
        auto created = rows->get_text(r, DET + 14);
        if (created && !rows->is_null(r, DET + 14) && !photo->analyzed_at_stored &&
            (!photo->analyzed_at || *created > *photo->analyzed_at))
            photo->analyzed_at = *created;
        if (rows->get_bool(r, DET + 15).value_or(false))
            if (auto det = det_row(*rows, r, DET)) visible->push_back(std::move(*det));
    }
}

// The render signatures (kind → sig, the last row of a kind wins) and outside references of
// the photos, in one statement, each in its table's order.
void read_sigs_and_refs(db::Connection& conn, const std::string& ids, PageRows& out) {
    static const std::string sql =
        "WITH page AS " + PAGE_IDS +
        " SELECT 0 AS part, lr_id, kind, sig, rowid AS pos FROM "
        "image_render_sigs WHERE lr_id IN (FROM page) UNION ALL SELECT 1, lr_id, app, ref, rowid "
        "FROM external_refs WHERE lr_id IN (FROM page) ORDER BY part, pos";
    auto rows = conn.execute_kept(sql, {ids});
    if (!rows) return;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto part = rows->get_int64(r, 0);
        auto lr_id = rows->get_text(r, 1);
        auto first = rows->get_text(r, 2);
        auto second = rows->get_text(r, 3);
        if (!part || !lr_id || !first || !second) continue;
        if (*part == 0) {
            out.sigs[*lr_id][*first] = std::move(*second);
        } else {
            auto& refs = out.refs.try_emplace(*lr_id, nlohmann::json::array()).first->second;
            refs.push_back({{"app", std::move(*first)}, {"ref", std::move(*second)}});
        }
    }
}

std::optional<std::string> identity_of(rt::Locked<std::optional<LoadedModel>>& slot) {
    return model_identity(slot.get());
}

} // namespace

const std::string_view IMAGE_ROW_COLUMNS =
    "i.lr_id, i.catalog, c.kind, COALESCE(i.rev, 0), i.lr_path, "
    "strftime(i.captured_at, '%Y-%m-%dT%H:%M:%S'), "
    "strftime(i.analyzed_at, '%Y-%m-%dT%H:%M:%S'), i.lat, i.lon, COALESCE(i.location_manual, "
    "FALSE), "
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
    out.analyzed_at_stored = out.analyzed_at.has_value();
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

namespace {

// One detection as the partner sees it, its taxa named in `languages`.
nlohmann::json detection_doc(const DetRow& d, const taxonomy::TaxonomyDb* tax,
                             const std::vector<std::string>& languages, db::Connection& conn) {
    // Parsed once for both the listed candidates and the best matches.
    const auto candidates = nlohmann::json::parse(d.candidates, nullptr, false);
    nlohmann::json taxa = nlohmann::json::array();
    bool validated = false;
    if ((d.state == "validated" || d.state == "overridden") && d.validated_species &&
        !d.validated_species->empty()) {
        validated = true;
        auto chosen = chosen_name_for_label_on(tax, *d.validated_species, languages.front(), conn);
        taxa.push_back(analysis_taxon(tax, *d.validated_species, chosen, std::nullopt, languages));
    } else {
        for (const auto& record : parsed_best_matches(tax, candidates, d.geo_ranked, languages))
            taxa.push_back(record);
    }
    nlohmann::json det = nlohmann::json::object();
    det["aesthetics"] =
        d.aesthetics && *d.aesthetics > 0 ? number_or_null(d.aesthetics) : nlohmann::json();
    det["area"] = {{"h", number_or_null(d.h)},
                   {"w", number_or_null(d.w)},
                   {"x", number_or_null(d.x)},
                   {"y", number_or_null(d.y)}};
    det["candidates"] = candidate_list(candidates);
    det["detectionConfidence"] = number_or_null(d.confidence);
    det["detectionId"] = "det:" + std::to_string(d.id);
    const bool no_label = !d.focus_label || d.focus_label->empty() || *d.focus_label == "unknown";
    det["focusLabel"] = no_label ? nlohmann::json() : nlohmann::json(*d.focus_label);
    det["focusScore"] = number_or_null(d.focus_score);
    det["manual"] = d.manual;
    det["state"] = d.state == "to_review" ? std::string("toReview") : d.state;
    det["status"] = validated ? "validated" : "bestMatch";
    det["taxa"] = std::move(taxa);
    return det;
}

// The analysis summary over the photo's visible detections.
nlohmann::json analysis_of(const ServerState& state, AppState& app,
                           const std::vector<DetRow>& detections) {
    std::optional<std::string> analysis_date;
    std::int64_t detection_count = 0, to_confirm = 0, confirmed = 0;
    for (const DetRow& d : detections) {
        if (d.created_at && (!analysis_date || *d.created_at > *analysis_date))
            analysis_date = d.created_at;
        if (d.state != "rejected") ++detection_count;
        if (d.state == "to_review") ++to_confirm;
        if (d.state == "validated" || d.state == "overridden") ++confirmed;
    }
    nlohmann::json analysis = nlohmann::json::object();
    analysis["analysisDate"] = doc_or_null(analysis_date);
    analysis["appVersion"] = state.options().version;
    analysis["confirmedCount"] = confirmed;
    analysis["detectionCount"] = detection_count;
    analysis["detectorModel"] = doc_or_null(identity_of(app.detector_model));
    analysis["schemaVersion"] = "1.0";
    analysis["speciesModel"] = doc_or_null(identity_of(app.encoder_model));
    analysis["toConfirmCount"] = to_confirm;
    return analysis;
}

// The photo's document from its rows; `dets` are its detections' documents.
nlohmann::json document_of(const ImageRow& image, nlohmann::json analysis, nlohmann::json dets,
                           nlohmann::json refs, const std::map<std::string, std::string>* sigs,
                           const std::string& install_id) {
    nlohmann::json doc = nlohmann::json::object();
    doc["analysis"] = std::move(analysis);
    doc["analyzedAt"] = doc_or_null(image.analyzed_at);
    doc["capturedAt"] = doc_or_null(image.captured_at);
    doc["catalog"] = doc_or_null(image.catalog);
    doc["catalogKind"] = image.catalog_kind.value_or("lightroom");
    doc["detections"] = std::move(dets);
    doc["externalRefs"] = std::move(refs);
    doc["frame"] = frame_of(image);
    doc["installId"] = install_id;
    doc["location"] = location_of(image);
    doc["path"] = doc_or_null(image.path);
    doc["photoId"] = image.lr_id;
    nlohmann::json render_sigs = nlohmann::json::object();
    if (sigs)
        for (const auto& [kind, sig] : *sigs)
            render_sigs[kind] = sig;
    doc["renderSigs"] = std::move(render_sigs);
    doc["rev"] = image.rev;
    return doc;
}

// The stored rows of the distinct photos of `ids`: two set-based statements, the signatures'
// and references' on a reader of their own while the photos are read (each statement reads its
// own snapshot either way).
PageRows read_page(AppState& app, const std::vector<std::string>& ids) {
    PageRows rows;
    std::vector<std::string> distinct = ids;
    std::ranges::sort(distinct);
    const auto repeats = std::ranges::unique(distinct);
    distinct.erase(repeats.begin(), repeats.end());
    if (distinct.empty()) return rows;
    const float threshold =
        app.settings.with([](const ServerSettings& s) { return s.rtdetr_min_confidence; });
    const std::string page =
        nlohmann::json(distinct).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    PageRows extras;
    auto extras_read = rt::on_own_thread([&app, &page, &extras] {
        auto reader = app.db.read_pool.lock();
        read_sigs_and_refs(reader.conn(), page, extras);
    });
    {
        // Let go before waiting: with every other reader busy, the extras wait for this one.
        auto reader = app.db.read_pool.lock();
        read_photos(reader.conn(), page, threshold, rows);
    }
    extras_read.get();
    if (rows.images.empty()) return rows;
    rows.sigs = std::move(extras.sigs);
    rows.refs = std::move(extras.refs);
    return rows;
}

} // namespace

namespace {

/// The documents of `ids` in order, each handed to `keep` as soon as it is built (a repeated id
/// repeats what `keep` made of its first document).
template <class T, class Keep>
std::vector<std::optional<T>> build_documents(const ServerState& state,
                                              const std::vector<std::string>& ids,
                                              const std::string& install_id,
                                              const std::vector<std::string>& cascade, Keep keep) {
    std::vector<std::optional<T>> out(ids.size());
    AppState* app = state.app();
    if (app == nullptr) return out;
    const PageRows rows = read_page(*app, ids);
    const std::vector<std::string> languages =
        cascade.empty() ? std::vector<std::string>{"en"} : cascade;
    static const std::vector<DetRow> none;
    std::map<std::string_view, std::size_t> built; // a repeated id is built once
    auto reader = app->db.read_pool.lock();
    std::lock_guard lock(app->taxonomy_mutex);
    const taxonomy::TaxonomyDb* tax = app->taxonomy ? &*app->taxonomy : nullptr;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto image = rows.images.find(ids[i]);
        if (image == rows.images.end()) continue;
        if (auto seen = built.find(ids[i]); seen != built.end()) {
            out[i] = out[seen->second];
            continue;
        }
        auto found = rows.detections.find(rows.image_keys.find(ids[i])->second);
        const std::vector<DetRow>& detections =
            found == rows.detections.end() ? none : found->second;
        nlohmann::json dets = nlohmann::json::array();
        for (const DetRow& d : detections)
            dets.push_back(detection_doc(d, tax, languages, reader.conn()));
        auto refs = rows.refs.find(ids[i]);
        auto sigs = rows.sigs.find(ids[i]);
        out[i] = keep(document_of(image->second, analysis_of(state, *app, detections),
                                  std::move(dets),
                                  refs == rows.refs.end() ? nlohmann::json::array() : refs->second,
                                  sigs == rows.sigs.end() ? nullptr : &sigs->second, install_id));
        built.emplace(ids[i], i);
    }
    return out;
}

} // namespace

std::vector<std::optional<std::string>> photo_doc_texts(const ServerState& state,
                                                        const std::vector<std::string>& ids,
                                                        const std::string& install_id,
                                                        const std::vector<std::string>& cascade) {
    // Written and let go one by one: a page's trees kept until the end cost as much again to
    // allocate and free as to build.
    return build_documents<std::string>(state, ids, install_id, cascade, [](nlohmann::json doc) {
        return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    });
}

std::optional<nlohmann::json> photo_doc(const ServerState& state, std::string_view lr_id,
                                        const std::string& install_id,
                                        const std::vector<std::string>& cascade) {
    return std::move(build_documents<nlohmann::json>(state, {std::string(lr_id)}, install_id,
                                                     cascade, [](nlohmann::json doc) { return doc; })
                         .front());
}

Result<Response> photo(ServerState& state, const Request& request) {
    const std::string lr_id(request.param("id").value_or(""));
    // A fault while building is not a missing photo: a partner would drop its copy.
    auto docs = photo_documents(state, {lr_id}, "partner photo");
    if (!docs)
        return api_error(500, "internal", "the photo document could not be built");
    if (!docs->front()) return api_error(404, "photo_not_found", "no photo with this id");
    return Response::json(200, std::move(*docs->front()));
}

} // namespace server
