// Keyword routing as far as this build goes, and the count of held photos.
#include "desktop/server/keyword_routing.hpp"

#include "core/applog/applog.hpp"
#include "core/db/sql_text.hpp"
#include "desktop/server/app_state.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>

namespace server {

void note_keyword_delivery_unavailable() {
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        applog::durable("[keywords] keyword delivery is not available in this build");
}

void route_kw_action(ServerState&, const keywords::KwAction&, bool, std::optional<std::int64_t>) {
    note_keyword_delivery_unavailable();
}

std::uint64_t keywords_held_photos(const ServerState& state, std::vector<std::int64_t> image_ids,
                                   bool auto_write_keywords, bool batch) {
    if (auto_write_keywords || image_ids.empty()) return 0;
    AppState* app = state.app();
    if (app == nullptr) return 0;
    std::sort(image_ids.begin(), image_ids.end());
    image_ids.erase(std::unique(image_ids.begin(), image_ids.end()), image_ids.end());

    std::int64_t held = 0;
    {
        auto conn = app->db.read_pool.lock();
        constexpr std::size_t chunk = 500;
        for (std::size_t at = 0; at < image_ids.size(); at += chunk) {
            const std::size_t n = std::min(chunk, image_ids.size() - at);
            std::vector<db::Param> binds(image_ids.begin() + static_cast<std::ptrdiff_t>(at),
                                         image_ids.begin() + static_cast<std::ptrdiff_t>(at + n));
            auto rows = conn->execute(
                "SELECT COUNT(*) FROM images i LEFT JOIN catalogs c ON c.name = i.catalog "
                "WHERE i.id IN (" + db::placeholders(n) + ") AND COALESCE(c.kind, 'lightroom') "
                "IN ('folder', 'independent', 'havrel', 'apple')",
                binds);
            if (!rows || rows->row_count() == 0) return 0;
            auto count = rows->get_int64(0, 0);
            if (!count || *count < 0) return 0;
            held += *count;
        }
    }
    if (held <= 0) return 0;

    constexpr const char* line = "[keywords] {} photo(s) validated without sending keywords: "
                                 "« write metadata on validation » (auto_write_keywords) is off{}";
    if (batch) {
        applog::durable(fmt::format(fmt::runtime(line), held, ""));
    } else {
        static std::atomic<bool> logged_single{false};
        if (!logged_single.exchange(true))
            applog::durable(fmt::format(fmt::runtime(line), held,
                                        " (single validations: logged once per session)"));
    }
    return static_cast<std::uint64_t>(held);
}

} // namespace server
