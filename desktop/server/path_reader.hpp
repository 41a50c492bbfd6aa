// The one reader of file-system paths taken from a request (body members, form fields, query
// values): a path holding a NUL or another control character never reaches the file system.
#pragma once

#include "desktop/server/request_readers.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace server {

/// Whether `text` holds no NUL and no other control character (bytes below 0x20, and 0x7F).
bool path_text_clean(std::string_view text);

/// The path given in `key` (absent stays absent); 400 "the path in `key` holds a NUL or control
/// character" when it is not clean.
Read<std::optional<std::string>> read_request_path(std::string_view key,
                                                   std::optional<std::string> value);

/// The same for a path that is always present.
Read<std::string> read_request_path(std::string_view key, std::string value);

} // namespace server
