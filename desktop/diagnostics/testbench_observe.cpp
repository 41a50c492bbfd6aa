// Test-bench observations read from the store: one statement for the photos of a source, one
// for their visible boxes.
#include "desktop/diagnostics/testbench_observe.hpp"

#include "core/db/duckdb_connection.hpp"
#include "desktop/v1/photo_doc.hpp"

#include <filesystem>
#include <unordered_map>

namespace server {
namespace {

// observe_source reads these columns by position, 0 to 12, so a change here must be matched there.
// An empty camera model falls back to the make. The subquery picks the latest skip: of two with
// the same at_secs and ids 4 and 7, it takes 7.
constexpr const char* PHOTOS_SQL =
    "SELECT i.id, i.lr_id, i.lr_path, i.rel_dir, COALESCE(i.thumb_version, 0), "
    "COALESCE(NULLIF(i.camera_model, ''), i.camera_make), i.lens, i.focal_length, "
    "i.shutter_speed, i.aperture, i.iso, strftime(i.captured_at, '%Y-%m-%dT%H:%M:%S'), "
    "(SELECT s.reason FROM analysis_skips s WHERE s.catalog = i.catalog AND s.lr_id = i.lr_id "
    "ORDER BY s.at_secs DESC, s.id DESC LIMIT 1) "
    "FROM images i WHERE i.catalog = ? ORDER BY i.lr_id";

// box_values reads these columns by position, so one inserted in the middle shifts the reads after
// it. The text ends in AND because observe_source appends the visibility condition and the
// ordering.
constexpr const char* BOX_COLUMNS =
    "SELECT d.image_id, d.bbox_x, d.bbox_y, d.bbox_w, d.bbox_h, d.animal_class, "
    "d.rtdetr_confidence, d.candidates, d.insect_gated, d.candidates_geo, "
    "d.focus_score_advanced, d.focus_label_advanced, d.focus_score, d.focus_label, d.blur_gated, "
    "d.focus_p_flou, d.focus_p_acceptable "
    "FROM detections d JOIN images i ON i.id = d.image_id WHERE i.catalog = ? AND ";

// A value that is not there adds no key, which keeps "not stored" distinct from an empty text. The
// number and boolean helpers do the same, so a stored 0 or false is kept.
void put_text(testbench::ValueMap& map, const char* key, const db::QueryResult& rows, std::size_t r,
              std::size_t c) {
    if (auto value = rows.get_text(r, c)) map[key] = *value;
}
void put_number(testbench::ValueMap& map, const char* key, const db::QueryResult& rows,
                std::size_t r, std::size_t c) {
    if (auto value = rows.get_double(r, c)) map[key] = *value;
}
void put_bool(testbench::ValueMap& map, const char* key, const db::QueryResult& rows, std::size_t r,
              std::size_t c) {
    if (auto value = rows.get_bool(r, c)) map[key] = *value;
}

/// The labels of a stored candidate list (JSON array of {"label", ...}); none when the text is
/// not such a list.
std::optional<nlohmann::json> candidate_labels(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // The false turns off exceptions: malformed text gives a discarded value, which is not an
    // array and so fails the next test.
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (!parsed.is_array()) return std::nullopt;
    nlohmann::json labels = nlohmann::json::array();
    // Entries without a text label are skipped: [{"label":"robin"},{"p":1}] gives ["robin"]. A
    // stored [] gives an empty list, not nothing.
    for (const auto& item : parsed)
        if (item.is_object() && item.contains("label") && item["label"].is_string())
            labels.push_back(item["label"]);
    return labels;
}

// A list of candidates gives the list of labels and, when not empty, the first as top species.
void put_candidates(testbench::ValueMap& box, const char* list_key, const char* top_key,
                    const std::optional<std::string>& text) {
    auto labels = candidate_labels(text);
    if (!labels) return;
    // The first label is copied before the list is moved into the box; in the other order it would
    // be read from a moved-from value.
    if (!labels->empty()) box[top_key] = labels->front();
    box[list_key] = std::move(*labels);
}

testbench::ValueMap box_values(const db::QueryResult& rows, std::size_t r) {
    testbench::ValueMap box;
    const auto x = rows.get_double(r, 1), y = rows.get_double(r, 2);
    const auto w = rows.get_double(r, 3), h = rows.get_double(r, 4);
    // The stored corner and size become a centre and size: x 0.25 with w 0.5 gives cx 0.5. If one
    // of the four is missing, no geometry is set at all.
    if (x && y && w && h) {
        box["cx"] = *x + *w / 2;
        box["cy"] = *y + *h / 2;
        box["w"] = *w;
        box["h"] = *h;
    }
    put_text(box, "class", rows, r, 5);
    put_number(box, "confidence", rows, r, 6);
    put_candidates(box, "candidates", "top1", rows.get_text(r, 7));
    put_bool(box, "insectGated", rows, r, 8);
    const auto geo = rows.get_text(r, 9);
    // Set when the column holds text, even if that text is not a candidate list; otherwise the key
    // is absent rather than false.
    if (geo) box["geoPrior"] = true;
    put_candidates(box, "candidatesGeo", "top1Geo", geo);
    // The names cross over here: the focus_score_advanced column becomes focusScore, while the
    // plain focus_score column becomes focusScoreLegacy. The labels follow the same pattern.
    put_number(box, "focusScore", rows, r, 10);
    put_text(box, "focusLabel", rows, r, 11);
    put_number(box, "focusScoreLegacy", rows, r, 12);
    put_text(box, "focusLabelLegacy", rows, r, 13);
    put_bool(box, "blurGated", rows, r, 14);
    put_number(box, "focusPBlur", rows, r, 15);
    put_number(box, "focusPSoft", rows, r, 16);
    return box;
}

} // namespace

std::string testbench_photo_key(std::optional<std::string_view> lr_path,
                                std::optional<std::string_view> rel_dir, std::string_view lr_id) {
    // A missing rel_dir falls back to the photo id, whereas an empty one means the top of the
    // source and still gives a name key.
    if (!lr_path || lr_path->empty() || !rel_dir) return std::string(lr_id);
    const std::string name = std::filesystem::path(*lr_path).filename().string();
    if (name.empty()) return std::string(lr_id);
    std::string_view dir = *rel_dir;
    // Slashes at both ends are dropped so that "/birds/2024/" and "birds/2024" lead to the same
    // key, such as "birds/2024/a.jpg". Inner slashes stay.
    while (!dir.empty() && dir.front() == '/')
        dir.remove_prefix(1);
    while (!dir.empty() && dir.back() == '/')
        dir.remove_suffix(1);
    return dir.empty() ? name : std::string(dir) + "/" + name;
}

Result<std::vector<testbench::ObservedPhoto>> observe_source(db::Connection& conn,
                                                             std::string_view source, float floor) {
    auto photos = conn.execute(PHOTOS_SQL, {source});
    if (!photos) return std::unexpected(photos.error());
    std::vector<testbench::ObservedPhoto> out;
    // Maps an image id to its position in out. A position survives the vector's growth, where a
    // pointer to an element would not.
    std::unordered_map<std::int64_t, std::size_t> by_image;
    for (std::size_t r = 0; r < photos->row_count(); ++r) {
        const auto image_id = photos->get_int64(r, 0);
        const auto lr_id = photos->get_text(r, 1);
        if (!image_id || !lr_id) continue;
        testbench::ObservedPhoto photo;
        photo.lr_id = *lr_id;
        photo.key = testbench_photo_key(photos->get_text(r, 2), photos->get_text(r, 3), *lr_id);
        photo.thumb_version = static_cast<std::uint64_t>(photos->get_int64(r, 4).value_or(0));
        put_text(photo.photo, "camera", *photos, r, 5);
        put_text(photo.photo, "lens", *photos, r, 6);
        put_text(photo.photo, "focalLength", *photos, r, 7);
        put_text(photo.photo, "shutterSpeed", *photos, r, 8);
        put_text(photo.photo, "aperture", *photos, r, 9);
        put_text(photo.photo, "iso", *photos, r, 10);
        put_text(photo.photo, "capturedAt", *photos, r, 11);
        put_text(photo.photo, "skip", *photos, r, 12);
        // Must run before the push_back, while the size still equals the position the photo is
        // about to get.
        by_image[*image_id] = out.size();
        out.push_back(std::move(photo));
    }
    // The parameters fill the placeholders in order, source first and then the floor. The fixed
    // ordering matters because boxes are addressed by position, and a later request must find them
    // in the same places.
    auto boxes = conn.execute(std::string(BOX_COLUMNS) + std::string(visible_detection_sql()) +
                                  " ORDER BY d.image_id, d.id",
                              {source, double(floor)});
    if (!boxes) return std::unexpected(boxes.error());
    for (std::size_t r = 0; r < boxes->row_count(); ++r) {
        const auto image_id = boxes->get_int64(r, 0);
        if (!image_id) continue;
        auto at = by_image.find(*image_id);
        // A box whose image gave no observation above, for instance for lack of an lr_id, is
        // dropped.
        if (at == by_image.end()) continue;
        out[at->second].boxes.push_back(box_values(*boxes, r));
    }
    // Runs after the boxes are distributed, and over all photos, so one without visible boxes gets
    // a count of 0 rather than no count.
    for (auto& photo : out)
        photo.photo["boxCount"] = static_cast<std::int64_t>(photo.boxes.size());
    return out;
}

} // namespace server
