// Asset table lookups, Brotli in both directions, and the content type of a packed file.
#include "desktop/app_assets/asset_table.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <sstream>

namespace app_assets {

namespace {

// Turns front-end files into Brotli-compressed entries and finds them again by exact key. Packing
// reads each regular file of a folder and settles its content type from the plain bytes before
// keeping the compressed form, so a lookup can give the type without decompressing. The
// constructor sorts the entries with this comparison, and find relies on the same order for its
// binary search. Entries hold only views, so a table made by owning also keeps the packed files
// alive. Decoder failures travel as Result values until get turns them into an empty optional.
bool by_key(const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; }

struct Signature {
    std::string_view magic;
    std::size_t offset;
    std::string_view type;
};

// Checked in order; the WebP row also needs "RIFF" at 0, checked apart.
constexpr Signature signatures[] = {
    {"\x89PNG\r\n\x1a\n", 0, "image/png"},
    {"\xff\xd8\xff", 0, "image/jpeg"},
    {"GIF87a", 0, "image/gif"},
    {"GIF89a", 0, "image/gif"},
    {"WEBP", 8, "image/webp"},
    {"wOF2", 0, "font/woff2"},
    {"wOFF", 0, "font/woff"},
    {"%PDF-", 0, "application/pdf"},
    {std::string_view("\0asm", 4), 0, "application/wasm"},
};

// Returns the type of the first matching row, or an empty view when none matches. The size test
// must come before substr, which throws when the offset lies past the end; a WebP match needs at
// least 8 + 4 = 12 bytes.
std::string_view sniff(std::string_view plain) {
    for (const Signature& sig : signatures) {
        if (plain.size() < sig.offset + sig.magic.size()) continue;
        if (plain.substr(sig.offset, sig.magic.size()) != sig.magic) continue;
        // Offset 8 stands for the WebP row here, so another signature added at that offset would
        // also have to start with "RIFF".
        if (sig.offset == 8 && !plain.starts_with("RIFF")) continue;
        return sig.type;
    }
    return {};
}

struct ExtensionType {
    std::string_view extension;
    std::string_view type;
};

constexpr ExtensionType extension_types[] = {
    {"js", "text/javascript"},        {"mjs", "text/javascript"},
    {"css", "text/css"},              {"less", "text/css"},
    {"sass", "text/css"},             {"styl", "text/css"},
    {"html", "text/html"},            {"json", "application/json"},
    {"jsonld", "application/ld+json"}, {"svg", "image/svg+xml"},
    {"ico", "image/vnd.microsoft.icon"}, {"csv", "text/csv"},
    {"txt", "text/plain"},            {"rtf", "application/rtf"},
    {"mp4", "video/mp4"},             {"bin", "application/octet-stream"},
};

std::string_view by_extension(std::string_view key) {
    // The folder part is cut off first, so a dot in a folder name is not taken for an extension:
    // "/v1.2/readme" leaves "readme", which has none.
    auto name = key.substr(key.rfind('/') == std::string_view::npos ? 0 : key.rfind('/') + 1);
    auto dot = name.rfind('.');
    // A name whose only dot comes first, such as ".config", counts as having no extension.
    if (dot == std::string_view::npos || dot == 0) return "text/html";
    auto extension = name.substr(dot + 1);
    // The comparison is case-sensitive: "app.js" gives "text/javascript", while "app.JS" falls
    // through to "text/html".
    for (const ExtensionType& row : extension_types)
        if (row.extension == extension) return row.type;
    return "text/html";
}

Result<std::string> read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(Errc::io, "cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return fail(Errc::io, "cannot read " + path.string());
    return text.str();
}

} // namespace

AssetTable::AssetTable(std::vector<AssetEntry> entries) : entries_(std::move(entries)) {
    std::sort(entries_.begin(), entries_.end(), by_key);
}

AssetTable AssetTable::owning(std::vector<PackedAsset> files) {
    // The files reach their final place before any view is taken. Moving a short string afterwards
    // could move its characters too and leave the views dangling.
    auto owned = std::make_shared<const std::vector<PackedAsset>>(std::move(files));
    std::vector<AssetEntry> entries;
    entries.reserve(owned->size());
    for (const PackedAsset& file : *owned) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(file.compressed.data());
        entries.push_back({file.key, file.content_type, {bytes, file.compressed.size()}});
    }
    AssetTable table(std::move(entries));
    // Copies of the table share this storage, so their views stay valid after the first table is
    // gone.
    table.owned_ = std::move(owned);
    return table;
}

