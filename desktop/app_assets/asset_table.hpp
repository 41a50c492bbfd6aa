// The table of the page's files built into the program: each file Brotli-compressed under its
// key ("/" + its path in the front-end folder), with the content type it is served as.
#pragma once

#include "core/common/result.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_assets {

/// One file of the table; the views point into storage that outlives the table.
struct AssetEntry {
    std::string_view key;          ///< "/index.html", "/assets/main-D5Fc9uwz.js"
    std::string_view content_type; ///< decided from the plain bytes when the table was made
    std::span<const unsigned char> compressed; ///< Brotli stream of the file
};

/// A file made ready for the table: key, content type and Brotli bytes.
struct PackedAsset {
    std::string key;
    std::string content_type;
    std::string compressed;
};

/// The read-only asset table: lookups by exact, case-sensitive key.
class AssetTable {
public:
    /// An empty table.
    AssetTable() = default;
    /// A table over `entries` whose views stay valid for the table's life (the program's
    /// embedded data). Keys must be unique.
    explicit AssetTable(std::vector<AssetEntry> entries);
    /// A table that owns its files (tests, tools).
    static AssetTable owning(std::vector<PackedAsset> files);

    /// The entry of `key`; nothing when the table has none.
    std::optional<AssetEntry> find(std::string_view key) const;
    /// The decompressed bytes of `key`; nothing when absent or when its stream is damaged.
    std::optional<std::string> get(std::string_view key) const;
    /// Every key, in ascending byte order.
    std::vector<std::string_view> keys() const;
    /// Hashes of inline scripts and styles for a content-security policy: none, since no policy
    /// is injected into the pages.
    std::vector<std::string> csp_hashes() const { return {}; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

private:
    std::vector<AssetEntry> entries_; ///< sorted by key
    std::shared_ptr<const std::vector<PackedAsset>> owned_;
};

/// Decompresses one Brotli stream. Fails with Errc::parse when the stream is damaged.
Result<std::string> brotli_decompress(std::span<const unsigned char> compressed);

/// Compresses `plain` with Brotli at its best quality. Fails with Errc::internal when the encoder
/// fails.
Result<std::string> brotli_compress(std::string_view plain);

/// The content type a file is served as: unless the key ends in ".svg", a recognised signature
/// of its first bytes (PNG, JPEG, GIF, WebP, WOFF, WOFF2, PDF, ICO...) decides; otherwise, or
/// when the signature only says text, its extension does ("text/html" for unknown ones).
std::string content_type_for(std::string_view key, std::string_view plain);

/// Every regular file below `folder` packed for the table, sorted by key. Fails with Errc::io
/// naming the file or folder that could not be read.
Result<std::vector<PackedAsset>> pack_folder(const std::filesystem::path& folder);

} // namespace app_assets
