// A bracket count that skips strings, run before parsing JSON from outside.
#include "core/common/json_depth.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace common {

bool json_depth_within(std::string_view text, int max_depth) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // The escaped character is skipped unread, so \" does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With `max_depth` 2, "[[[" is refused at its third bracket.
            if (++depth > max_depth) return false;
        } else if (c == ']' || c == '}') {
            // Stopping at zero keeps stray closing brackets from earning room for deeper nesting
            // later on.
            if (depth > 0) --depth;
        }
    }
    return true;
}

nlohmann::json parse_outside_json(std::string_view text) {
    // Too deep and malformed give the same discarded value, so callers need one test.
    if (!json_depth_within(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text, nullptr, false);
}

std::string json_syntax_error_text(std::string_view text, std::size_t byte) {
    const std::size_t offset = std::min(byte == 0 ? 0 : byte - 1, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i)
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    return "syntax error at line " + std::to_string(line) + ", column " +
           std::to_string(offset - line_start + 1);
}

} // namespace common
