// The member detections of a collection: one statement over the members joined to their photos
// and detections, rejected ones included.
#include "core/collections/member_detections.hpp"

#include <algorithm>

namespace collections {

// Runs one joined select and turns each row, by column position, into a record that owns its
// texts; the score function then hands the state, rating, edit flag and aesthetics of such a
// record to quality_rank.
QualityKey collection_score(const DetRow& row) {
    return quality_rank(row.state, row.rating, row.edited, row.aesthetics);
}

Result<std::vector<DetRow>> member_detections(db::Connection& conn,
                                              const std::string& collection_id) {
    auto rows = conn.execute(MEMBER_DETECTIONS_SQL, {collection_id});
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<DetRow> out;
    out.reserve(rows->row_count());
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto lr_id = rows->get_text(r, 0);
        auto state = rows->get_text(r, 2);
        auto candidates = rows->get_text(r, 4);
        // These three fill plain strings that have no unset form, so a NULL in one of them drops
        // the row while the rest of the list still comes back.
        if (!lr_id || !state || !candidates) continue;
        DetRow row;
        row.lr_id = std::move(*lr_id);
        row.country_code = rows->get_text(r, 1);
        row.state = std::move(*state);
        row.validated = rows->get_text(r, 3);
        row.candidates = std::move(*candidates);
        // A NULL rating stays unset, which keeps it apart from a stored 0.
        if (auto rating = rows->get_int64(r, 5)) row.rating = static_cast<std::int32_t>(*rating);
        row.edited = rows->get_bool(r, 6);
        row.aesthetics = static_cast<float>(rows->get_double(r, 7).value_or(0.0));
        // NULL reads as 0 and a negative version is raised to 0: -3 gives 0, 7 stays 7.
        row.thumb_version = std::max<std::int64_t>(rows->get_int64(r, 8).value_or(0), 0);
        out.push_back(std::move(row));
    }
    return out;
}

} // namespace collections
