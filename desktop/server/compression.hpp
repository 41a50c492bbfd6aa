// Response compression: gzip, deflate, br or zstd as the client accepts, for answers of at
// least 4,096 bytes that are not already-compressed images.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/router.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace server {

/// Answers smaller than this are sent as they are.
inline constexpr std::size_t COMPRESS_MIN_SIZE = 4096;

enum class Encoding { gzip, deflate, br, zstd };

/// The encoding to use for an Accept-Encoding value: the supported one with the highest
/// weight (a later one wins a tie); nothing when none is acceptable.
std::optional<Encoding> choose_encoding(std::string_view accept_encoding);

/// Whether an Accept-Encoding value names `encoding` with a weight above zero (a wildcard does
/// not count). Never fails.
bool accepts(std::string_view accept_encoding, Encoding encoding);

/// The header token of an encoding ("gzip", "deflate", "br", "zstd").
std::string_view encoding_name(Encoding encoding);

/// Compresses `data`; fails with Errc::internal when the encoder reports an error.
Result<std::string> compress(Encoding encoding, std::string_view data);

/// Whether an answer of this content type and size may be compressed.
bool compressible(std::optional<std::string_view> content_type, std::size_t size);

/// The compression layer. An answer that cannot be compressed is passed on unchanged.
Layer compression();

} // namespace server
