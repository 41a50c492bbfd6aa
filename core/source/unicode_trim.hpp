// Trimming of Unicode white space (the White_Space property) from UTF-8 text.
#pragma once

#include <string_view>

namespace source {

/// `text` without leading and trailing Unicode white space; invalid UTF-8 bytes count as text.
std::string_view trim_unicode_space(std::string_view text);

} // namespace source
