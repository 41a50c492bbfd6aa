// GET /v1/photos/{id}/thumbnail?size=recognition|s=1|s=xs&v= -> 200 image/jpeg (cache-control by
// "v") | 404 "not found" (plain text)
#include "desktop/v1/partner_thumbnail.hpp"

#include "desktop/server/request_readers.hpp"
#include "desktop/thumbnails/thumbnail_image.hpp"

#include <string>

namespace server {

Result<Response> photo_thumbnail(ServerState& state, const Request& request) {
    const auto fields = QueryFields::parse(request.query);
    std::optional<std::string> size = fields.last_text("s");
    if (fields.last_text("size") == "recognition") size = "1";
    // The page's handler reads only the size and whether a version was given: the query it
    // sees carries those two facts and nothing a client could smuggle in.
    Request page = request;
    page.params = {{"lr_id", std::string(request.param("id").value_or(""))}};
    std::string query;
    if (size == "1" || size == "xs") query = "s=" + *size;
    if (fields.last_text("v")) query += query.empty() ? "v=" : "&v=";
    page.query = query.empty() ? std::nullopt : std::optional<std::string>(query);
    return handle_thumbnail(state, page);
}

} // namespace server
