// The legacy IPTC record (IIM) inside Photoshop image resources: read five fields from it, and
// rewrite it in UTF-8 with a fresh MD5 digest so it stays in step with the XMP packet.
#pragma once

#include "core/common/result.hpp"
#include "core/iptc/iim_fields.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace iptc {

/// A byte buffer held in memory.
using Bytes = std::span<const std::uint8_t>;
/// MD5 digest of a record.
using Digest = std::array<std::uint8_t, 16>;

/// One image resource block; `name` keeps the stored name field with its padding.
struct Resource {
    std::array<char, 4> signature{};
    std::uint16_t id = 0;
    std::vector<std::uint8_t> name;
    std::vector<std::uint8_t> data;
};

/// One IIM dataset.
struct Dataset {
    std::uint8_t record = 0;
    std::uint8_t dataset = 0;
    std::vector<std::uint8_t> data;
};

/// Whether resource 1061 matches the MD5 of resource 1028.
enum class DigestState { current, stale, undetermined };

/// New file (or resources) bytes and the digest when the record was rewritten.
struct Updated {
    std::vector<std::uint8_t> bytes;
    std::optional<Digest> digest;
};

/// (offset of the marker's 0xFF, offset after the segment) of a Photoshop APP13 segment.
using SegmentRange = std::pair<std::size_t, std::size_t>;

/// Photoshop APP13 segments in file order; fails with "not a JPEG (missing SOI)", "bad marker at
/// N" or "bad segment length" (Errc::parse).
Result<std::vector<SegmentRange>> app13_segments(Bytes jpeg);

/// Image resource blocks; nothing when a block runs past the end or unknown bytes are not padding.
std::optional<std::vector<Resource>> parse_resources(Bytes resources);

/// IIM datasets; nothing on a malformed record.
std::optional<std::vector<Dataset>> parse_iim(Bytes iim);

/// Dataset text as UTF-8 (U+FFFD for bad sequences when UTF-8 is declared, else Latin-1 for
/// bytes that are not UTF-8). Never fails.
std::string decode(Bytes data, bool utf8_declared);

/// The five fields of the first 8BIM 1028 block; nothing when absent or malformed.
std::optional<IimFields> read_resources(Bytes resources);
/// The fields of the JPEG's only Photoshop APP13 segment; nothing when none or several.
std::optional<IimFields> read_jpeg(Bytes jpeg);
/// The fields of the PSD's image resources; nothing on any failure.
std::optional<IimFields> read_psd(Bytes psd);

/// The resources with the record rewritten from `fields` (UTF-8 declared) and resource 1061 set to
/// the new digest; nothing when there is no readable 1028 block.
std::optional<std::pair<std::vector<std::uint8_t>, Digest>>
update_resources(Bytes resources, const IimFields& fields);

/// The JPEG with its single APP13 record rewritten, or unchanged without a digest when there is
/// nothing to rewrite; fails only when the marker walk fails.
Result<Updated> update_jpeg(Bytes jpeg, const IimFields& fields);

/// The PSD with its record rewritten, or unchanged without a digest; fails with "rewrite psd
/// resources: " and the PSD error text when the splice is refused.
Result<Updated> update_psd(Bytes psd, const IimFields& fields);

/// Digest state of resources; undetermined when malformed or a block is missing.
DigestState digest_is_current(Bytes resources);
/// Digest state of the first Photoshop APP13 segment; undetermined when there is none.
DigestState jpeg_digest_is_current(Bytes jpeg);

/// 32 upper-case hexadecimal digits.
std::string digest_hex(const Digest& digest);

/// MD5 of the bytes.
Digest md5(Bytes bytes);

} // namespace iptc
