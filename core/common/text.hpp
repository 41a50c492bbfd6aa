// Small text helpers shared across modules.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace common {

/// `text` without leading and trailing ASCII white space (space, tab, LF, CR, FF, VT).
inline std::string_view trim_ascii(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

/// `text` without leading and trailing spaces and tabs (the optional white space around HTTP
/// header values and parameters).
inline std::string_view trim_space_tab(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

/// Whether byte `at` of UTF-8 `text` begins a character or lies at or past its end (a cut there
/// splits no character).
inline bool char_boundary(std::string_view text, std::size_t at) {
    return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

/// `text` with the ASCII letters A-Z lowered; every other byte kept. Never fails.
inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

/// Whether `a` and `b` are the same text when ASCII letters are compared without case.
inline bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

/// Whether UTF-8 `text` holds a C0 or C1 control character or DEL (U+0080..U+009F are encoded
/// as C2 80..C2 9F).
inline bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return true;
        if (c == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
}

/// `text` as a quoted literal for a log line: quotes and backslashes escaped, control characters
/// (C0, DEL, C1) written as visible escapes, so that outside text cannot end the line. Never fails.
inline std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[12];
                std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                out += buf;
            } else if (c == 0xC2 && i + 1 < text.size() &&
                       static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                       static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
                char buf[12];
                std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(text[++i]));
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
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

/// The first `max_chars` characters (Unicode scalar values) of UTF-8 `text`; a cut never splits a
/// character. Never fails.
inline std::string_view first_chars(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!char_boundary(text, i)) continue;
        if (chars == max_chars) return text.substr(0, i);
        ++chars;
    }
    return text;
}

// Unicode-aware helpers (ICU underneath, in text.cpp). Texts are UTF-8; malformed bytes never
// make them fail.

/// `text` without Unicode white space (the White_Space property) at both ends. A malformed byte
/// counts as a non-space character.
std::string_view trim_unicode(std::string_view text);

/// The pieces of `text` between the occurrences of `separator`, each trimmed with
/// `trim_unicode`, in order; empty pieces are dropped unless `keep_empty`. An empty separator
/// gives the whole trimmed text as one piece (none when it is empty and `keep_empty` is false).
std::vector<std::string_view> split_trimmed(std::string_view text, std::string_view separator,
                                            bool keep_empty = false);

/// Full Unicode lower-casing, locale-independent ('ẞ' -> 'ß', final sigma -> 'ς'). Malformed
/// bytes become U+FFFD.
std::string lower_unicode(std::string_view text);

/// Full Unicode upper-casing, locale-independent ('ß' -> 'SS'). Malformed bytes become U+FFFD.
std::string upper_unicode(std::string_view text);

/// `text` with its first character upper-cased by the full mapping ('ßa' -> 'SSa', 'élan' ->
/// 'Élan'); the rest byte for byte. Empty text stays empty; a malformed first byte is kept.
std::string upper_first(std::string_view text);

/// Whether `text` holds a letter or a digit of any script. Malformed bytes count as neither.
bool has_alphanumeric(std::string_view text);

} // namespace common
