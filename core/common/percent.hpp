// Percent-encoding of text for addresses and file names (RFC 3986, upper-case digits).
#pragma once

#include <string>
#include <string_view>

namespace common {

/// `text`'s bytes with every one but ASCII letters, digits and the characters of `plain`
/// written as "%XX". Never fails.
std::string percent_encoded(std::string_view text, std::string_view plain = "-._~");

} // namespace common
