// The standard base64 alphabet (RFC 4648, section 4), padded: one strict codec for every file
// content that travels as text (attachments, images from the page); and the URL-safe alphabet
// (section 5) without padding for tokens that travel in addresses.
#pragma once

#include "core/common/result.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common {

/// `bytes` in padded standard base64. Never fails.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

/// `bytes` in the URL-safe alphabet ("-" and "_"), never padded. Never fails.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);

/// The bytes of padded standard base64 `text`. Fails with Errc::parse for any character outside
/// the alphabet (blanks and line breaks included), a length that is not a multiple of four, a
/// missing or extra "=", an "=" before the end, and non-zero bits after the last whole byte.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

} // namespace common
