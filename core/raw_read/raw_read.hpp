// Sparse reading of camera RAW files: the file's full-size buffer with the sensor data and the
// middles of unused JPEG previews left zero-filled, so offsets keep their meaning. Anything
// unusual falls back to reading the whole file.
#pragma once

#include "core/common/result.hpp"
#include "core/image_source/jpeg_scan.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace raw_read {

/// A byte buffer.
using Bytes = std::span<const std::uint8_t>;

/// The read result: `bytes` indexed by file offset (skipped parts are zeros; it may stop short
/// of the file's end), the bytes actually read, and whether anything was skipped.
struct AnalysisBytes {
    std::vector<std::uint8_t> bytes;
    std::uint64_t bytes_read = 0;
    bool sparse = false;
};

/// A block the reader may skip; `tag` says which rule found it (0 strips, 1 tiles, 2 JPEG
/// interchange format, 3 large tag value, 4 RAF header, 5 CR3 track sample).
struct Region {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint8_t tag = 0;
    bool jpeg = false;
    bool operator==(const Region&) const = default;
};

/// Reader state: the open file, a zero-filled buffer of its length and the loaded ranges.
class Sparse {
public:
    /// Takes a file opened for reading (not owned) of length `length`.
    Sparse(std::FILE* file, std::uint64_t length, std::string display_path);

    /// Loads the parts of [start, min(end, length)) not loaded yet; the I/O error on failure
    /// (an end of file inside the range is an error).
    Result<void> ensure_exact(std::uint64_t start, std::uint64_t end);
    /// `ensure_exact` widened to whole 64 KiB blocks.
    Result<void> ensure_blocks(std::uint64_t start, std::uint64_t end);
    /// Offset just after the start-of-scan header of the JPEG at `start`; nothing when the
    /// marker walk fails or runs over 1 MiB; the I/O error on failure.
    Result<std::optional<std::uint64_t>> jpeg_header_end(std::uint64_t start);
    /// Appends the regions of a data block list (strips, tiles, a JPEG interchange block);
    /// the I/O error on failure.
    Result<void> data_regions(std::span<const std::uint64_t> offsets,
                              std::span<const std::uint64_t> sizes, std::uint8_t tag,
                              std::vector<Region>& regions);

    std::uint64_t length() const { return length_; }
    std::uint64_t bytes_read() const { return bytes_read_; }
    /// End of the furthest loaded range (0 when nothing is loaded).
    std::uint64_t loaded_end() const { return loaded_.empty() ? 0 : loaded_.back().second; }
    std::vector<std::uint8_t>& buffer() { return buf_; }
    Bytes view() const { return Bytes(buf_.data(), std::size_t(loaded_end())); }

private:
    std::FILE* file_;
    std::uint64_t length_;
    std::string path_;
    std::vector<std::uint8_t> buf_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> loaded_;
    std::uint64_t bytes_read_ = 0;
};

/// Why a photo file of `size` bytes is not read: its size (GiB, MiB below 1 GiB) and the bound
/// as it is on this machine (`platform::memory_size_text`).
std::string too_large_text(std::uint64_t size);

/// Opens `path` and reads it with `read_for_analysis_from`; the I/O error on failure, and
/// `Errc::too_large` before any read for a file over `platform::whole_read_bound()`; a file
/// above `platform::one_at_a_time_size()` is read in the large-file turn.
Result<AnalysisBytes> read_for_analysis(const std::filesystem::path& path);

/// Reads an open file for analysis (sparsely for camera RAW extensions); the I/O error on failure.
Result<AnalysisBytes> read_for_analysis_from(std::FILE* file, const std::filesystem::path& path);

/// Drops impossible, duplicate and overlapping-JPEG regions, sorts and merges raw ones.
std::vector<Region> clean_regions(std::vector<Region> regions, std::uint64_t file_length);

/// A box header: total size, type and header length (8 or 16).
struct BoxHeader {
    std::uint64_t size = 0;
    std::uint32_t type = 0;
    std::size_t header_len = 8;
};

/// Reads a box header; nothing when fewer than 8 (or 16 for a 64-bit size) bytes are given.
std::optional<BoxHeader> bmff_header(Bytes bytes);

/// Payload ranges (relative to `payload`) of the direct children of the given type.
std::vector<image_source::ByteRange> child_boxes(Bytes payload, std::uint32_t type);

/// Sample sizes of an "stsz" payload; nothing when malformed or above 65,536 entries.
std::optional<std::vector<std::uint64_t>> stsz_sizes(Bytes payload);

/// Chunk offsets of an "stco" (32-bit) or "co64" (64-bit) payload; nothing when malformed.
std::optional<std::vector<std::uint64_t>> chunk_offsets(Bytes payload, bool is64);

/// A read for display and the embedded JPEG fit to show, if any.
struct DisplayPreview {
    AnalysisBytes bytes;
    std::optional<image_source::ByteRange> range;
};

/// Reads `path` for analysis and picks an embedded JPEG that was read in full and has at least
/// `min_long_side` pixels on its long side; the I/O error on failure.
Result<DisplayPreview> display_preview(const std::filesystem::path& path,
                                       std::uint32_t min_long_side);

} // namespace raw_read