std::optional<AssetEntry> AssetTable::find(std::string_view key) const {
    // The probe needs only its key, since by_key compares nothing else. lower_bound gives the
    // first key not less than the wanted one, so equality still has to be checked.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), AssetEntry{key, {}, {}}, by_key);
    if (it == entries_.end() || it->key != key) return std::nullopt;
    return *it;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
    auto entry = find(key);
    if (!entry) return std::nullopt;
    auto plain = brotli_decompress(entry->compressed);
    if (!plain) return std::nullopt;
    return std::move(*plain);
}

std::vector<std::string_view> AssetTable::keys() const {
    std::vector<std::string_view> keys;
    keys.reserve(entries_.size());
    for (const AssetEntry& entry : entries_)
        keys.push_back(entry.key);
    return keys;
}

// Decodes through a fixed 64 KiB buffer, because the plain size is not known beforehand. After
// creation there is no return until the decoder is destroyed, so both outcomes release it.
Result<std::string> brotli_decompress(std::span<const unsigned char> compressed) {
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!decoder) return fail(Errc::internal, "brotli decoder unavailable");
    std::string out;
    std::array<unsigned char, 64 * 1024> chunk;
    std::size_t available_in = compressed.size();
    const unsigned char* next_in = compressed.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Each round offers the whole buffer again and appends just the part filled. The loop ends on
    // success, on an error, or when the decoder wants more input, which here means a truncated
    // stream since all input was given at once.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = chunk.size();
        unsigned char* next_out = chunk.data();
        result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    }
    BrotliDecoderDestroyInstance(decoder);
    // Bytes left over after a complete stream are refused too, so an entry must be exactly one
    // stream.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0)
        return fail(Errc::parse, "damaged brotli stream");
    return out;
}

Result<std::string> brotli_compress(std::string_view plain) {
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 64, '\0');
    // Goes in as the buffer's capacity and comes back as the number of bytes written, to which the
    // string is then cut.
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               plain.size(), reinterpret_cast<const uint8_t*>(plain.data()),
                               &size, reinterpret_cast<uint8_t*>(out.data())))
        return fail(Errc::internal, "brotli compression failed");
    out.resize(size);
    return out;
}

// An ".svg" key skips the signatures and is typed by its extension alone. For other keys a
// signature beats the extension: PNG bytes under "/logo.jpg" give "image/png".
std::string content_type_for(std::string_view key, std::string_view plain) {
    if (!key.ends_with(".svg"))
        if (auto sniffed = sniff(plain); !sniffed.empty()) return std::string(sniffed);
    return std::string(by_extension(key));
}

Result<std::vector<PackedAsset>> pack_folder(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return fail(Errc::io, "not a folder: " + folder.string());
    std::vector<PackedAsset> files;
    fs::recursive_directory_iterator it(folder, ec), end;
    if (ec) return fail(Errc::io, "cannot list " + folder.string() + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec) return fail(Errc::io, "cannot list " + folder.string() + ": " + ec.message());
        if (!it->is_regular_file(ec)) continue;
        auto plain = read_whole(it->path());
        if (!plain) return std::unexpected(plain.error());
        // generic_string writes "/" between components on every platform, so "img/a.png" below the
        // folder gets the key "/img/a.png".
        std::string key = "/" + it->path().lexically_relative(folder).generic_string();
        auto packed = brotli_compress(*plain);
        if (!packed) return std::unexpected(packed.error());
        files.push_back({key, content_type_for(key, *plain), std::move(*packed)});
    }
    // Directory iteration has no specified order; sorting makes the result the same for the same
    // set of files.
    std::sort(files.begin(), files.end(),
              [](const PackedAsset& a, const PackedAsset& b) { return a.key < b.key; });
    return files;
}

} // namespace app_assets
