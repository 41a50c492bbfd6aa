// The full rarity pass over the photos that have detections.
#include "desktop/stats/iucn_backfill.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/stats/iucn_store.hpp"
#include "desktop/stats/view_frame.hpp"

#include <vector>

namespace server {

Result<BackfillCounts> run_iucn_backfill(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return fail(Errc::unavailable, "the server state is not ready");
    {
        std::lock_guard lock(app->taxonomy_mutex);
        if (!app->taxonomy) return fail(Errc::unavailable, "no taxonomy open");
    }
    std::vector<std::int64_t> photos;
    {
        auto writer = app->db.writer.lock();
        auto rows = writer->query("SELECT DISTINCT image_id FROM detections");
        if (!rows) return fail(Errc::database, db_error_text(rows.error()));
        for (std::size_t r = 0; r < rows->row_count(); ++r)
            if (auto id = rows->get_int64(r, 0)) photos.push_back(*id);
    }
    BackfillCounts counts;
    const TaxonomyHandle taxonomy{app->taxonomy_mutex, app->taxonomy};
    for (const std::int64_t photo : photos) {
        std::size_t read = 0;
        {
            auto writer = app->db.writer.lock();
            read = store_iucn_for_image(writer.conn(), taxonomy, photo);
        }
        if (read == 0) continue;
        ++counts.photos;
        counts.detections += read;
    }
    return counts;
}

} // namespace server
