// Camera metadata and IPTC places taken from a catalog.
#include "desktop/lightroom/lrcat_facts.hpp"

#include "core/collections/placeholder_place.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/common/text.hpp"

#include <algorithm>

namespace server {

// Converts catalog photo records into the metadata the analysis uses, and catalog place texts into
// the label and country code of a stored photo. The batch conversion runs the single one per
// photo, then adds the colour label. The place functions are pure rules on text; apply_iptc_place
// evaluates them and writes the results in one UPDATE on the caller's connection.
image_source::PhotoMeta lrcat_direct_meta(const lrcat::LrcatPhoto& photo,
                                          std::optional<std::string> make) {
    image_source::PhotoMeta meta;
    meta.focal_mm = photo.focal_mm;
    meta.captured_at = photo.capture_time.optional();
    meta.camera_make = std::move(make);
    meta.camera_model = photo.camera_model.optional();
    meta.lens = photo.lens.optional();
    meta.iso = photo.iso.optional();
    meta.aperture = photo.aperture.optional();
    meta.shutter_speed = photo.shutter.optional();
    meta.lat = photo.latitude;
    meta.lon = photo.longitude;
    return meta;
}

std::unordered_map<std::string, image_source::PhotoMeta>
lrcat_photo_metas(std::span<const lrcat::LrcatPhoto> photos,
                  const std::unordered_map<std::int64_t, std::string>& makes) {
    std::unordered_map<std::string, image_source::PhotoMeta> out;
    for (const auto& photo : photos) {
        // Two different keys are in play: makes are looked up by id_local, while the result is
        // stored under id_global. A photo without an entry simply gets no make.
        auto it = makes.find(photo.id_local);
        auto meta = lrcat_direct_meta(
            photo, it == makes.end() ? std::nullopt : std::optional<std::string>(it->second));
        meta.color_label = photo.color_label.optional();
        out.insert_or_assign(photo.id_global, std::move(meta));
    }
    return out;
}

std::optional<std::string_view> iptc_place_label(std::optional<std::string_view> location,
                                                 std::optional<std::string_view> city,
                                                 std::optional<std::string_view> state,
                                                 bool has_position) {
    // The order is the priority, and a photo with a position never takes the state. With a blank
    // location, city "Lyon" and a state, the label is "Lyon"; without the city, the state is used
    // only when has_position is false.
    for (auto candidate : {location, city, has_position ? std::nullopt : state}) {
        if (!candidate) continue;
        const auto trimmed = common::trim_unicode(*candidate);
        if (trimmed.empty() || collections::is_placeholder_place(trimmed)) continue;
        // The label points into the caller's text, so that text must outlive it.
        return trimmed;
    }
    return std::nullopt;
}

std::optional<std::string> iptc_country_code(std::optional<std::string_view> iso_country_code) {
    if (!iso_country_code) return std::nullopt;
    std::string code(*iso_country_code);
    // The unsigned char parameter keeps std::toupper from receiving a negative value, which is
    // undefined. "fr" becomes "FR", and an empty code stays an empty string rather than turning
    // into nothing.
    std::transform(code.begin(), code.end(), code.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return code;
}

Result<void> apply_iptc_place(db::Connection& conn, std::string_view lr_id,
                              std::optional<std::string_view> location,
                              std::optional<std::string_view> city,
                              std::optional<std::string_view> state,
                              std::optional<std::string_view> iso_country_code) {
    // One statement: the label depends on whether the row has a position, so both forms are
    // bound; a place set by hand is left whole, and a country code only fills an empty one.
    const std::optional<std::string_view> placed = iptc_place_label(location, city, state, true);
    const std::optional<std::string_view> unplaced = iptc_place_label(location, city, state, false);
    const std::optional<std::string> code = iptc_country_code(iso_country_code);
    // The parameters follow the order of the placeholders. A NULL label clears the location,
    // whereas a NULL code leaves the stored country_code alone through COALESCE. A NULL
    // location_manual counts as not placed by hand.
    auto updated = conn.execute_kept(
        "UPDATE images SET location = CASE WHEN lat IS NOT NULL AND lon IS NOT NULL THEN "
        "CAST(? AS VARCHAR) ELSE CAST(? AS VARCHAR) END, country_code = CASE WHEN country_code "
        "IS NULL OR country_code = '' THEN COALESCE(CAST(? AS VARCHAR), country_code) ELSE "
        "country_code END WHERE lr_id = ? AND NOT COALESCE(location_manual, FALSE)",
        {placed, unplaced, code, lr_id});
    if (!updated) return std::unexpected(updated.error());
    // An id that matches no row, or a photo placed by hand, changes nothing and still counts as
    // success.
    return {};
}

} // namespace server
