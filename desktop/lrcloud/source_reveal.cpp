// The reveal of a cloud photo in the cloud web application, and the rule by which the cloud
// scan analyses a photo again from its largest rendition.
#include "desktop/lrcloud/cloud_routes.hpp"
#include "desktop/lrcloud/cloud_source.hpp"
#include "core/inference/detector.hpp"
#include "desktop/page/desktop_services_of.hpp"
#include "desktop/page/open_external.hpp"
#include "desktop/platform/desktop_services.hpp"
#include "desktop/platform/http_opener.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace server {
namespace {

/// A box whose smaller side is below this many pixels is worth a larger rendition.
constexpr float HIRES_BOX_PX = 300.0f;
/// The largest rendition's long edge: a frame above 2047 pixels already is one.
constexpr std::uint32_t LARGEST_EDGE = 2048;

Response reveal_reply(const nlohmann::json& body) {
    return Response::json(200, body.dump());
}

} // namespace

std::string lrcloud_reveal_url(std::string_view web_root, std::string_view catalog_id,
                       std::string_view asset_id) {
    return std::string(web_root) + "/libraries/" + enc(catalog_id) + "/assets/" +
           enc(asset_id) + "?panel=organize&tab=photos";
}

bool wants_hires(const std::vector<inference::Detection>& detections, std::uint32_t width,
                 std::uint32_t height) {
    if (std::max(width, height) >= LARGEST_EDGE) return false;
    for (const auto& d : detections) {
        const float box_w = std::fabs(d.x2 - d.x1) * static_cast<float>(width);
        const float box_h = std::fabs(d.y2 - d.y1) * static_cast<float>(height);
        float smaller = std::isnan(box_w) ? box_h : std::isnan(box_h) ? box_w : std::min(box_w, box_h);
        if (!std::isnan(smaller) && smaller < HIRES_BOX_PX) return true;
    }
    return false;
}

Result<Response> handle_reveal(ServerState& state, const Request& request) {
    auto body = read_reveal_body(request);
    if (!body) return body.error().response();
    const std::string& lr_id = body->lr_id;
    if (lr_id.size() <= 2 || !lr_id.starts_with("lc:"))
        return reveal_reply({{"ok", false}, {"error", "not_lrcloud"}});
    std::optional<std::string> catalog_id;
    if (AppState* app = state.app()) {
        auto writer = app->db.writer.lock();
        auto rows = writer->execute("SELECT c.provider_ref FROM images i JOIN catalogs c ON "
                                    "c.name = i.catalog WHERE i.lr_id = ?",
                                    {lr_id});
        if (rows && rows->row_count() > 0) catalog_id = rows->get_text(0, 0);
    }
    if (!catalog_id) return reveal_reply({{"ok", false}, {"error", "unknown_photo"}});
    LrCloudState* cloud = cloud_state(state);
    auto root = web_root(cloud ? cloud->settings : SettingLookup{});
    if (!root) return reveal_reply({{"ok", false}, {"error", "lrcloud_not_configured"}});
    const std::string url = lrcloud_reveal_url(*root, *catalog_id, lr_id.substr(3));
    // The page gets the link even when no browser opens.
    (void)platform::ouvrir_url_http(*desktop_services(state), url);
    return reveal_reply({{"ok", true}, {"url", url}});
}

} // namespace server
