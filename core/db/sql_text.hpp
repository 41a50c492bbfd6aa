// Building SQL text from names our own code chose (tables, columns, indexes): values are always
// bound parameters, never spliced.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace db {

/// `name` as a double-quoted SQL identifier, inner quotes doubled. Never fails.
inline std::string quote_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

/// `text` as a LIKE pattern that matches only itself under ESCAPE '\': "%", "_" and "\" get a
/// "\" before them. Never fails.
inline std::string like_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

/// `count` comma-separated "?" markers for an IN list of bound values ("?,?,?"); empty for 0.
inline std::string placeholders(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += i == 0 ? "?" : ",?";
    return out;
}

} // namespace db
