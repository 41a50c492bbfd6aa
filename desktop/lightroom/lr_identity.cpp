// Lightroom membership of kinds, photos and detections, and photo ids from several sources.
#include "desktop/lightroom/lr_identity.hpp"

#include "core/db/duckdb_connection.hpp"
#include "core/common/text.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace server {

// Decides whether kinds, images and detections belong to Lightroom, and collects photo ids from
// the database or a request body. A detection is resolved to its image, the image to its catalog's
// kind, and the kind is tested against a list of exceptions. Kinds not on that list, even unknown
// or empty ones, count as Lightroom.
bool is_lightroom_kind(std::string_view kind) {
    static constexpr std::array<std::string_view, 6> others = {"apple",  "folder",  "havrel",
                                                               "google", "lrcloud", "independent"};
    return std::find(others.begin(), others.end(), kind) == others.end();
}

bool image_is_lightroom(db::Connection& conn, std::int64_t image_id) {
    // The left join keeps images whose catalog has no row, and COALESCE turns their missing kind
    // into 'lightroom'. An unknown image id gives no row and therefore false.
    auto rows = conn.execute("SELECT COALESCE(c.kind, 'lightroom') FROM images i LEFT JOIN "
                             "catalogs c ON c.name = i.catalog WHERE i.id = ?",
                             {image_id});
    if (!rows || rows->row_count() == 0) return false;
    auto kind = rows->get_text(0, 0);
    return kind && is_lightroom_kind(*kind);
}

bool detection_is_lightroom(db::Connection& conn, std::int64_t detection_id) {
    auto rows = conn.execute("SELECT image_id FROM detections WHERE id = ?", {detection_id});
    if (!rows || rows->row_count() == 0) return false;
    auto image = rows->get_int64(0, 0);
    return image && image_is_lightroom(conn, *image);
}

std::optional<std::string> detection_lr_id(const ServerState& state, std::int64_t detection_id) {
    AppState* app = state.app();
    if (!app) return std::nullopt;
    // Reads through the pool, while `known_lr_ids` below holds the writer connection during its
    // query.
    auto reader = app->db.read_pool.lock();
    auto rows = reader->execute(
        "SELECT i.lr_id FROM detections d JOIN images i ON d.image_id = i.id WHERE d.id = ?",
        {detection_id});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    return rows->get_text(0, 0);
}

std::unordered_set<std::string> known_lr_ids(const ServerState& state, std::string_view catalog) {
    std::unordered_set<std::string> out;
    AppState* app = state.app();
    if (!app) return out;
    auto writer = app->db.writer.lock();
    auto rows = writer->execute("SELECT lr_id FROM images WHERE catalog = ?", {catalog});
    if (!rows) return out;
    // Rows with a null id are left out. A failed query returns the same empty set as a catalog
    // without images.
    for (std::size_t i = 0; i < rows->row_count(); ++i)
        if (auto id = rows->get_text(i, 0)) out.insert(std::move(*id));
    return out;
}

std::vector<std::string> rerun_lr_ids(const nlohmann::json& body) {
    std::vector<std::string> out;
    if (!body.is_object()) return out;
    auto it = body.find("lr_ids");
    if (it == body.end() || !it->is_array()) return out;
    std::unordered_set<std::string> seen;
    for (const auto& item : *it) {
        if (!item.is_string()) continue;
        std::string id(common::trim_unicode(item.get_ref<const std::string&>()));
        // Ids are compared after trimming, so " a" and "a" count once; the first occurrence sets
        // the position in the result.
        if (id.empty() || !seen.insert(id).second) continue;
        out.push_back(std::move(id));
    }
    return out;
}

bool lr_batch_is_stale(std::uint64_t start, std::uint64_t progress, std::uint64_t activity,
                       std::uint64_t now) {
    if (start == 0) return false;
    // The latest of the three times counts. With start 1000, progress 1100 and activity 1050, the
    // batch is still fresh at 1280 (180 s) and stale at 1281.
    const std::uint64_t latest = std::max({start, progress, activity});
    // A clock behind the latest mark gives age 0; plain unsigned subtraction would wrap and report
    // a stale batch.
    return (now > latest ? now - latest : 0) > 180;
}

} // namespace server
