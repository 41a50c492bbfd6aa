// Writing the fields of a re-sent, unchanged Lightroom photo onto its stored row.
#pragma once

#include "desktop/ingest/persist_identify.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace db {
class Connection;
} // namespace db

namespace server {

/// Place, rating, colour label, edit flag, capture time, camera facts and preview digest of the
/// photo `lr_id`. A photo placed by hand keeps its place; a photo not stored is left alone; a
/// failing statement is skipped and the rest still run. The caller holds the writer lock.
void refresh_image_metadata(db::Connection& conn, std::string_view lr_id, std::optional<float> lat,
                            std::optional<float> lon, std::optional<std::string_view> country,
                            std::optional<std::string_view> country_code,
                            std::optional<std::int32_t> rating,
                            std::optional<std::string_view> color_label,
                            std::optional<bool> edited,
                            std::optional<std::string_view> captured_at, const Gear& gear,
                            std::optional<std::string_view> preview_digest);

} // namespace server
