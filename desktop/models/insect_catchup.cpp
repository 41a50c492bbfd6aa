// The insect catch-up and the counts of held-back and re-gated boxes.
#include "desktop/models/insect_catchup.hpp"

#include "core/db/duckdb_connection.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/models/regate.hpp"

#include <algorithm>
#include <string>

namespace server {
namespace {

/// The detector group of a box's first candidate, as one CASE over the lateral columns.
constexpr const char* kMisnamedInsectQuery =
    "SELECT d.id FROM detections d, "
    "LATERAL (SELECT lower(COALESCE(json_extract_string("
    "COALESCE(NULLIF(d.candidates_geo,'[]'), d.candidates),'$[0].taxonomy.class'),'')) AS cls, "
    "lower(COALESCE(json_extract_string("
    "COALESCE(NULLIF(d.candidates_geo,'[]'), d.candidates),'$[0].taxonomy.family'),'')) AS fam, "
    "lower(COALESCE(d.animal_class,'')) AS acls) t"
    " WHERE t.acls = 'insect' AND d.candidates IS NOT NULL AND d.candidates NOT IN ('', '[]', "
    "'null') AND COALESCE(d.manual, FALSE) = FALSE AND d.validated_species IS NULL AND "
    "COALESCE(d.state, '') NOT IN ('validated', 'overridden', 'rejected') AND "
    "(d.rtdetr_confidence IS NULL OR d.rtdetr_confidence >= ?) AND "
    "CASE WHEN fam='halacaridae' THEN 'aquatic' WHEN cls='aves' THEN 'bird' "
    "WHEN cls='mammalia' THEN 'mammal' "
    "WHEN cls IN ('reptilia','squamata','testudines','crocodylia','lepidosauria', "
    "'sauropsida','archelosauria','rhynchocephalia', "
    "'amphibia','anura','caudata','urodela','gymnophiona') THEN 'reptile' "
    "WHEN cls IN ('insecta','arachnida','myriapoda','chilopoda','diplopoda', "
    "'entognatha','collembola') THEN 'insect' "
    "WHEN cls <> '' THEN 'aquatic' WHEN acls='bird' THEN 'bird' WHEN acls='mammal' THEN 'mammal' "
    "WHEN acls IN ('reptiles','amphibian') THEN 'reptile' WHEN acls='insect' THEN 'insect' "
    "ELSE 'aquatic' END"
    " <> 'insect' ORDER BY d.id";

std::vector<std::int64_t> insect_gated_ids(db::Connection& conn) {
    std::vector<std::int64_t> ids;
    auto rows = conn.query("SELECT id FROM detections WHERE COALESCE(insect_gated, FALSE)");
    if (!rows) return ids;
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        if (auto id = rows->get_int64(r, 0)) ids.push_back(*id);
    return ids;
}

std::uint64_t catchup_count(Result<db::QueryResult> rows) {
    if (!rows || rows->row_count() == 0) return 0;
    return static_cast<std::uint64_t>(std::max<std::int64_t>(rows->get_int64(0, 0).value_or(0), 0));
}

} // namespace

std::optional<std::uint64_t> free_gated_and_track(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    auto guard = app->db.writer.lock();
    db::Connection& conn = guard.conn();
    const std::vector<std::int64_t> ids = insect_gated_ids(conn);
    auto released =
        conn.query("UPDATE detections SET insect_gated = FALSE WHERE COALESCE(insect_gated, FALSE)");
    std::optional<std::uint64_t> count;
    if (released) {
        count = static_cast<std::uint64_t>(std::max<std::int64_t>(released->rows_changed(), 0));
        // Boxes still held back are not followed: they were not sent anywhere.
        if (!ids.empty()) (void)track_regate(state, conn, ids, "insect");
    }
    (void)reidentify_misnamed_insects(state, conn);
    return count;
}

Result<std::vector<std::int64_t>> misnamed_insect_zones(db::Connection& conn, float floor) {
    auto rows = conn.execute(kMisnamedInsectQuery, {double(floor)});
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<std::int64_t> ids;
    ids.reserve(rows->row_count());
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        if (auto id = rows->get_int64(r, 0)) ids.push_back(*id);
    return ids;
}

std::uint64_t insect_regate_remaining(db::Connection& conn, std::span<const std::int64_t> tracked) {
    if (tracked.empty()) return 0;
    return catchup_count(conn.query("SELECT COUNT(*) FROM detections WHERE id IN (" +
                                    id_list(tracked) +
                                    ") AND (candidates IS NULL OR candidates = '' OR "
                                    "candidates = '[]')"));
}

std::uint64_t count_insect_gated(db::Connection& conn, float floor) {
    return catchup_count(conn.execute("SELECT COUNT(*) FROM detections WHERE "
                                      "COALESCE(insect_gated, FALSE) AND (rtdetr_confidence IS "
                                      "NULL OR rtdetr_confidence >= ?)",
                                      {double(floor)}));
}

} // namespace server
