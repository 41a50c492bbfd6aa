// The members of a stack and the helpers of the stack vote: mean embedding, confidence across
// views and the first stored label.
#include "core/stack_species/stack_species.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <unordered_map>

namespace stack_species {

// Reads the detections of a stack and does the arithmetic and JSON reading that a vote over them
// needs. member_dets runs two queries, one for the detections and one for the embeddings kept
// under the current model tag, and joins them by detection id; a detection with no readable
// embedding still comes back, with that field empty. The other functions touch no database and
// work on vectors and candidate texts passed in. Candidate JSON is parsed without exceptions, and
// text that is malformed or not a list counts as having no candidates.
Result<std::vector<MemberDet>> member_dets(db::Connection& conn,
                                           std::span<const std::int64_t> image_ids) {
    std::vector<MemberDet> out;
    if (image_ids.empty()) return out;
    auto rows = conn.query(
        "SELECT id, image_id, COALESCE(candidates, '[]'), COALESCE(manual, FALSE), "
        "COALESCE(bbox_x, 0), COALESCE(bbox_y, 0), COALESCE(bbox_w, 0), COALESCE(bbox_h, 0) "
        "FROM detections WHERE image_id IN (" +
        id_list(image_ids) + ") ORDER BY image_id, id");
    if (!rows) return std::unexpected(rows.error());
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_int64(r, 0), image = rows->get_int64(r, 1);
        auto candidates = rows->get_text(r, 2);
        auto manual = rows->get_bool(r, 3);
        auto x = rows->get_double(r, 4), y = rows->get_double(r, 5);
        auto w = rows->get_double(r, 6), h = rows->get_double(r, 7);
        // COALESCE has already turned NULL candidates, flags and box values into defaults, so a
        // detection stored without a box arrives as 0, 0, 0, 0 instead of being dropped here.
        if (!id || !image || !candidates || !manual || !x || !y || !w || !h) continue;
        const auto fx = static_cast<float>(*x), fy = static_cast<float>(*y);
        // The table holds corner plus size while Box holds two corners: x 10, y 20, w 30, h 40
        // becomes 10, 20, 40, 60.
        out.push_back(MemberDet{*id, *image, std::move(*candidates), *manual,
                                Box{fx, fy, fx + static_cast<float>(*w), fy + static_cast<float>(*h)},
                                std::nullopt});
    }
    if (out.empty()) return out;

    std::vector<std::int64_t> ids;
    ids.reserve(out.size());
    for (const auto& m : out) ids.push_back(m.id);
    auto blobs = conn.execute("SELECT detection_id, embedding FROM detection_embeddings WHERE "
                              "detection_id IN (" + id_list(ids) + ") AND model = ?",
                              {std::string(EMBEDDING_MODEL)});
    if (!blobs) return std::unexpected(blobs.error());
    std::unordered_map<std::int64_t, std::vector<float>> by_id;
    for (std::size_t r = 0; r < blobs->row_count(); ++r) {
        auto id = blobs->get_int64(r, 0);
        auto blob = blobs->get_blob(r, 1);
        if (!id || !blob) continue;
        // A blob that cannot be decoded is treated like an absent row; plan_tracks then leaves
        // that detection out of its tracks.
        if (auto values = decode_embedding(blob->bytes)) by_id[*id] = std::move(*values);
    }
    for (auto& m : out)
        if (auto it = by_id.find(m.id); it != by_id.end()) m.embedding = it->second;
    return out;
}

// Dividing by the number of vectors is not needed, because scaling to length 1 cancels it: (1, 0)
// and (0, 1) sum to (1, 1), whose length 1.414 gives (0.707, 0.707). Longer inputs pull the result
// further towards themselves.
std::optional<std::vector<float>> mean_embedding(std::span<const std::span<const float>> vectors) {
    if (vectors.empty() || vectors.front().empty()) return std::nullopt;
    std::vector<float> sum(vectors.front().size(), 0.0f);
    for (const auto& v : vectors) {
        if (v.size() != sum.size()) return std::nullopt;
        for (std::size_t i = 0; i < v.size(); ++i) sum[i] += v[i];
    }
    float squares = 0;
    for (float s : sum) squares += s * s;
    const float length = std::sqrt(squares);
    // Opposite vectors can cancel to length 0, and a NaN or an overflowing square makes the length
    // non-finite; dividing by either would spread unusable values into the result.
    if (length == 0 || !std::isfinite(length)) return std::nullopt;
    for (float& s : sum) s /= length;
    return sum;
}

// A view that does not list the species adds 0 but still counts in the divisor: 0.9, 0.6 and one
// view without it give 1.5 / 3 = 0.5. With no views the confidences stay as they were.
void confidence_from_views(std::vector<bioclip::SpeciesResult>& results,
                           std::span<const std::string> views) {
    if (views.empty()) return;
    std::vector<nlohmann::json> parsed;
    parsed.reserve(views.size());
    for (const auto& view : views) {
        auto doc = nlohmann::json::parse(view, nullptr, false);
        // An unreadable view becomes an empty list and is not skipped, so the divisor remains the
        // number of views.
        parsed.push_back(doc.is_discarded() || !doc.is_array() ? nlohmann::json::array() : std::move(doc));
    }
    for (auto& result : results) {
        double sum = 0;
        for (const auto& view : parsed) {
            for (const auto& entry : view) {
                if (!entry.is_object()) continue;
                bool same = false;
                const auto id = entry.find("catalogId");
                // A negative id would wrap to a huge value when read as unsigned, so such an entry
                // is compared by label instead. An entry with a usable id is matched by id alone,
                // even if its label differs.
                if (id != entry.end() && id->is_number_integer() &&
                    (id->is_number_unsigned() || id->get<std::int64_t>() >= 0)) {
                    same = id->get<std::uint64_t>() == result.catalog_id;
                } else {
                    const auto label = entry.find("label");
                    same = label != entry.end() && label->is_string() &&
                           label->get_ref<const std::string&>() == result.label;
                }
                if (!same) continue;
                const auto conf = entry.find("confidence");
                if (conf != entry.end() && conf->is_number()) sum += conf->get<double>();
                // Only the first matching entry of a view counts, so a species listed twice cannot
                // add its confidence twice.
                break;
            }
        }
        result.confidence = static_cast<float>(sum / static_cast<double>(parsed.size()));
    }
}

// Only the first entry is looked at; if it has no text label the result is empty, even when a
// later entry has one.
std::optional<std::string> top_label(std::string_view candidates_json) {
    const auto doc = nlohmann::json::parse(candidates_json, nullptr, false);
    if (doc.is_discarded() || !doc.is_array() || doc.empty()) return std::nullopt;
    const auto& first = doc.front();
    if (!first.is_object()) return std::nullopt;
    const auto label = first.find("label");
    if (label == first.end() || !label->is_string()) return std::nullopt;
    return label->get<std::string>();
}

} // namespace stack_species
