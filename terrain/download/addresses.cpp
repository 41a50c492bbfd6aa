// Where relief packs come from and where they are staged on the way in.
#include "terrain/download/download.hpp"

#include "core/net/http_client.hpp"
#include "core/platform/path_text.hpp"
#include "core/xmp/text_util.hpp"

#include <cstdlib>

namespace terrain::download {

TerrainResult<std::string> default_base_url() {
    auto root = net::resource_service_root();
    if (!root) return terrain_fail(root.error().message);
    return *root + "terrain/";
}

TerrainResult<std::string> base_url() {
    std::string address;
    const char* env = std::getenv("WRENLO_TERRAIN_URL");
    // A value that is not Unicode, or only blanks, names no address.
    if (env && platform::utf8_valid(env) && !xmp::trim_ws(env).empty()) {
        address = env;
    } else {
        auto fallback = default_base_url();
        if (!fallback) return fallback;
        address = std::move(*fallback);
    }
    if (!address.ends_with('/')) address += '/';
    return address;
}

std::filesystem::path staging_dir(const std::filesystem::path& folder) {
    return folder / "pack-download";
}

} // namespace terrain::download
