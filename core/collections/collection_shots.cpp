// Collection shots: the first eighteen columns of the browse row over the members, grouped by
// photo exactly as the browser groups them, then ordered newest first.
#include "core/collections/collection_shots.hpp"

#include "core/collections/sql_fragments.hpp"

#include <algorithm>
#include <unordered_map>

namespace collections {
namespace {

// Builds the shots of one collection from a single joined statement, whose text is put together
// once and reused by each call. collection_shots gathers the readable rows by photo, picks a
// representative for each group, makes the group into one shot and sorts the shots at the end.
// shot_raw_from_row receives just the result and a row number, so the select list has to keep the
// columns it expects.
std::string collection_shots_sql() {
    std::string out = "SELECT i.lr_id, ";
    out += DISPLAY_LOCATION_SQL;
    out += " AS location, i.country, i.country_code, CAST(i.captured_at AS VARCHAR), d.state, "
           "COALESCE(NULLIF(TRIM(d.validated_form),''), d.validated_species), "
           "COALESCE(NULLIF(d.candidates_geo, '[]'), d.candidates, '[]'), d.focus_score, "
           "i.rating, i.color_label, i.camera_make, i.camera_model, i.lens, i.focal_mm, i.iso, "
           "i.aperture, i.shutter_speed FROM lr_collection_members m JOIN images i ON m.lr_id = "
           "i.lr_id JOIN detections d ON d.image_id = i.id WHERE m.collection_id = ? AND ";
    out += ANIMAL_DETECTION_SQL;
    return out;
}

} // namespace

const std::string COLLECTION_SHOTS_SQL = collection_shots_sql();

Result<std::vector<ShotRow>> collection_shots(db::Connection& conn,
                                              const std::string& collection_id) {
    auto rows = conn.execute(COLLECTION_SHOTS_SQL, {collection_id});
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<std::vector<ShotRaw>> photos;
    std::unordered_map<std::string, std::size_t> photo_of;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto raw = shot_raw_from_row(*rows, r);
        if (!raw) continue;
        // The size is taken before the new group is appended, so it is the index that group will
        // get: 0 for the first photo, 1 for the next new one. Indexes stay valid when the vector
        // grows.
        auto [at, fresh] = photo_of.try_emplace(raw->lr_id, photos.size());
        if (fresh) photos.emplace_back();
        photos[at->second].push_back(std::move(*raw));
    }
    std::vector<ShotRow> shots;
    shots.reserve(photos.size());
    for (auto& raws : photos) {
        // Chosen in its own statement because the next one moves the records away.
        const std::size_t representative = representative_of(raws);
        shots.push_back(shot_row_from_group(std::move(raws), representative));
    }
    auto key = [](const ShotRow& shot) {
        ShotSortKey out;
        out.lr_id = shot.lr_id;
        // The key only views the shot's text. It is rebuilt for each comparison because sorting
        // moves the shots, which can invalidate earlier views.
        if (shot.captured_at) out.captured_at = std::string_view(*shot.captured_at);
        return out;
    };
    std::sort(shots.begin(), shots.end(), [&](const ShotRow& a, const ShotRow& b) {
        return order_photos(BrowseOrder::Newest, key(a), key(b)) < 0;
    });
    return shots;
}

} // namespace collections
