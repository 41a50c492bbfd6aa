// Decoding and metadata straight from a file path, through the sparse reader.
#include "core/image_source/decode.hpp"

#include "core/image_source/metadata.hpp"
#include "core/platform/large_file_turn.hpp"
#include "core/raw_read/raw_read.hpp"

namespace image_source {

DecodeResult decode_image_file(const std::filesystem::path &path) {
    // The read and the decode of a large file in one turn.
    const platform::LargeFileTurn turn = platform::LargeFileTurn::take_for(path);
    auto read = raw_read::read_for_analysis(path);
    if (!read) return std::unexpected(DecodeError{DecodeError::Kind::Io, path.string()});
    return decode_image_bytes(read->bytes, path);
}

PhotoMeta decode_metadata(const std::filesystem::path &path) {
    auto read = raw_read::read_for_analysis(path);
    if (!read) return PhotoMeta{};
    return metadata_from_bytes(read->bytes, path);
}

} // namespace image_source
