// GET "/geo/terrain/{z}/{x}/{y}": no query, no body. The answer is the binary tile payload of
// terrain/payload/payload.hpp, or a plain-text refusal (400, 404) or build failure (502, a
// sentence; the reader's text is logged).
#include "desktop/terrain/terrain_tile_route.hpp"

#include "desktop/server/request_readers.hpp"
#include "terrain/payload/payload.hpp"
#include "terrain/terrain_state.hpp"
#include "terrain/tiles/geo_tile.hpp"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string_view>

namespace server {

namespace {
// The reader's text names files and decoders: it is logged, never sent to the page.
constexpr std::string_view TILE_NOT_BUILT =
    "this relief tile could not be built; install the relief data again";
} // namespace

Result<Response> handle_geo_terrain(ServerState&, const Request& request) {
    constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
    auto z = read_path_unsigned(request, "z", std::numeric_limits<std::uint8_t>::max(), "u8");
    if (!z) return z.error().response();
    auto x = read_path_unsigned(request, "x", U32_MAX, "u32");
    if (!x) return x.error().response();
    auto y = read_path_unsigned(request, "y", U32_MAX, "u32");
    if (!y) return y.error().response();

    auto relief = terrain::state();
    if (!relief->ready() || *z > relief->max_level())
        return Response::text(404, "niveau non installé");
    auto tile =
        terrain::tiles::GeoTile::create(std::uint8_t(*z), std::uint32_t(*x), std::uint32_t(*y));
    if (!tile) return Response::text(404, "tuile hors grille");

    auto bytes = terrain::payload::tile_bytes(relief->source(), *tile);
    if (!bytes) {
        const std::string error = bytes.error().text();
        std::fprintf(stderr, "[terrain] %u/%u/%u: %s\n", unsigned(tile->z), unsigned(tile->x),
                     unsigned(tile->y), error.c_str());
        return Response::text(502, std::string(TILE_NOT_BUILT));
    }
    Response response;
    response.set_header("content-type", "application/octet-stream");
    response.body = std::move(*bytes);
    return response;
}

} // namespace server
