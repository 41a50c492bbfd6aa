// Escaping of text values written into XMP element content and attribute values.
#pragma once

#include <string>
#include <string_view>

namespace analysis_block {

/// Escapes "&", "<" and ">" (in that order) for XMP element content; quotes, apostrophes and
/// control characters stay as they are. Never fails.
std::string esc(std::string_view text);

/// Escapes a value for an attribute delimited by `quote`: the element escaping, plus the double
/// quote (and the single quote when it delimits) and tab, line feed and carriage return as
/// character references, so that XML readers get the value back unchanged. Never fails.
std::string esc_attr(std::string_view text, char quote);

} // namespace analysis_block
