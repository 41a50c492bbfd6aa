// Query reading and statement building of the detection list.
#include "desktop/detections/detection_query.hpp"

#include "core/collections/places_match.hpp"
#include "core/collections/sql_fragments.hpp"
#include "desktop/store_views/card_scope.hpp"
#include "desktop/store_views/scope_sql.hpp"

#include <cmath>

namespace server {
namespace {

// Used when the query names no limit, so every list statement carries a LIMIT clause and an OFFSET
// can always follow it.
constexpr std::int64_t DEFAULT_LIMIT = 5'000'000;

// The top candidate list: the geo-ranked one when stored, else the classifier's.
constexpr std::string_view CANDIDATES_SQL = "COALESCE(NULLIF(d.candidates_geo, '[]'), d.candidates)";

// The order matters: `tree_columns` emits one column per rank in this sequence, and
// `detection_tree_row` reads them back by position.
constexpr std::string_view RANKS[] = {"kingdom", "phylum", "class", "order",
                                      "family",  "genus",  "species"};

// Shared by `detection_statement` and `list_part_sql`, so the rows of a part have the same column
// layout as those of the whole list. Inserting a column in the middle shifts the position of each
// one after it.
std::string full_columns() {
    std::string out = "d.id, d.image_id, i.lr_id, i.lr_path, i.thumbnail_path, d.animal_class, "
                      "d.state, d.validated_species, d.bbox_x, d.bbox_y, d.bbox_w, d.bbox_h, "
                      "d.focus_score, d.focus_label, d.iucn_rarity_score, ";
    // A geo list stored as '[]' counts as not stored: NULLIF turns it into NULL, and COALESCE then
    // falls back to `d.candidates`.
    out += CANDIDATES_SQL;
    out += ", i.shot_type, i.country, CAST(d.created_at AS VARCHAR) AS created_at, ";
    out += collections::DISPLAY_LOCATION_SQL;
    out += " AS location, i.country_code, CAST(i.captured_at AS VARCHAR) AS captured_at, "
           "i.rating, i.color_label, COALESCE(d.manual, FALSE) AS manual, i.catalog, "
           "i.camera_make, i.camera_model, i.lens, i.focal_mm, i.iso, i.aperture, "
           "i.shutter_speed, d.rtdetr_confidence, COALESCE(i.thumb_version, 0), "
           "COALESCE(i.display_version, 0), COALESCE(d.aesthetics_score, 0.0), i.edited, "
           "i.rel_dir, i.session_id, COALESCE(i.location_manual, FALSE), "
           "COALESCE(d.insect_gated, FALSE), d.breed, d.breed_prob, d.focus_score_advanced, "
           "d.focus_label_advanced, COALESCE(d.blur_gated, FALSE), d.eye_info, i.lat, i.lon, "
           "d.validated_taxonomy, COALESCE(d.out_of_frame, FALSE), d.low_quality, "
           "COALESCE(d.low_quality_gated, FALSE), d.crop_long_px, d.validated_form, "
           "d.breed_alts, COALESCE(d.breed_manual, FALSE), d.validation_source, "
           "d.validation_device";
    return out;
}

// The layout is a contract with `detection_tree_row`: columns 0 to 13 are the fixed fields, 14 to
// 20 the seven ranks, and 21 to 24 the advanced focus label, validated taxonomy, aesthetics and
// location. Change both together.
std::string tree_columns() {
    std::string out = "i.lr_id, d.image_id, COALESCE(i.thumb_version, 0), d.state, "
                      "d.animal_class, d.validated_species, i.catalog, i.rating, i.color_label, "
                      "i.country, CAST(i.captured_at AS VARCHAR), d.iucn_rarity_score, i.rel_dir, "
                      "i.session_id, ";
    bool first = true;
    for (std::string_view rank : RANKS) {
        if (!first) out += ", ";
        first = false;
        // Reads one rank of the first candidate, such as '$[0].taxonomy.genus'. A missing list,
        // candidate or rank gives NULL and not an error.
        out += "json_extract_string(COALESCE(NULLIF(d.candidates_geo,'[]'), d.candidates),'$[0]."
               "taxonomy.";
        out += rank;
        out += "')";
    }
    out += ", d.focus_label_advanced, d.validated_taxonomy, d.aesthetics_score, ";
    out += collections::DISPLAY_LOCATION_SQL;
    out += " AS location";
    return out;
}

// The review queue: photo and detection fields, then the first candidate's fields read in SQL.
std::string queue_columns() {
    std::string out = "d.id, d.image_id, i.lr_id, i.lr_path, d.state, d.validated_species, "
                      "d.validated_taxonomy, d.animal_class, d.bbox_x, d.bbox_y, d.bbox_w, "
                      "d.bbox_h, d.rtdetr_confidence, COALESCE(d.manual, FALSE), "
                      "COALESCE(d.insect_gated, FALSE), COALESCE(d.blur_gated, FALSE), d.breed, "
                      "COALESCE(i.thumb_version, 0), COALESCE(i.display_version, 0), "
                      "i.shot_type, i.country, ";
    out += collections::DISPLAY_LOCATION_SQL;
    out += " AS location, i.country_code, CAST(i.captured_at AS VARCHAR), i.rating, "
           "i.color_label, i.catalog, COALESCE(i.location_manual, FALSE)";
    const std::string c = "COALESCE(NULLIF(d.candidates_geo,'[]'), d.candidates)";
    out += ", json_extract_string(" + c + ", '$[0].label')";
    out += ", json_extract_string(" + c + ", '$[0].commonName')";
    // TRY_CAST yields NULL for a confidence that is not a number, where a plain CAST would fail
    // the statement for the whole page. The catalog id below is read the same way.
    out += ", TRY_CAST(json_extract_string(" + c + ", '$[0].confidence') AS DOUBLE)";
    out += ", CAST(json_extract(" + c + ", '$[0].taxonomy') AS VARCHAR)";
    out += ", json_extract_string(" + c + ", '$[0].taxonomy.genus')";
    out += ", json_extract_string(" + c + ", '$[0].taxonomy.species')";
    out += ", TRY_CAST(json_extract_string(" + c + ", '$[0].catalogId') AS BIGINT)";
    return out;
}

// The triage view: the interned photo and detection fields and the whole candidate list.
std::string triage_columns() {
    std::string out = "d.id, d.image_id, i.lr_id, i.lr_path, d.animal_class, d.state, "
                      "d.validated_species, d.bbox_x, d.bbox_y, d.bbox_w, d.bbox_h, d.breed, "
                      "d.iucn_rarity_score, d.focus_label_advanced, COALESCE(i.thumb_version, 0), "
                      "i.country, ";
    out += collections::DISPLAY_LOCATION_SQL;
    out += " AS location, CAST(i.captured_at AS VARCHAR), i.rating, i.color_label, i.catalog, "
           "i.rel_dir, i.session_id, i.lens, i.camera_model, i.focal_mm, ";
    out += CANDIDATES_SQL;
    return out;
}

// An inner join: a detection whose photo row is missing appears in no list. The count and key
// statements use the same join, so they agree with the rows.
constexpr std::string_view JOINED = " FROM detections d JOIN images i ON d.image_id = i.id";
// The id breaks ties between equal creation times, which makes the order total. Paging and the key
// conditions below depend on that, and on NULL times sorting last.
constexpr std::string_view ORDER = " ORDER BY d.created_at DESC, d.id";

// The creation time of a key as a timestamp literal: an integer written into the text, so that
// the engine can skip the stored blocks it rules out.
std::string key_time(std::int64_t micros) {
    return "make_timestamp(" + std::to_string(micros) + ")";
}

// The rows after `key` in the list's order: older, or as old with a higher id; NULL times last.
std::string after_key_sql(const ListKey& key) {
    const std::string id = std::to_string(key.id);
    // Only rows without a time can follow a key without one, and among those the id alone decides.
    if (!key.created_us) return "(d.created_at IS NULL AND d.id > " + id + ")";
    const std::string at = key_time(*key.created_us);
    // For a key with time 100 and id 7 this keeps a row at 90, a row at 100 with id 8 and rows
    // without a time, but not the key's own row.
    return "(d.created_at < " + at + " OR d.created_at IS NULL OR (d.created_at = " + at +
           " AND d.id > " + id + "))";
}

// The rows up to `key` in the list's order, itself included.
std::string upto_key_sql(const ListKey& key) {
    const std::string id = std::to_string(key.id);
    // The exact complement of `after_key_sql`: for the same key each row meets one of the two
    // conditions and never both. Parts that share a boundary key therefore neither lose nor repeat
    // a row.
    if (!key.created_us) return "(d.created_at IS NOT NULL OR d.id <= " + id + ")";
    const std::string at = key_time(*key.created_us);
    return "(d.created_at > " + at + " OR (d.created_at = " + at + " AND d.id <= " + id + "))";
}

// The comparison is exact and case-sensitive, and an absent value equals none of the names, so it
// gives the full form.
DetectionForm form_of(const std::optional<std::string>& fields) {
    if (fields == "tree") return DetectionForm::tree;
    if (fields == "queue") return DetectionForm::queue;
    if (fields == "triage") return DetectionForm::triage;
    return DetectionForm::full;
}

} // namespace

Read<DetectionQuery> read_detection_query(const Request& request) {
    QueryFields q = QueryFields::parse(request.query);
    DetectionQuery out;
    out.state = q.text("state");
    out.species = q.text("species");
    out.shot_type = q.text("shot_type");
    out.focus_label = q.text("focus_label");
    out.focus_label_advanced = q.text("focus_label_advanced");
    out.ident_conf = q.float32("ident_conf");
    out.session_id = q.int64("session_id");
    out.catalog = q.text("catalog");
    // Negative values are refused for limit and offset. Both are later written into the SQL text
    // as integers and not bound.
    out.limit = q.int64_in("limit", 0, INT64_MAX);
    out.offset = q.int64_in("offset", 0, INT64_MAX);
    out.lr_id = q.text("lr_id");
    out.min_conf = q.float32("min_conf");
    out.fields = q.text("fields");
    out.compact = q.text("compact");
    out.identified = q.text("identified");
    out.from = q.text("from");
    out.to = q.text("to");
    out.places = q.text("places");
    // Problems with the fields surface here in one place, so `out` must not be used before this
    // check. `min_conf` is only carried along: `detection_where` takes its floor as `threshold`.
    if (auto done = q.finish(); !done) return std::unexpected(done.error());
    return out;
}

std::pair<std::string, std::vector<db::Param>> detection_where(const DetectionQuery& query,
                                                               float threshold) {
    CardScope scope = CardScope::from_parts(std::nullopt, query.from, query.to, query.places,
                                            std::nullopt, std::nullopt);
    // Two rules hold for what is added below. Each `?` needs its bind pushed at the same moment,
    // since binds match by position. A clause containing OR needs its own parentheses, since the
    // clauses are joined by a bare AND.
    std::vector<std::string> clauses;
    std::vector<db::Param> binds;
    clauses.emplace_back("1=1");
    // The floor is inclusive and spares detections without a confidence: with 0.5, a row at 0.4 is
    // dropped, while rows at 0.5 and NULL stay.
    clauses.emplace_back("(d.rtdetr_confidence IS NULL OR d.rtdetr_confidence >= ?)");
    binds.emplace_back(static_cast<double>(threshold));
    if (flag_on(query.identified))
        clauses.push_back("(" + std::string(collections::ANIMAL_DETECTION_SQL) +
                          " OR COALESCE(d.insect_gated, FALSE))");
    // Rejected detections are hidden unless a state or a single photo is asked for. COALESCE keeps
    // rows with no state, because NULL <> 'rejected' is not true and would drop them.
    if (!query.state && !query.lr_id) clauses.emplace_back("COALESCE(d.state, '') <> 'rejected'");
    if (query.state) {
        clauses.emplace_back("d.state = ?");
        binds.emplace_back(*query.state);
    }
    if (query.species) {
        // Matches anywhere in the name and with case: "lark" finds "Skylark" but not "Lark".
        clauses.emplace_back("d.validated_species LIKE ?");
        binds.emplace_back("%" + *query.species + "%");
    }
    if (query.shot_type) {
        clauses.emplace_back("i.shot_type = ?");
        binds.emplace_back(*query.shot_type);
    }
    if (query.focus_label) {
        clauses.emplace_back("d.focus_label = ?");
        binds.emplace_back(*query.focus_label);
    }
    if (query.focus_label_advanced) {
        clauses.emplace_back("d.focus_label_advanced = ?");
        binds.emplace_back(*query.focus_label_advanced);
    }
    // A value outside the range above 0 up to 1 switches the filter off and is not refused: 0, NaN
    // and 80 all leave the list unfiltered, while 0.8 applies.
    if (query.ident_conf && std::isfinite(*query.ident_conf) && *query.ident_conf > 0.0f &&
        *query.ident_conf <= 1.0f) {
        clauses.push_back(ident_conf_sql("d"));
        binds.emplace_back(static_cast<double>(*query.ident_conf));
    }
    if (query.session_id) {
        clauses.emplace_back("i.session_id = ?");
        binds.emplace_back(*query.session_id);
    }
    // An empty catalog means no filter, unlike the other text filters here, which apply whenever
    // they are present.
    if (query.catalog && !query.catalog->empty()) {
        clauses.emplace_back("i.catalog = ?");
        binds.emplace_back(*query.catalog);
    }
    if (query.lr_id) {
        clauses.emplace_back("i.lr_id = ?");
        binds.emplace_back(*query.lr_id);
    }
    if (scope.from) {
        // Both bounds compare whole days, so a photo taken at 23:50 on the `to` day is still
        // included. Photos without a capture time drop out as soon as either bound is set.
        clauses.emplace_back("CAST(i.captured_at AS DATE) >= CAST(? AS DATE)");
        binds.emplace_back(*scope.from);
    }
    if (scope.to) {
        clauses.emplace_back("CAST(i.captured_at AS DATE) <= CAST(? AS DATE)");
        binds.emplace_back(*scope.to);
    }
    if (!scope.places.empty()) {
        // The match text may come back empty even though places were given. Its binds are then
        // left out too, which keeps placeholders and binds in step.
        std::string places = collections::places_match_sql(scope.places);
        if (!places.empty()) {
            clauses.push_back(std::move(places));
            for (std::string& bind : collections::places_match_binds(scope.places))
                binds.emplace_back(std::move(bind));
        }
    }
    std::string where;
    for (const std::string& clause : clauses) {
        if (!where.empty()) where += " AND ";
        where += clause;
    }
    return {std::move(where), std::move(binds)};
}

DetectionStatement detection_statement(const DetectionQuery& query, float threshold) {
    // Built once, on the first call, and then reused: the column texts do not depend on the query.
    static const std::string FULL_COLUMNS = full_columns();
    static const std::string TREE_COLUMNS = tree_columns();
    static const std::string QUEUE_COLUMNS = queue_columns();
    static const std::string TRIAGE_COLUMNS = triage_columns();
    DetectionStatement out;
    out.form = form_of(query.fields);
    out.light = flag_on(query.compact);
    auto [where, binds] = detection_where(query, threshold);
    out.binds = std::move(binds);
    // Copied and not moved, because the count and list statements below still read `where`.
    out.where = where;
    out.limit = query.limit.value_or(DEFAULT_LIMIT);
    out.offset = query.offset.value_or(0);
    out.sql = "SELECT ";
    switch (out.form) {
    case DetectionForm::full: out.sql += FULL_COLUMNS; break;
    case DetectionForm::tree: out.sql += TREE_COLUMNS; break;
    case DetectionForm::queue: out.sql += QUEUE_COLUMNS; break;
    case DetectionForm::triage: out.sql += TRIAGE_COLUMNS; break;
    }
    const std::string page = " LIMIT " + std::to_string(query.limit.value_or(DEFAULT_LIMIT)) +
                             " OFFSET " + std::to_string(query.offset.value_or(0));
    // The cut of an unsorted selection keeps as many rows as that of the sorted one.
    out.count_sql = "SELECT count(*) FROM (SELECT d.id";
    out.count_sql += JOINED;
    // The page is cut inside the subquery, so the count is that of the page and not of all
    // matches: with 120 matching rows, LIMIT 50 OFFSET 100 counts 20.
    out.count_sql += " WHERE " + where + page + ")";
    if (query.limit) {
        // A page picks its ids first: the costly columns (JSON reads, the place label) are
        // then computed for the page's rows only, not for every row the filters keep.
        out.sql += " FROM (SELECT d.id AS page_id";
        out.sql += JOINED;
        out.sql += " WHERE " + where;
        out.sql += ORDER;
        out.sql += page + ") page JOIN detections d ON d.id = page.page_id"
                          " JOIN images i ON d.image_id = i.id";
        // The order is stated again because a join need not keep the order of its subquery. The
        // filters are not repeated, so each bind is still used exactly once.
        out.sql += ORDER;
        return out;
    }
    // With no limit asked for, nearly every kept row is wanted, so the columns are read in one
    // pass with the default limit.
    out.sql += JOINED;
    out.sql += " WHERE " + where;
    out.sql += ORDER;
    out.sql += page;
    return out;
}

// `positions` must hold at least one entry, since `IN ()` is not valid SQL. A repeated position
// gives one row and one past the end gives none, so the answer can be shorter than the request.
std::string list_keys_sql(const std::string& where, const std::vector<std::size_t>& positions) {
    std::string wanted;
    for (std::size_t p : positions)
        wanted += (wanted.empty() ? "" : ", ") + std::to_string(p);
    // `row_number` starts at 1, hence the subtraction. `epoch_us` yields the microseconds that
    // `key_time` turns back into a timestamp, and a NULL time stays NULL.
    std::string out = "SELECT epoch_us(created_at), id FROM (SELECT d.created_at, d.id, "
                      "row_number() OVER (ORDER BY d.created_at DESC, d.id) - 1 AS position";
    out += JOINED;
    out += " WHERE " + where + ") WHERE position IN (" + wanted + ") ORDER BY position";
    return out;
}

// `limit` and `offset` count within the part and not within the whole list. With `after` the key
// of position 499 and `upto` that of position 999, the part holds positions 500 to 999.
std::string list_part_sql(const std::string& where, const std::optional<ListKey>& after,
                          const std::optional<ListKey>& upto, std::int64_t limit,
                          std::int64_t offset) {
    static const std::string FULL_COLUMNS = full_columns();
    std::string out = "SELECT " + FULL_COLUMNS;
    out += JOINED;
    out += " WHERE " + where;
    // Appended to `where` without parentheses, which works because each of its clauses stands on
    // its own under AND.
    if (after) out += " AND " + after_key_sql(*after);
    if (upto) out += " AND " + upto_key_sql(*upto);
    out += ORDER;
    out += " LIMIT " + std::to_string(limit) + " OFFSET " + std::to_string(offset);
    return out;
}

} // namespace server
