// Where relief packs come from and where they are staged on the way in.
#include "terrain/download/download.hpp"

#include "core/database/database_migrations.hpp"
#include "core/net/http_client.hpp"
#include "core/platform/path_text.hpp"
#include "core/common/text.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>

namespace terrain::download {

TerrainResult<std::string> default_base_url() {
    auto root = net::resource_service_root();
    if (!root) return terrain_fail(root.error().message);
    return *root + "terrain/";
}

namespace {

/// A value that is not Unicode, or only blanks, names no address.
bool names_an_address(std::string_view text) {
    return platform::utf8_valid(text) && !common::trim_unicode(text).empty();
}

/// The variable, else `setting`, else the service's address; always ending in "/".
TerrainResult<std::string> address_of(std::optional<std::string_view> setting) {
    std::string address;
    const char* env = std::getenv("WRENLO_TERRAIN_URL");
    // The variable is the developer's override, so it wins over the user's setting.
    if (env && names_an_address(env)) {
        address = env;
    } else if (setting && names_an_address(*setting)) {
        address = std::string(common::trim_unicode(*setting));
    } else {
        auto fallback = default_base_url();
        if (!fallback) return fallback;
        address = std::move(*fallback);
    }
    if (!address.ends_with('/')) address += '/';
    return address;
}

} // namespace

TerrainResult<std::string> base_url() {
    return address_of(std::nullopt);
}

TerrainResult<std::string> base_url(db::Connection& conn) {
    const std::string stored = database_migrations::get_setting(conn, "terrain_url", "");
    return address_of(stored);
}

std::filesystem::path staging_dir(const std::filesystem::path& folder) {
    return folder / "pack-download";
}

} // namespace terrain::download
