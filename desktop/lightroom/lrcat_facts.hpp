// Catalog facts on the server side: camera metadata of a catalog photo for the analysis
// pipeline, and a catalog's IPTC place applied to a stored photo.
#pragma once

#include "core/common/result.hpp"
#include "core/image_source/metadata.hpp"
#include "core/lrcat/photos.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace db {
class Connection;
}

namespace server {

/// Camera metadata of a catalog photo (focal length, capture time text, model, lens, ISO,
/// aperture, shutter, position) with the given make; touches no file. Never fails.
image_source::PhotoMeta lrcat_direct_meta(const lrcat::LrcatPhoto& photo,
                                          std::optional<std::string> make);

/// The metadata of a batch of photos by id_global, with their makes (by id_local) and colour
/// labels; a later photo with the same id_global replaces an earlier one.
std::unordered_map<std::string, image_source::PhotoMeta>
lrcat_photo_metas(std::span<const lrcat::LrcatPhoto> photos,
                  const std::unordered_map<std::int64_t, std::string>& makes);

/// The label a catalog place gives a photo: the first of location, city and (for a photo
/// without position) state that is not blank or a placeholder once trimmed; a view into it.
std::optional<std::string_view> iptc_place_label(std::optional<std::string_view> location,
                                                 std::optional<std::string_view> city,
                                                 std::optional<std::string_view> state,
                                                 bool has_position);

/// An ISO country code as a photo's row stores it (upper case); nothing without one.
std::optional<std::string> iptc_country_code(std::optional<std::string_view> iso_country_code);

/// Applies a catalog place to the stored photo: a photo placed by hand is left alone;
/// otherwise the first usable of location, city and (for a photo without position) state
/// becomes its label, or the label is cleared; an ISO code fills an empty country code.
/// Runs on the writer connection, usually inside the caller's transaction; the first failing
/// statement's error is returned (DuckDB aborts the transaction there).
Result<void> apply_iptc_place(db::Connection& conn, std::string_view lr_id,
                              std::optional<std::string_view> location,
                              std::optional<std::string_view> city,
                              std::optional<std::string_view> state,
                              std::optional<std::string_view> iso_country_code);

} // namespace server
