// The system-icon route: the kind and size checked, the lookup answered without an icon source.
#include "desktop/page/system_icon.hpp"

#include "desktop/server/request_readers.hpp"

#include <algorithm>

namespace server {

std::uint32_t system_icon_size(std::optional<std::uint32_t> size) {
    if (!size) return 64;
    return std::clamp<std::uint32_t>(*size, 16, 512);
}

std::optional<std::vector<std::uint8_t>> system_icon_png(const std::string&, std::uint32_t) {
    return std::nullopt;
}

Result<Response> handle_system_icon(ServerState&, const Request& request) {
    QueryFields query = QueryFields::parse(request.query);
    const std::optional<std::string> kind = query.text("kind");
    const std::optional<std::uint64_t> size = query.uint64_at_most("size", UINT32_MAX);
    if (auto done = query.finish(); !done) return done.error().response();
    if (!kind || (*kind != "apple" && *kind != "lightroom" && *kind != "folder"))
        return Response::text(400, "kind must be apple|lightroom|folder");
    const std::uint32_t pixels = system_icon_size(
        size ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*size)) : std::nullopt);
    auto png = system_icon_png(*kind, pixels);
    if (!png) return Response::text(404, "no system icon");
    Response response;
    response.status = 200;
    response.body.assign(png->begin(), png->end());
    response.set_header("content-type", "image/png");
    response.set_header("cache-control", "public, max-age=86400");
    return response;
}

} // namespace server
