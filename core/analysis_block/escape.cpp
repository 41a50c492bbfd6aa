// Escaping of text values written into XMP element content.
#include "core/analysis_block/escape.hpp"

#include "core/common/text.hpp"

namespace analysis_block {

// Turns plain text into text that can stand inside XMP markup: esc hands element content whole to
// the shared XML escaper, while esc_attr walks an attribute value byte by byte.
std::string esc(std::string_view text) {
    return common::escape_xml_text(text);
}

std::string esc_attr(std::string_view text, char quote) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (common::append_xml_text_escape(out, c)) continue;
        switch (c) {
        case '"':
            out += "&quot;";
            break;
        // A raw tab or line break in an attribute would be normalised to a space by the XML
        // reader.
        case '\t':
            out += "&#x9;";
            break;
        case '\n':
            out += "&#xA;";
            break;
        case '\r':
            out += "&#xD;";
            break;
        case '\'':
            if (quote == '\'') {
                out += "&apos;";
                break;
            }
            out.push_back(c);
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

} // namespace analysis_block
