// Camera metadata and IPTC places taken from a catalog.
#include "desktop/lightroom/lrcat_facts.hpp"

#include "core/collections/placeholder_place.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/xmp/text_util.hpp"

#include <algorithm>

namespace server {

image_source::PhotoMeta lrcat_direct_meta(const lrcat::LrcatPhoto& photo,
                                          std::optional<std::string> make) {
    image_source::PhotoMeta meta;
    meta.focal_mm = photo.focal_mm;
    meta.captured_at = photo.capture_time;
    meta.camera_make = std::move(make);
    meta.camera_model = photo.camera_model;
    meta.lens = photo.lens;
    meta.iso = photo.iso;
    meta.aperture = photo.aperture;
    meta.shutter_speed = photo.shutter;
    meta.lat = photo.latitude;
    meta.lon = photo.longitude;
    return meta;
}

std::unordered_map<std::string, image_source::PhotoMeta>
lrcat_photo_metas(std::span<const lrcat::LrcatPhoto> photos,
                  const std::unordered_map<std::int64_t, std::string>& makes) {
    std::unordered_map<std::string, image_source::PhotoMeta> out;
    for (const auto& photo : photos) {
        auto it = makes.find(photo.id_local);
        auto meta = lrcat_direct_meta(
            photo, it == makes.end() ? std::nullopt : std::optional<std::string>(it->second));
        meta.color_label = photo.color_label;
        out.insert_or_assign(photo.id_global, std::move(meta));
    }
    return out;
}

std::optional<std::string_view> iptc_place_label(std::optional<std::string_view> location,
                                                 std::optional<std::string_view> city,
                                                 std::optional<std::string_view> state,
                                                 bool has_position) {
    for (auto candidate : {location, city, has_position ? std::nullopt : state}) {
        if (!candidate) continue;
        const auto trimmed = xmp::trim_ws(*candidate);
        if (trimmed.empty() || collections::is_placeholder_place(trimmed)) continue;
        return trimmed;
    }
    return std::nullopt;
}

Result<void> apply_iptc_place(db::Connection& conn, std::string_view lr_id,
                              std::optional<std::string_view> location,
                              std::optional<std::string_view> city,
                              std::optional<std::string_view> state,
                              std::optional<std::string_view> iso_country_code) {
    auto facts = conn.execute("SELECT COALESCE(location_manual, FALSE), lat IS NOT NULL AND lon "
                              "IS NOT NULL FROM images WHERE lr_id = ?",
                              {lr_id});
    if (!facts) return std::unexpected(facts.error());
    bool has_position = false;
    if (facts->row_count() > 0) {
        if (facts->get_bool(0, 0).value_or(false)) return {};
        has_position = facts->get_bool(0, 1).value_or(false);
    }
    const std::optional<std::string_view> label =
        iptc_place_label(location, city, state, has_position);
    auto updated =
        label ? conn.execute("UPDATE images SET location = ? WHERE lr_id = ?", {*label, lr_id})
              : conn.execute("UPDATE images SET location = NULL WHERE lr_id = ?", {lr_id});
    if (!updated) return std::unexpected(updated.error());
    if (iso_country_code) {
        std::string code(*iso_country_code);
        std::transform(code.begin(), code.end(), code.begin(),
                       [](unsigned char c) { return char(std::toupper(c)); });
        auto filled = conn.execute("UPDATE images SET country_code = ? WHERE lr_id = ? AND "
                                   "(country_code IS NULL OR country_code = '')",
                                   {code, lr_id});
        if (!filled) return std::unexpected(filled.error());
    }
    return {};
}

} // namespace server
