// Detection rows as keyword lineages and plans read them.
#include "core/keywords/detection_facts.hpp"

#include "core/common/text.hpp"
#include "core/db/duckdb_connection.hpp"

namespace keywords {

namespace {

/// A plan row from four columns starting at `first`: candidates, validated species, state and
/// the written flag, as every statement below selects them.
PlanRow plan_row_at(const db::QueryResult& rows, std::size_t r, std::size_t first, std::int64_t id) {
    PlanRow row;
    row.id = id;
    row.candidates = rows.get_text(r, first).value_or("[]");
    row.validated_species = rows.get_text(r, first + 1);
    row.state = rows.get_text(r, first + 2);
    row.keywords_written = rows.get_bool(r, first + 3).value_or(false);
    return row;
}

/// The photo's rows a statement per field: the shape of the store when one statement cannot
/// read them all (a column missing), each field as its own statement would find it.
std::optional<PhotoRows> photo_rows_one_by_one(db::Connection& conn, std::int64_t detection_id) {
    auto prior =
        conn.execute("SELECT image_id, COALESCE(candidates, '[]'), validated_species, "
                     "state, COALESCE(keywords_written, FALSE) FROM detections WHERE id = ?",
                     {detection_id});
    if (!prior || prior->row_count() == 0) return std::nullopt;
    auto image_id = prior->get_int64(0, 0);
    auto state = prior->get_text(0, 3);
    if (!image_id || !state) return std::nullopt;
    PhotoRows photo;
    photo.image_id = *image_id;
    auto all =
        conn.execute("SELECT COALESCE(candidates, '[]'), validated_species, state, "
                     "COALESCE(keywords_written, FALSE), id FROM detections WHERE image_id = ?",
                     {*image_id});
    if (all) {
        for (std::size_t r = 0; r < all->row_count(); ++r) {
            if (auto id = all->get_int64(r, 4)) photo.rows.push_back(plan_row_at(*all, r, 0, *id));
        }
    }
    if (!photo.find(detection_id)) {
        // The photo's rows could not be listed: the detection stands alone.
        photo.rows.push_back(plan_row_at(*prior, 0, 1, detection_id));
    }
    for (auto& row : photo.rows)
        row.facts = read_detection_facts(conn, row.id, true);
    if (auto key = conn.execute("SELECT lr_id FROM images WHERE id = ?", {*image_id});
        key && key->row_count() > 0)
        photo.lr_id = key->get_text(0, 0);
    return photo;
}

} // namespace

DetectionFacts read_detection_facts(db::Connection& conn, std::int64_t detection_id,
                                    bool with_breed) {
    DetectionFacts facts;
    if (auto rows =
            conn.execute("SELECT validated_form FROM detections WHERE id = ?", {detection_id});
        rows && rows->row_count() > 0)
        facts.form = rows->get_text(0, 0);
    if (!with_breed) return facts;
    if (auto rows = conn.execute("SELECT breed FROM detections WHERE id = ?", {detection_id});
        rows && rows->row_count() > 0)
        facts.breed = rows->get_text(0, 0);
    if (auto rows =
            conn.execute("SELECT breed, breed_prob FROM detections WHERE id = ?", {detection_id});
        rows && rows->row_count() > 0) {
        facts.leaf_breed = rows->get_text(0, 0);
        facts.breed_prob = rows->get_double(0, 1);
    }
    return facts;
}

std::optional<std::string> nonblank_form(const DetectionFacts& facts) {
    if (!facts.form || common::trim_unicode(*facts.form).empty()) return std::nullopt;
    return facts.form;
}

const PlanRow* PhotoRows::find(std::int64_t detection_id) const {
    for (const auto& row : rows)
        if (row.id == detection_id) return &row;
    return nullptr;
}

std::optional<PhotoRows> read_photo_rows(db::Connection& conn, std::int64_t detection_id) {
    // Two lookups by key: one statement joining the detection to its photo's rows costs the
    // engine several times as much as both.
    auto photo_of = conn.execute_kept("SELECT image_id FROM detections WHERE id = ?", {detection_id});
    if (!photo_of) return photo_rows_one_by_one(conn, detection_id);
    if (photo_of->row_count() == 0) return std::nullopt;
    auto image_id = photo_of->get_int64(0, 0);
    if (!image_id) return std::nullopt;
    // The photo's rows (part 0) and its key (part 1).
    auto rows = conn.execute_kept(
        "SELECT 0, d.id, COALESCE(d.candidates, '[]'), d.validated_species, d.state, "
        "COALESCE(d.keywords_written, FALSE), d.validated_form, d.breed, d.breed_prob, NULL "
        "FROM detections d WHERE d.image_id = $1 "
        "UNION ALL SELECT 1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, lr_id FROM images WHERE id = $1",
        {*image_id});
    if (!rows) return photo_rows_one_by_one(conn, detection_id);
    PhotoRows photo;
    photo.image_id = *image_id;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        if (rows->get_int64(r, 0) == 1) {
            photo.lr_id = rows->get_text(r, 9);
            continue;
        }
        auto id = rows->get_int64(r, 1);
        if (!id) continue;
        PlanRow row = plan_row_at(*rows, r, 2, *id);
        row.facts.form = rows->get_text(r, 6);
        row.facts.breed = rows->get_text(r, 7);
        row.facts.leaf_breed = row.facts.breed;
        row.facts.breed_prob = rows->get_double(r, 8);
        photo.rows.push_back(std::move(row));
    }
    const PlanRow* own = photo.find(detection_id);
    if (!own || !own->state) return std::nullopt;
    return photo;
}

} // namespace keywords
