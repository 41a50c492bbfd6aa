// Listing, scoring and storing the aesthetics and simple focus of a photo's boxes.
#include "desktop/ingest/aesthetics_store.hpp"

#include "core/db/rows_by_id.hpp"
#include "desktop/server/perf_metrics.hpp"

#include <fmt/format.h>

#include <chrono>

namespace server {

// Builds one of two fixed statements, runs it for the photo and turns the rows into boxes ready
// for scoring. Both variants bind only the lr_id, so each text can stay prepared across photos.
std::vector<AestheticsRow> aesthetics_rows(db::Connection& conn, std::string_view lr_id,
                                           bool null_only) {
    // One read kept prepared: each analysed photo runs it. No photo row reads no box.
    std::string sql = "SELECT id, bbox_x, bbox_y, bbox_w, bbox_h, COALESCE(rtdetr_confidence, 1.0) "
                      "FROM detections WHERE image_id = (SELECT id FROM images WHERE lr_id = ?)";
    // Outside `null_only` a stored 0 counts as not yet scored, so a box whose real score is 0 is
    // listed again on the next call.
    sql += null_only ? " AND aesthetics_score IS NULL"
                     : " AND (aesthetics_score IS NULL OR aesthetics_score = 0)";
    auto rows = conn.execute_kept(sql, {std::string(lr_id)});
    if (!rows) return {};
    std::vector<AestheticsRow> out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_int64(r, 0);
        auto x = rows->get_double(r, 1), y = rows->get_double(r, 2);
        auto w = rows->get_double(r, 3), h = rows->get_double(r, 4);
        auto conf = rows->get_double(r, 5);
        // A box with a NULL coordinate cannot be cut from the picture and is left out. A NULL
        // detector confidence does not drop it, because the query has already turned it into 1.0.
        if (!id || !x || !y || !w || !h || !conf) continue;
        out.push_back({*id,
                       {static_cast<float>(*x), static_cast<float>(*y), static_cast<float>(*w),
                        static_cast<float>(*h)},
                       static_cast<float>(*conf)});
    }
    return out;
}

// Turns the scores into id-keyed rows and hands them to one update.
Result<std::size_t>
write_aesthetics(db::Connection& conn,
                 std::span<const std::pair<std::int64_t, aesthetics::AestheticsScore>> scores,
                 bool null_only) {
    if (scores.empty()) return 0;
    // One statement for the photo's boxes, kept prepared: each analysed photo runs it.
    std::vector<db::ByIdRow> rows;
    rows.reserve(scores.size());
    // The values are matched to `columns` by position: score, sharpness, label. A change to one
    // list needs the same change in the other.
    for (const auto& [id, score] : scores)
        rows.push_back(db::ByIdRow{id,
                                   {static_cast<double>(score.score),
                                    static_cast<double>(score.sharpness), score.label}});
    const db::ByIdColumn columns[] = {
        {"aesthetics_score", "FLOAT"}, {"focus_score", "FLOAT"}, {"focus_label", "VARCHAR"}};
    // The extra condition is tested by the update itself, so with `null_only` a box scored between
    // listing and storing keeps that score and is missing from the returned count. Without it the
    // ids alone decide.
    const db::RowsById target{"detections", "id", null_only ? "aesthetics_score IS NULL" : ""};
    auto done = db::update_rows_by_id(conn, target, columns, {}, rows);
    if (!done) return std::unexpected(done.error());
    return static_cast<std::size_t>(*done);
}

// Runs the listing, the scoring and the update in turn, passing the same `null_only` to both ends
// so that the update accepts the boxes the listing chose. A photo with nothing to score returns
// before the clock starts.
std::size_t store_aesthetics_for_image(db::Connection& conn, std::string_view lr_id,
                                       std::span<const std::uint8_t> pixels, std::uint32_t width,
                                       std::uint32_t height, bool null_only) {
    const auto rows = aesthetics_rows(conn, lr_id, null_only);
    if (rows.empty()) return 0;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::pair<std::int64_t, aesthetics::AestheticsScore>> scores;
    scores.reserve(rows.size());
    for (const auto& row : rows)
        scores.emplace_back(row.id,
                            aesthetics::score_detection(pixels, width, height, row.box, row.confidence));
    // Taken before the update, so the logged time covers scoring alone and not the database write.
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // A database error becomes 0 here, which also keeps the timing line out of the log.
    const std::size_t n = write_aesthetics(conn, scores, null_only).value_or(0);
    if (n != 0) perf_log(fmt::format("stage=focus_simple ms={:.1f} lr_id={}", ms, lr_id));
    return n;
}

} // namespace server
