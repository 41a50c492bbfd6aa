// The observed-photo set of the phone observations.
#include "desktop/mobile/observed_photos.hpp"

namespace server {

// Reads the photo ids of live observations into an ordered set, so a photo with several
// observations appears once; a failed query gives the same empty set as no matches.
std::set<std::string, std::less<>> observed_photos(db::Connection& conn) {
    std::set<std::string, std::less<>> out;
    auto rows = conn.query("SELECT photo_lr_id FROM mobile_observations "
                           "WHERE photo_lr_id IS NOT NULL AND status <> 'deleted'");
    if (!rows) return out;
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        if (auto id = rows->get_text(r, 0)) out.insert(std::move(*id));
    return out;
}

} // namespace server
