// PNG chunks: the walk over a file's chunks and the zlib streams some of them hold (iCCP, zTXt,
// iTXt).
#pragma once

#include "core/image_source/jpeg_scan.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace image_source {

/// One chunk: its four-letter type and its data.
struct PngChunk {
    std::string_view type;
    Bytes data;
};

/// The chunks of a PNG file in order, up to and with IEND; the walk ends at a chunk that runs
/// past the file (those before it are kept). Empty without the PNG signature.
std::vector<PngChunk> png_chunks(Bytes file);

/// The zlib stream `z` inflated; nothing when it is broken, cut short or longer than `limit`.
std::optional<std::vector<std::uint8_t>> inflate_zlib(Bytes z, std::size_t limit);

} // namespace image_source
