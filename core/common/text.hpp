// Small text helpers shared across modules.
#pragma once

#include <string>
#include <string_view>

namespace common {

/// `text` without leading and trailing ASCII white space (space, tab, LF, CR, FF, VT).
inline std::string_view trim_ascii(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

/// True when both texts are equal once ASCII letters are lower-cased (other bytes as they are).
inline bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

/// Appends the XML/markup escape of `c` ("&amp;", "&lt;", "&gt;") to `out`; false, appending
/// nothing, when `c` needs none.
inline bool append_xml_text_escape(std::string& out, char c) {
    switch (c) {
    case '&':
        out += "&amp;";
        return true;
    case '<':
        out += "&lt;";
        return true;
    case '>':
        out += "&gt;";
        return true;
    default:
        return false;
    }
}

/// `text` with "&", "<" and ">" escaped, for XML element content or markup text. Never fails.
inline std::string escape_xml_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (!append_xml_text_escape(out, c)) out.push_back(c);
    return out;
}

} // namespace common
