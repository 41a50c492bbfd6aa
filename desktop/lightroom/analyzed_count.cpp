// The analysed-photo count.
#include "desktop/lightroom/analyzed_count.hpp"

#include "desktop/server/app_state.hpp"

#include <exception>
#include <shared_mutex>

namespace server {

// Counts the rows of `images`, limited to the open catalog when one is known. The read permit is
// taken before the pooled connection, and both are held until the function returns. Since a
// failure also gives 0, a caller cannot tell it from an empty catalog.
std::uint64_t analyzed_count_active(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return 0;
    try {
        std::shared_lock permit(app->read_semaphore);
        // Read once: a catalog switch during the count does not change what is counted.
        const std::optional<std::string> catalog = app->lr_open_catalog.get();
        db::ReadGuard conn = app->db.read_pool.lock();
        auto rows = catalog
                        ? conn->execute("SELECT COUNT(*) FROM images WHERE catalog = ?", {*catalog})
                        : conn->execute("SELECT COUNT(*) FROM images");
        if (!rows || rows->row_count() == 0) return 0;
        const std::optional<std::int64_t> count = rows->get_int64(0, 0);
        // A null or negative count becomes 0; casting -1 to unsigned would give a huge number.
        return count && *count > 0 ? static_cast<std::uint64_t>(*count) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace server
