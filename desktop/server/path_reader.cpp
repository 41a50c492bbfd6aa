// Paths from requests: NUL and control characters refused before any file-system call.
#include "desktop/server/path_reader.hpp"

#include <algorithm>

namespace server {

bool path_text_clean(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would compare below
        // 0x20, so without the cast every accented path would be refused.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

Read<std::string> read_request_path(std::string_view key, std::string value) {
    if (!path_text_clean(value))
        return std::unexpected(Rejection{400, "the path in `" + std::string(key) +
                                                  "` holds a NUL or control character"});
    return value;
}

Read<std::optional<std::string>> read_request_path(std::string_view key,
                                                   std::optional<std::string> value) {
    if (!value) return std::optional<std::string>();
    // The dereferenced value is a plain std::string, so this picks the overload for a present path
    // rather than calling itself; both forms share one check and one message.
    auto read = read_request_path(key, std::move(*value));
    if (!read) return std::unexpected(std::move(read.error()));
    return std::optional<std::string>(std::move(*read));
}

} // namespace server
