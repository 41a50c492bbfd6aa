// How a request address becomes an answer from the asset table: the path's key with its
// fallbacks (".html", "/index.html", then the page itself) and the stored content type.
#pragma once

#include "desktop/app_assets/asset_table.hpp"

#include <string>
#include <string_view>

namespace app_assets {

/// The answer to one asset request.
struct AssetAnswer {
    int status = 200;         ///< 200, or 500 when even "/index.html" is missing
    std::string content_type; ///< the entry's type; "text/plain" for a 500
    std::string key;          ///< the entry answered; empty for a 500
    /// The body: the entry's Brotli bytes when `keep_compressed` was asked, else the plain
    /// bytes; a sentence for a 500 (a decoder's text goes to the log).
    std::string body;
    bool compressed = false; ///< `body` holds the Brotli bytes
};

/// The key an address asks for: the address without `internal_prefix` (when it starts with
/// it), its query and fragment, one trailing "/", percent-decoded (invalid UTF-8 becomes
/// U+FFFD), its components (split at "/" and "\") joined behind one leading "/"; "/index.html"
/// for an empty path. Never fails.
std::string key_for(std::string_view address, std::string_view internal_prefix);

/// Answers `address` from `table`: the key, else key + ".html", key + "/index.html", then
/// "/index.html". Never fails: a damaged entry or a missing page is a 500 with a sentence.
AssetAnswer answer_asset(const AssetTable& table, std::string_view address,
                         std::string_view internal_prefix, bool keep_compressed);

} // namespace app_assets
