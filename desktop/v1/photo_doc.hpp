// The photo document of the partner API: one photo's place, frame, render signatures, outside
// references, analysis summary and the detections a client may see, built from the stored rows.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
class QueryResult;
} // namespace db

namespace server {

/// The photo's own columns, in the order of `IMAGE_ROW_COLUMNS`. 32-bit floats are held widened.
struct ImageRow {
    std::string lr_id;
    std::optional<std::string> catalog;
    std::optional<std::string> catalog_kind;
    std::int64_t rev = 0;
    std::optional<std::string> path;
    std::optional<std::string> captured_at;
    std::optional<std::string> analyzed_at;
    bool analyzed_at_stored = false; ///< the photo's own time, not its newest detection's
    std::optional<double> lat;
    std::optional<double> lon;
    bool location_manual = false;
    std::optional<std::int64_t> accuracy_m;
    std::optional<std::string> country;
    std::optional<std::string> country_code;
    std::optional<std::string> place;
    std::optional<std::string> frame_basis;
    std::optional<bool> frame_edited;
    std::optional<std::int64_t> frame_w;
    std::optional<std::int64_t> frame_h;
    std::optional<std::string> frame_geometry;
};

/// The select list `image_row` reads (images `i` joined to catalogs `c`); its analysis time is
/// the stored one only.
extern const std::string_view IMAGE_ROW_COLUMNS;

/// Row `row` of a result of `IMAGE_ROW_COLUMNS`. Fails with Errc::parse naming the column when a
/// cell is not of its type (or null where a value is required).
Result<ImageRow> image_row(const db::QueryResult& rows, std::size_t row);

/// The visible-detection condition over detections aliased `d`, with one "?" for the detection
/// threshold; callers append it to a WHERE clause. Never fails.
std::string_view visible_detection_sql();

/// Kind → signature of the photo's render signatures, ordered by kind; the last row of a kind
/// wins, unreadable rows are skipped, a failed statement gives the empty map.
std::map<std::string, std::string> render_sigs_of(db::Connection& conn, std::string_view lr_id);

/// The document of `lr_id`, built with `install_id` and the common-name cascade `cascade` (at
/// least one language; the caller reads it once per request). Blocking: takes read connections
/// and the taxonomy lock. Nothing when the photo has no row, its row cannot be read or the one
/// read of its row and detections fails; failed signature or reference reads give empty lists.
std::optional<nlohmann::json> photo_doc(const ServerState& state, std::string_view lr_id,
                                        const std::string& install_id,
                                        const std::vector<std::string>& cascade);

/// The documents of `ids` in order as JSON text (no spaces, keys sorted, invalid UTF-8
/// replaced), each written as soon as it is built (a repeated id repeats its document, an id
/// without a readable row gives nothing), read for the whole set in a few statements. Otherwise
/// as `photo_doc`.
std::vector<std::optional<std::string>> photo_doc_texts(const ServerState& state,
                                                        const std::vector<std::string>& ids,
                                                        const std::string& install_id,
                                                        const std::vector<std::string>& cascade);

/// GET "/v1/photos/{id}": 200 with the document, 404 "photo_not_found" when it has no readable
/// row, 500 "internal" when building it threw (the cause logged). Never fails.
Result<Response> photo(ServerState& state, const Request& request);

} // namespace server
