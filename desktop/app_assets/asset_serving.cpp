// Asset requests: address to key, the fallback order, and the body as stored or decompressed.
#include "desktop/app_assets/asset_serving.hpp"

#include <array>
#include <cstdio>

namespace app_assets {

namespace {

// Turns a requested address into a table key and answers with the matching asset. The address
// loses its query, fragment and internal prefix, is percent-decoded, repaired to valid UTF-8 and
// rebuilt as a key with single slashes. The key is then tried in several forms, ending with the
// start page, and the entry found is sent either still compressed or after Brotli decompression.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The -1 lets the decoder tell a non-digit from the digit 0.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Escapes that are not two hexadecimal digits stay as they are.
std::string percent_decode_bytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie within the text, so a trailing "%4" is copied unchanged. "%C3"
        // gives 12 * 16 + 3 = 195, one byte; the result may therefore be invalid UTF-8 until
        // `utf8_lossy` has run.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Length of the valid UTF-8 sequence at `at`, or 0 when it is not one.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // `low` and `high` bound the second byte only; later bytes use 80 to BF. The narrower ranges
    // shut out overlong forms (after E0 and F0), surrogates (after ED) and values above U+10FFFF
    // (after F4). Leads C0 and C1 could only start overlong forms and are rejected outright.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) length = 3, low = 0xA0;
    else if (lead >= 0xE1 && lead <= 0xEC) length = 3;
    else if (lead == 0xED) length = 3, high = 0x9F;
    else if (lead >= 0xEE && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) length = 4, low = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    else if (lead == 0xF4) length = 4, high = 0x8F;
    else return 0;
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char c = byte(at + i);
        if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (auto length = utf8_sequence(text, i)) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out.append(replacement);
            // Advances a single byte, so each byte that starts no valid sequence gets its own
            // replacement character: a cut-off E2 82 at the end becomes two of them.
            ++i;
        }
    }
    return out;
}

// Both slash kinds separate components and empty ones vanish, so "a//b\c" becomes "/a/b/c". Text
// with nothing but separators gives "/".
std::string join_components(std::string_view path) {
    std::string key;
    std::size_t start = 0;
    // The loop runs one step past the last character so that the end of the text closes the final
    // component like a separator.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
        if (i > start) {
            key += '/';
            key.append(path.substr(start, i - start));
        }
        start = i + 1;
    }
    return key.empty() ? "/" : key;
}

} // namespace

std::string key_for(std::string_view address, std::string_view internal_prefix) {
    std::string_view path = address;
    // Cut before decoding, so that an escaped "%3F" or "%23" stays part of the file name instead
    // of starting a query or fragment.
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos)
        path = path.substr(0, cut);
    if (!internal_prefix.empty() && path.starts_with(internal_prefix))
        path.remove_prefix(internal_prefix.size());
    if (path.ends_with('/')) path.remove_suffix(1);
    // Decoding comes before the split into components, so an escaped slash "%2F" separates them
    // like a plain one.
    const std::string decoded = utf8_lossy(percent_decode_bytes(path));
    std::string_view rest = decoded;
    if (rest.empty()) return "/index.html";
    if (rest.starts_with('/')) rest.remove_prefix(1);
    return join_components(rest);
}

AssetAnswer answer_asset(const AssetTable& table, std::string_view address,
                         std::string_view internal_prefix, bool keep_compressed) {
    const std::string key = key_for(address, internal_prefix);
    // For "/about" the order is "/about", "/about.html", "/about/index.html", then "/index.html".
    // An exact name thus wins over the page forms, and an unknown address gets the start page
    // rather than an error.
    const std::array<std::string, 4> tries = {key, key + ".html", key + "/index.html",
                                              "/index.html"};
    std::optional<AssetEntry> entry;
    for (const std::string& candidate : tries)
        if ((entry = table.find(candidate))) break;
    AssetAnswer answer;
    // Reached only when the table lacks even "/index.html", hence a server error and not a "not
    // found" status.
    if (!entry) {
        answer.status = 500;
        answer.content_type = "text/plain";
        answer.body = "asset not found: index.html";
        return answer;
    }
    // This is the key of the entry found, which after a fallback differs from the one asked for;
    // the content type likewise belongs to the entry.
    answer.key = std::string(entry->key);
    answer.content_type = std::string(entry->content_type);
    // The stored bytes go out as they are, and `compressed` tells the caller that the body is
    // still Brotli data.
    if (keep_compressed) {
        answer.body.assign(reinterpret_cast<const char*>(entry->compressed.data()),
                           entry->compressed.size());
        answer.compressed = true;
        return answer;
    }
    auto plain = brotli_decompress(entry->compressed);
    if (!plain) {
        answer.status = 500;
        answer.content_type = "text/plain";
        // The key was filled in above for the asset; it is cleared because the body is now an
        // error text, not that file.
        answer.key.clear();
        // The decoder's text and the key help a developer, not the person at the page.
        std::fprintf(stderr, "[wrenlo] asset %.*s: %s\n", static_cast<int>(entry->key.size()),
                     entry->key.data(), plain.error().message.c_str());
        answer.body = "a file of the page is damaged; reinstall Wrenlo to repair it";
        return answer;
    }
    answer.body = std::move(*plain);
    return answer;
}

} // namespace app_assets
