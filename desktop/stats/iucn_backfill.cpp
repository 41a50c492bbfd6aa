// The full rarity pass over the photos that have detections.
#include "desktop/stats/iucn_backfill.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/stats/iucn_store.hpp"
#include "desktop/stats/view_frame.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace server {

Result<BackfillCounts> run_iucn_backfill(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return fail(Errc::unavailable, "the server state is not ready");
    {
        // Tested up front and released before the writer is taken, so the taxonomy lock is never
        // held while waiting for the writer.
        std::lock_guard lock(app->taxonomy_mutex);
        if (!app->taxonomy) return fail(Errc::unavailable, "no taxonomy open");
    }
    std::vector<std::int64_t> photos;
    {
        // The hold ends with the list; photos that get their first detection later are not part of
        // this pass.
        auto writer = app->db.writer.lock();
        auto rows = writer->query("SELECT DISTINCT image_id FROM detections");
        if (!rows) return fail(Errc::database, db_error_text(rows.error()));
        for (std::size_t r = 0; r < rows->row_count(); ++r)
            if (auto id = rows->get_int64(r, 0)) photos.push_back(*id);
    }
    BackfillCounts counts;
    const TaxonomyHandle taxonomy{app->taxonomy_mutex, app->taxonomy};
    // A few thousand photos per writer hold, in grouped statements: other writers get their turn
    // between the chunks.
    constexpr std::size_t chunk = 2000;
    for (std::size_t from = 0; from < photos.size(); from += chunk) {
        // The last part may be shorter: 4,500 photos give 0 to 2,000, 2,000 to 4,000 and 4,000 to
        // 4,500.
        const std::vector<std::int64_t> part(
            photos.begin() + static_cast<std::ptrdiff_t>(from),
            photos.begin() + static_cast<std::ptrdiff_t>(std::min(photos.size(), from + chunk)));
        std::size_t read = 0;
        {
            auto writer = app->db.writer.lock();
            read = store_iucn_for_images(writer.conn(), taxonomy, part);
        }
        // Nothing read leaves the chunk out of both counts, and the pass goes on. Otherwise the
        // whole chunk counts as photos, even if some have lost their detections since the list was
        // made.
        if (read == 0) continue;
        counts.photos += part.size();
        counts.detections += read;
    }
    return counts;
}

} // namespace server
