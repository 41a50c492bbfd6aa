// The published checksums of the packs and the checksum of a downloaded file.
#include "terrain/download/download.hpp"

#include "core/common/text.hpp"
#include "core/hash/sha256.hpp"
#include "core/xmp/text_util.hpp"

namespace terrain::download {

namespace {

constexpr std::size_t DIGITS = 64;

bool hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

std::optional<std::string> parse_sha256(std::string_view text) {
    // The first word, words being separated by Unicode white space: the usual one-line output
    // of the checksum tools ("{digest}  {file name}") is accepted. Bytes that are not UTF-8
    // count as a character of the word, so they can only make it invalid.
    std::size_t at = 0;
    while (std::size_t blank = xmp::white_space_at(text, at))
        at += blank;
    if (text.size() - at < DIGITS) return std::nullopt;
    const std::string_view word = text.substr(at, DIGITS);
    for (char c : word)
        if (!hex_digit(c)) return std::nullopt;
    const std::size_t end = at + DIGITS;
    if (end < text.size() && xmp::white_space_at(text, end) == 0) return std::nullopt;
    return common::ascii_lower(word);
}

TerrainResult<std::string> sha256_file(const std::filesystem::path& path) {
    auto digest = hash::sha256_file(path);
    if (!digest) return terrain_fail(digest.error().message);
    return *digest;
}

} // namespace terrain::download
