// One more classification attempt on each waiting box of a photo, or on chosen boxes.
#include "desktop/ingest/bioclip_attempts.hpp"

#include "core/collections/bioclip_gates.hpp"
#include "core/db/rows_by_id.hpp"

#include <string>

namespace server {

Result<void> bump_bioclip_attempts_for_image(db::Connection& conn, std::string_view lr_id) {
    // No detector floor and no cap here: every waiting box of the photo pays for the attempt.
    static const std::string sql =
        "UPDATE detections SET bioclip_attempts = COALESCE(bioclip_attempts, 0) + 1 "
        "WHERE image_id = (SELECT id FROM images WHERE lr_id = ?) "
        "AND COALESCE(manual, FALSE) = FALSE "
        "AND (candidates IS NULL OR candidates = '' OR candidates = '[]') AND " +
        collections::not_bioclip_gated("");
    auto done = conn.execute(sql, {lr_id});
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

Result<void> bump_bioclip_attempts_for_boxes(db::Connection& conn,
                                             std::span<const std::int64_t> ids) {
    if (ids.empty()) return {};
    // A box that got candidates meanwhile has nothing left to pay for.
    const db::RowsById unclassified{"detections", "id",
                                    "candidates IS NULL OR candidates IN ('', '[]')"};
    auto done = db::update_ids(conn, unclassified,
                               "bioclip_attempts = COALESCE(bioclip_attempts, 0) + 1", ids);
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

} // namespace server
