// Cloud renditions as display images: not built yet, so every cloud photo has none.
#include "desktop/sources/lrcloud_source.hpp"

#include "desktop/lrcloud/cloud_source.hpp"
#include "desktop/server/app_state.hpp"

namespace server::lrcloud_source {

std::optional<std::uint32_t> build_display(const ServerState& state, std::string_view lr_id) {
    if (!lr_id.starts_with("lc:")) return std::nullopt;
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    std::optional<std::string> catalog_id;
    {
        auto writer = app->db.writer.lock();
        auto rows = writer->execute("SELECT c.provider_ref FROM images i JOIN catalogs c ON "
                                    "c.name = i.catalog WHERE i.lr_id = ?",
                                    {std::string(lr_id)});
        if (!rows || rows->row_count() == 0) return std::nullopt;
        catalog_id = rows->get_text(0, 0);
    }
    if (!catalog_id) return std::nullopt;
    // The renditions come through the account's client; their display images are not built yet.
    if (!client(state)) return std::nullopt;
    return std::nullopt;
}

} // namespace server::lrcloud_source
