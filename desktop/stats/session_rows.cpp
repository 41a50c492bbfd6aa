// One statement over the sessions with correlated counts per session.
#include "desktop/stats/session_rows.hpp"

#include "core/db/duckdb_connection.hpp"
#include "desktop/stats/core_counts.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace server {

nlohmann::json session_rows(db::Connection& conn, const std::optional<std::string>& catalog,
                            float min_conf) {
    // The floor is bound twice (once per correlated count), never written into the text. A
    // photo filed in a session counts only while the session's source holds it: one moved to
    // another source since, with its boxes, is that source's now.
    const std::string sql = fmt::format(
        "SELECT s.id, COALESCE(s.catalog, ''), CAST(s.started_at AS VARCHAR), "
        "(SELECT COUNT(*) FROM detections d WHERE d.session_id = s.id AND {0} AND {1} AND {2}), "
        "(SELECT COUNT(DISTINCT d.image_id) FROM detections d WHERE d.session_id = s.id AND {0} "
        "AND {1} AND {2}), (SELECT COUNT(*) FROM images i WHERE i.session_id = s.id AND "
        "i.catalog = s.catalog) FROM sessions s{3} ORDER BY s.started_at DESC",
        CONFIDENCE_CLAUSE, IDENTIFIED_CLAUSE,
        "NOT EXISTS (SELECT 1 FROM images o WHERE o.id = d.image_id AND o.catalog IS DISTINCT "
        "FROM s.catalog)",
        catalog ? " WHERE s.catalog = ?" : "");
    std::vector<db::Param> binds{static_cast<double>(min_conf), static_cast<double>(min_conf)};
    if (catalog) binds.emplace_back(*catalog);
    nlohmann::json out = nlohmann::json::array();
    auto rows = conn.execute(sql, binds);
    if (!rows) return out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        const auto id = rows->get_int64(r, 0);
        const auto session_catalog = rows->get_text(r, 1);
        const auto detections = rows->get_int64(r, 3);
        const auto photos = rows->get_int64(r, 4);
        const auto analyzed = rows->get_int64(r, 5);
        if (!id || !session_catalog || !detections || !photos || !analyzed) continue;
        const auto started = rows->get_text(r, 2);
        out.push_back({{"analyzed", *analyzed},
                       {"catalog", *session_catalog},
                       {"detections", *detections},
                       {"id", *id},
                       {"photos", *photos},
                       {"startedAt", started ? nlohmann::json(*started) : nlohmann::json()}});
    }
    return out;
}

} // namespace server
