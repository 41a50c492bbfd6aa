// Text helpers shared by the XMP editors: Unicode white space, lower case, UTF-8 files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xmp {

/// Byte length of the Unicode white-space character that starts at `pos`, or 0 when there is
/// none there (also 0 past the end or on malformed UTF-8).
std::size_t white_space_at(std::string_view text, std::size_t pos);

/// Byte length of the Unicode white-space character that ends just before `pos`, or 0.
std::size_t white_space_before(std::string_view text, std::size_t pos);

/// Full Unicode lower case of UTF-8 text (root locale); malformed bytes become U+FFFD.
std::string to_lower_unicode(std::string_view text);

/// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

/// The largest sidecar a reader takes in: a packet is a few kilobytes, and gigabytes at a
/// sidecar's place would be read again at every validation and backlog pass.
inline constexpr std::uint64_t kSidecarReadBound = std::uint64_t{64} << 20;

/// The whole file as text; absent when it cannot be read, is larger than `kSidecarReadBound`
/// (its size asked first, nothing read; errno EFBIG) or is not well-formed UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

/// A sidecar's bytes; absent when it cannot be read or is larger than `kSidecarReadBound` (its
/// size asked first, nothing read; errno EFBIG).
std::optional<std::vector<std::uint8_t>> read_sidecar_bytes(const std::filesystem::path& path);

/// True when the text is only XML white space (space, tab, line feed, carriage return) and NUL
/// bytes, after an optional UTF-8 byte-order mark: what a crash or a full disk leaves of a
/// sidecar. It holds no packet, and is written over as a missing sidecar is.
bool is_blank_sidecar_text(std::string_view text);

/// Splits at every occurrence of `sep`, keeping empty pieces; an empty text gives one empty piece.
std::vector<std::string> split_at(std::string_view text, char sep);

/// Joins the pieces with `sep` between them.
std::string join_with(const std::vector<std::string>& pieces, std::string_view sep);

} // namespace xmp
