// GET "/geo/land" and GET "/geo/outlines": no parameters, no body; each answers 200 with the
// same stored GeoJSON text byte for byte, whatever relief packs are installed.
#include "desktop/terrain/outline_routes.hpp"

#include "terrain/outlines/outline_texts.hpp"

namespace server {

Result<Response> get_geo_land(ServerState&, const Request&) {
    Response response;
    response.set_header("content-type", "application/json");
    response.body = std::string(terrain::outlines::land_areas_text());
    return response;
}

Result<Response> get_geo_outlines(ServerState&, const Request&) {
    Response response;
    response.set_header("content-type", "application/geo+json");
    response.set_header("cache-control", "public, max-age=31536000, immutable");
    response.body = std::string(terrain::outlines::country_outlines_text());
    return response;
}

} // namespace server
