// The phone's extract test, its threshold and membership check, and the digest text.
#include "desktop/mobile/sync_extract.hpp"

#include "core/hash/sha256.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/v1/photo_doc.hpp"

namespace server {

// Decides which photos the phone may see through one SQL condition that is built once and shared.
// `in_extract` applies it to a single photo, with `threshold` supplying the value for its
// placeholder. The view returned here stays valid because the text is static.
std::string_view extract_sql() {
    // Rejected boxes never count, even when the visible test would keep them as decisions.
    static const std::string sql =
        "EXISTS (SELECT 1 FROM detections d WHERE d.image_id = i.id AND "
        "COALESCE(d.state, 'to_review') <> 'rejected' AND " +
        std::string(visible_detection_sql()) + ")";
    return sql;
}

float threshold(const ServerState& state) {
    const AppState* app = state.app();
    if (app == nullptr) return ServerSettings{}.rtdetr_min_confidence;
    return app->settings.with([](const ServerSettings& s) { return s.rtdetr_min_confidence; });
}

bool in_extract(const ServerState& state, std::string_view lr_id) {
    AppState* app = state.app();
    if (app == nullptr) return false;
    const float floor = threshold(state);
    const std::string sql =
        "SELECT count(*) FROM images i WHERE i.lr_id = ? AND " + std::string(extract_sql());
    auto reader = app->db.read_pool.lock();
    // The values follow the order of the placeholders: the photo id first, then the threshold
    // inside the extract condition. Moving that condition forward in the text would swap them.
    auto rows = reader.conn().execute(sql, {lr_id, static_cast<double>(floor)});
    if (!rows || rows->row_count() == 0) return false;
    return rows->get_int64(0, 0).value_or(0) > 0;
}

std::string hex16(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    const auto digest = hash::sha256_digest(bytes);
    std::string out;
    out.reserve(16);
    for (std::size_t i = 0; i < 8; ++i) {
        // High half first, so the byte 0xa3 becomes "a3" and eight bytes give sixteen digits.
        out.push_back(digits[digest[i] >> 4]);
        out.push_back(digits[digest[i] & 0xf]);
    }
    return out;
}

Result<db::QueryResult> run_read(db::Connection& conn, std::string_view read, std::string_view sql,
                                 const std::vector<db::Param>& params) {
    // The statement names a table that does not exist, so the caller gets a genuine database error
    // rather than a made-up one.
    if (failing_read_for_tests && failing_read_for_tests(read))
        return conn.execute("SELECT * FROM table_made_to_fail_for_tests");
    return conn.execute(sql, params);
}

} // namespace server
