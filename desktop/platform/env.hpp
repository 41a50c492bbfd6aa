// Environment variables read as text, the way the rest of the program expects them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_utf8(std::string_view text);

/// The value of the environment variable `name`; nothing when it is unset or not valid UTF-8.
std::optional<std::string> env_text(const char* name);

} // namespace platform
