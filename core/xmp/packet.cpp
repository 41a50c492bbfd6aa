// XMP packets edited as plain text: find, read and splice properties without an XML parser, so
// that every byte outside the edited stretch stays exactly as the writing program left it.
#include "core/xmp/packet.hpp"

#include "core/analysis_block/escape.hpp"
#include "core/common/text.hpp"
#include "core/xmp/standard_names.hpp"
#include "core/xmp/text_util.hpp"

#include <fmt/format.h>

#include <cassert>
#include <charconv>
#include <chrono>
#include <cstdint>

namespace xmp {

namespace {

// Locates properties by searching the text and changes them by cutting out one byte range and
// putting new text in its place. Readers and setters first ask for the name a property has in this
// particular packet, then search for that name. Setters for texts and language alternatives build
// a block and hand it to the general element setter, unless they can edit an existing attribute or
// list item in place. Values are escaped on the way in and unescaped on the way out. Offsets are
// valid only for the packet they were found in, so each edit returns a new string and later edits
// must search again.
constexpr std::size_t npos = std::string_view::npos;

std::size_t find_from(std::string_view s, std::string_view needle, std::size_t from) {
    if (from > s.size()) return npos;
    return s.find(needle, from);
}

std::string cat(std::initializer_list<std::string_view> parts) {
    std::size_t total = 0;
    for (auto p : parts)
        total += p.size();
    std::string out;
    out.reserve(total);
    for (auto p : parts)
        out += p;
    return out;
}

// Replaces the bytes from `from` up to but not including `to`. Equal offsets insert without
// removing anything, and an empty `with` deletes. Both offsets must lie within the packet.
std::string splice(std::string_view packet, std::size_t from, std::size_t to,
                   std::string_view with) {
    return cat({packet.substr(0, from), with, packet.substr(to)});
}

std::optional<std::string> non_empty_value(std::string_view raw) {
    // Trimming comes before unescaping, so white space written as a character reference survives:
    // "&#32;" yields one space, not an absent value.
    std::string value = unescape_xml(common::trim_unicode(raw));
    if (value.empty()) return std::nullopt;
    return value;
}

// Encodes one code point in one to four bytes: U+00E9 becomes C3 A9 and U+20AC becomes E2 82 AC.
// It does no checking of its own; the caller has to rule out surrogates and values above U+10FFFF.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Characters XML allows in a document; references to anything else are left undecoded.
bool is_xml_char(uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Decodes the reference starting at text[pos] == '&'; returns the bytes consumed (0 if none).
std::size_t decode_reference(std::string_view text, std::size_t pos, std::string& out) {
    static constexpr struct {
        std::string_view name;
        char value;
    } named[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    const std::string_view rest = text.substr(pos);
    for (const auto& entity : named) {
        if (rest.starts_with(entity.name)) {
            out.push_back(entity.value);
            return entity.name.size();
        }
    }
    if (!rest.starts_with("&#")) return 0;
    const std::size_t semi = rest.find(';');
    if (semi == npos) return 0;
    std::string_view digits = rest.substr(2, semi - 2);
    int base = 10;
    if (!digits.empty() && digits[0] == 'x') {
        base = 16;
        digits.remove_prefix(1);
    }
    // The length limit rejects a semicolon that merely turns up far later in the text, and eight
    // digits in either base fit into 32 bits.
    if (digits.empty() || digits.size() > 8) return 0;
    uint32_t cp = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
    // All digits must have been consumed, so "&#12a;" is no reference. Nothing has been appended
    // to `out` at this point, which lets the caller keep the ampersand as plain text.
    if (ec != std::errc{} || end != digits.data() + digits.size() || !is_xml_char(cp)) return 0;
    append_utf8(out, cp);
    return semi + 1;
}

bool is_name_end(std::string_view s, std::size_t pos) {
    // The end of the text counts as the end of a name, so loops that scan until this is true stop
    // there.
    return pos >= s.size() || s[pos] == '/' || s[pos] == '>' || white_space_at(s, pos) > 0;
}

std::size_t skip_ws(std::string_view s, std::size_t pos) {
    while (std::size_t n = white_space_at(s, pos))
        pos += n;
    return pos;
}

// An rdf:Description attribute that holds the property, with the offsets a setter needs.
struct AttrHit {
    std::size_t name_start;  // first byte of the attribute name
    std::size_t close_quote; // offset of the closing quote
    char quote;
};

// Walks through the occurrences of the name until one is preceded by white space, followed by an
// equals sign, and has "<rdf:Description" at the nearest "<" before it. The white space test
// rejects "xdc:title" when looking for "dc:title", and also the element form "<dc:title".
std::optional<AttrHit> find_description_attr(std::string_view packet, std::string_view tag) {
    std::size_t from = 0;
    while (true) {
        const std::size_t at = find_from(packet, tag, from);
        if (at == npos) return std::nullopt;
        from = at + 1;
        if (white_space_before(packet, at) == 0) continue;
        const std::size_t eq = skip_ws(packet, at + tag.size());
        if (eq >= packet.size() || packet[eq] != '=') continue;
        const std::size_t lt = packet.rfind('<', at);
        if (lt == npos || !packet.substr(lt).starts_with("<rdf:Description")) continue;
        const std::size_t open = packet.find_first_of("\"'", eq + 1);
        if (open == npos) continue;
        const std::size_t close = packet.find(packet[open], open + 1);
        if (close == npos) continue;
        return AttrHit{at, close, packet[open]};
    }
}

std::string alt_item_text(std::string_view lang, std::string_view value) {
    return cat({"<rdf:li xml:lang=\"", analysis_block::esc_attr(lang, '"'), "\">",
                analysis_block::esc(value), "</rdf:li>"});
}

// A property block whose outer element is renamed from `from` to `to` (the block of a standard
// property written under the prefix the packet binds); anything else is returned as it is.
std::string rename_block(std::string_view block, std::string_view from, std::string_view to) {
    const std::string open = cat({"<", from}), close = cat({"</", from, ">"});
    // The size test keeps the opening and closing parts from overlapping, which would make the
    // length below wrap around. For "<dc:title>A</dc:title>", 22 bytes less 9 and 11 leave ">A" to
    // be kept between the new names.
    if (from == to || !block.starts_with(open) || !is_name_end(block, open.size()) ||
        !block.ends_with(close) || block.size() < open.size() + close.size()) {
        return std::string(block);
    }
    return cat({"<", to, block.substr(open.size(), block.size() - open.size() - close.size()), "</",
                to, ">"});
}

// The first rdf:about attribute of the packet's rdf:Description elements, as rdf:about with the
// value as written, so that a new description names the same resource (a packet describes one).
// Older writers spell it without its prefix (about='uuid:...'): either spelling is read.
// rdf:about="" when none has one.
std::string about_attr_of(std::string_view packet) {
    static constexpr std::string_view description = "<rdf:Description";
    static constexpr std::string_view about = "about";
    static constexpr std::string_view prefix = "rdf:";
    for (std::size_t at = packet.find(description); at != npos;
         at = packet.find(description, at + description.size())) {
        const std::size_t attrs = at + description.size();
        if (!is_name_end(packet, attrs)) continue;
        const std::size_t gt = find_from(packet, ">", attrs);
        if (gt == npos) break;
        const std::string_view tag = packet.substr(attrs, gt - attrs);
        for (std::size_t name = tag.find(about); name != npos; name = tag.find(about, name + 1)) {
            const bool prefixed = name >= prefix.size() &&
                                  tag.substr(name - prefix.size(), prefix.size()) == prefix;
            // The name, with its prefix if it has one, must follow white space. This skips names
            // that merely end in "about", such as "x:about".
            if (white_space_before(tag, prefixed ? name - prefix.size() : name) == 0) continue;
            const std::size_t eq = skip_ws(tag, name + about.size());
            if (eq >= tag.size() || tag[eq] != '=') continue;
            const std::size_t open = skip_ws(tag, eq + 1);
            if (open >= tag.size() || (tag[open] != '"' && tag[open] != '\'')) continue;
            const std::size_t close = tag.find(tag[open], open + 1);
            if (close == npos) continue;
            // The slice runs from quote to quote, so the value keeps its original quote character
            // and escapes and needs no new escaping.
            return cat({prefix, about, "=", tag.substr(open, close + 1 - open)});
        }
    }
    return "rdf:about=\"\"";
}

bool is_allowed_description_attr(std::string_view name) {
    return name == "xmlns" || name.starts_with("xmlns:") || name == "rdf:about";
}

// Steps through the attributes one name and value at a time and stops at the first name that is
// not a namespace declaration or rdf:about. Quoted values are jumped over whole, so a name inside
// a value is not mistaken for an attribute. An unquoted value is not skipped and is checked as the
// next name.
bool description_attrs_are_wrapper_only(std::string_view attrs) {
    std::size_t pos = 0;
    while (true) {
        while (pos < attrs.size()) {
            if (std::size_t n = white_space_at(attrs, pos)) {
                pos += n;
            } else if (attrs[pos] == '/') {
                ++pos;
            } else {
                break;
            }
        }
        if (pos >= attrs.size()) return true;
        std::size_t end = pos;
        while (end < attrs.size() && attrs[end] != '=' && white_space_at(attrs, end) == 0)
            ++end;
        if (!is_allowed_description_attr(attrs.substr(pos, end - pos))) return false;
        pos = skip_ws(attrs, end);
        if (pos < attrs.size() && attrs[pos] == '=') {
            pos = skip_ws(attrs, pos + 1);
            if (pos < attrs.size() && (attrs[pos] == '"' || attrs[pos] == '\'')) {
                const std::size_t close = attrs.find(attrs[pos], pos + 1);
                pos = close == npos ? attrs.size() : close + 1;
            }
        }
    }
}

} // namespace

std::optional<std::size_t> find_sub(std::string_view haystack, std::string_view needle) {
    assert(!needle.empty() && "find_sub needs a needle");
    // With assertions compiled out, an empty needle gives no match instead of a match at offset 0.
    if (needle.empty()) return std::nullopt;
    const std::size_t at = haystack.find(needle);
    if (at == npos) return std::nullopt;
    return at;
}

// Gives the offset of the "<". The name must end right after the match, so a search for "dc:title"
// passes over "<dc:titles>". A tag cut off by the end of the packet counts as absent.
std::optional<std::size_t> find_start_tag(std::string_view packet, std::string_view tag) {
    const std::string needle = cat({"<", tag});
    std::size_t from = 0;
    while (true) {
        const std::size_t at = find_from(packet, needle, from);
        if (at == npos) return std::nullopt;
        const std::size_t after = at + needle.size();
        if (after >= packet.size()) return std::nullopt;
        if (is_name_end(packet, after)) return at;
        from = after;
    }
}

std::optional<std::string> parse_field_str(std::string_view packet, std::string_view tag) {
    // `tag` becomes a view of this local string, which therefore has to live until the function
    // returns.
    const std::string named = name_in_packet(packet, tag).tag;
    tag = named;
    const std::string attr = cat({tag, "=\""});
    if (const std::size_t at = packet.find(attr); at != npos) {
        const std::size_t start = at + attr.size();
        if (const std::size_t close = packet.find('"', start); close != npos) {
            // A blank attribute does not end the search; the element form is tried next. If both
            // forms hold text, the attribute wins.
            if (auto value = non_empty_value(packet.substr(start, close - start))) return value;
        }
    }
    const std::string open = cat({"<", tag, ">"});
    if (const std::size_t at = packet.find(open); at != npos) {
        const std::size_t start = at + open.size();
        const std::string close_tag = cat({"</", tag, ">"});
        if (const std::size_t close = packet.find(close_tag, start); close != npos) {
            return non_empty_value(packet.substr(start, close - start));
        }
    }
    return std::nullopt;
}

std::optional<std::string> parse_field_in_packet(std::string_view packet, std::string_view tag) {
    return parse_field_str(packet, tag);
}

std::optional<std::string> read_text_field(const std::filesystem::path& path,
                                           std::string_view tag) {
    const auto text = read_utf8_file(path);
    if (!text) return std::nullopt;
    return parse_field_str(*text, tag);
}

std::vector<std::string> bag_items(std::string_view packet, std::string_view tag) {
    const std::string named = name_in_packet(packet, tag).tag;
    tag = named;
    std::vector<std::string> items;
    const std::size_t start = packet.find(cat({"<", tag}));
    if (start == npos) return items;
    const std::size_t end_tag = find_from(packet, cat({"</", tag, ">"}), start);
    const std::string_view element = packet.substr(start, end_tag == npos ? npos : end_tag - start);
    const std::size_t first_gt = element.find('>');
    // A self-closing element has no items. Without this return, a search with no end tag to stop
    // it would collect the items of the properties that follow.
    if (first_gt != npos && first_gt > 0 && element[first_gt - 1] == '/') return items;

    std::size_t pos = 0;
    while (true) {
        const std::size_t li = find_from(element, "<rdf:li", pos);
        if (li == npos) break;
        const std::size_t gt = find_from(element, ">", li);
        if (gt == npos) break;
        // An item such as "<rdf:li/>" has no closing tag. Searching for one would run into the
        // next item and swallow its text.
        if (element[gt - 1] == '/') {
            pos = gt + 1;
            continue;
        }
        const std::size_t close = find_from(element, "</rdf:li>", gt + 1);
        if (close == npos) break;
        if (auto value = non_empty_value(element.substr(gt + 1, close - gt - 1))) {
            items.push_back(std::move(*value));
        }
        pos = close + std::string_view("</rdf:li>").size();
    }
    return items;
}

// Finds the bytes between the opening and closing rdf:Alt tags of the property. The offsets count
// from the start of the packet, so a position inside `inner` plus `start` is a position in the
// packet; set_lang_alt_in_packet relies on that. The result is absent if any of these tags is
// missing.
std::optional<AltSpan> alt_inner_span(std::string_view packet, std::string_view tag) {
    const std::string named = name_in_packet(packet, tag).tag;
    tag = named;
    const auto start = find_start_tag(packet, tag);
    if (!start) return std::nullopt;
    const std::size_t end_tag = find_from(packet, cat({"</", tag, ">"}), *start);
    if (end_tag == npos) return std::nullopt;
    const std::string_view element = packet.substr(*start, end_tag - *start);
    const std::size_t alt = element.find("<rdf:Alt");
    if (alt == npos) return std::nullopt;
    const std::size_t gt = find_from(element, ">", alt);
    if (gt == npos) return std::nullopt;
    const std::size_t alt_end = find_from(element, "</rdf:Alt>", gt + 1);
    if (alt_end == npos) return std::nullopt;
    AltSpan span;
    span.start = *start + gt + 1;
    span.end = *start + alt_end;
    span.inner = std::string(packet.substr(span.start, span.end - span.start));
    return span;
}

// Lists the items with offsets into `inner` that enclose the raw, still escaped content. An item
// without a readable xml:lang is listed with no language, so the item count stays right. An item
// that is never closed ends the list.
std::vector<AltItem> alt_items(std::string_view inner) {
    static constexpr std::string_view li_open = "<rdf:li";
    static constexpr std::string_view li_close = "</rdf:li>";
    std::vector<AltItem> items;
    std::size_t pos = 0;
    while (true) {
        const std::size_t li = find_from(inner, li_open, pos);
        if (li == npos) break;
        const std::size_t gt = find_from(inner, ">", li);
        if (gt == npos) break;
        const std::string_view tag_text =
            inner.substr(li + li_open.size(), gt - li - li_open.size());

        AltItem item;
        if (const std::size_t key = tag_text.find("xml:lang"); key != npos) {
            const std::size_t eq = skip_ws(tag_text, key + 8);
            if (eq < tag_text.size() && tag_text[eq] == '=') {
                const std::size_t open = tag_text.find_first_of("\"'", eq + 1);
                if (open != npos) {
                    const std::size_t close = tag_text.find(tag_text[open], open + 1);
                    if (close != npos) {
                        item.lang = unescape_xml(tag_text.substr(open + 1, close - open - 1));
                    }
                }
            }
        }
        if (tag_text.ends_with('/')) {
            // A self-closing item gets an empty range just behind its tag, so start equals end.
            item.start = item.end = gt + 1;
            pos = gt + 1;
        } else {
            const std::size_t close = find_from(inner, li_close, gt + 1);
            if (close == npos) break;
            item.start = gt + 1;
            item.end = close;
            pos = close + li_close.size();
        }
        items.push_back(std::move(item));
    }
    return items;
}

std::optional<std::string> read_lang_alt_in_packet(std::string_view packet, std::string_view tag,
                                                   std::string_view lang) {
    const auto span = alt_inner_span(packet, tag);
    if (!span) return std::nullopt;
    for (const AltItem& item : alt_items(span->inner)) {
        // The language is compared exactly, including case, and the first match decides: if its
        // text is blank, the result is absent even when a later item has the same language.
        if (item.lang && *item.lang == lang) {
            return non_empty_value(
                std::string_view(span->inner).substr(item.start, item.end - item.start));
        }
    }
    return std::nullopt;
}

// Replaces the element if the packet has it, or removes it when `block` is empty. Otherwise a
// non-empty block goes into a new rdf:Description just before "</rdf:RDF>". Without that closing
// tag there is no place for a new property, and the packet comes back unchanged.
std::string set_tag_in_packet(std::string_view packet, std::string_view tag,
                              std::string_view ns_decl, std::string_view block) {
    const PacketName named = name_in_packet(packet, tag, ns_decl);
    // Must run before `tag` is reassigned, because the block still carries the name the caller
    // used.
    const std::string renamed = rename_block(block, tag, named.tag);
    tag = named.tag;
    ns_decl = named.ns_decl;
    block = renamed;
    if (const auto start = find_start_tag(packet, tag)) {
        const std::string end_tag = cat({"</", tag, ">"});
        if (const std::size_t end = find_from(packet, end_tag, *start); end != npos) {
            return splice(packet, *start, end + end_tag.size(), block);
        }
        const std::size_t gt = find_from(packet, ">", *start);
        if (gt != npos && packet[gt - 1] == '/') return splice(packet, *start, gt + 1, block);
    }
    if (block.empty()) return std::string(packet);
    const std::size_t rdf_end = packet.find("</rdf:RDF>");
    if (rdf_end == npos) return std::string(packet);
    // The new description brings its own namespace declaration, so the prefix is bound there
    // whatever the other descriptions declare.
    const std::string description =
        cat({"<rdf:Description ", about_attr_of(packet), " ", ns_decl, ">\n   ", block,
             "\n  </rdf:Description>\n "});
    return splice(packet, rdf_end, rdf_end, description);
}

// Edits the property where it already is: an attribute stays an attribute, and everything else is
// written as an element. An absent value and an empty string both mean removal.
std::string set_text_field_in_packet(std::string_view packet, std::string_view tag,
                                     std::string_view ns_decl,
                                     const std::optional<std::string>& value) {
    const PacketName named = name_in_packet(packet, tag, ns_decl);
    tag = named.tag;
    ns_decl = named.ns_decl;
    const bool has_value = value && !value->empty();
    if (const auto hit = find_description_attr(packet, tag)) {
        if (has_value) {
            const std::string quote(1, hit->quote);
            // The value is escaped for the quote character already in use, so a quote inside it
            // cannot end the attribute early.
            return splice(
                packet, hit->name_start, hit->close_quote + 1,
                cat({tag, "=", quote, analysis_block::esc_attr(*value, hit->quote), quote}));
        }
        std::size_t from = hit->name_start;
        // The white space before the name goes with the attribute: removing the headline from
        // `rdf:about="" photoshop:Headline="A"` leaves `rdf:about=""` with no trailing gap.
        while (std::size_t n = white_space_before(packet, from))
            from -= n;
        return splice(packet, from, hit->close_quote + 1, "");
    }
    if (!has_value) return set_tag_in_packet(packet, tag, ns_decl, "");
    return set_tag_in_packet(packet, tag, ns_decl,
                             cat({"<", tag, ">", analysis_block::esc(*value), "</", tag, ">"}));
}

// Changes the text of one language and leaves the other items as they are. If the property has no
// rdf:Alt, a value creates the whole block, which also replaces a plain-text element of the same
// name, while no value changes nothing.
std::string set_lang_alt_in_packet(std::string_view packet, std::string_view tag,
                                   std::string_view ns_decl, std::string_view lang,
                                   const std::optional<std::string>& value) {
    const PacketName named = name_in_packet(packet, tag, ns_decl);
    tag = named.tag;
    ns_decl = named.ns_decl;
    const bool has_value = value && !value->empty();
    const auto span = alt_inner_span(packet, tag);
    if (!span) {
        if (!has_value) return std::string(packet);
        const std::string block =
            cat({"<", tag, ">\n    <rdf:Alt>\n     ", alt_item_text(lang, *value),
                 "\n    </rdf:Alt>\n   </", tag, ">"});
        return set_tag_in_packet(packet, tag, ns_decl, block);
    }
    const std::string_view inner = span->inner;
    const auto items = alt_items(inner);
    for (const AltItem& item : items) {
        if (!item.lang || *item.lang != lang) continue;
        // The item's range covers only its content. The last "<rdf:li" before it is its own
        // opening tag, so the whole item, including its language attribute, gets replaced.
        const std::size_t li = inner.substr(0, item.start).rfind("<rdf:li");
        const std::size_t extent_start = li == npos ? item.start : li;
        std::size_t extent_end = item.end;
        // An empty range alone does not prove a self-closing tag, because `<rdf:li
        // xml:lang="fr"></rdf:li>` has one too. Only when no closing tag follows does the item end
        // at its opening tag; searching further would take in the next item.
        const bool self_closing =
            item.start == item.end && !inner.substr(item.end).starts_with("</rdf:li>");
        if (!self_closing) {
            const std::size_t close = find_from(inner, "</rdf:li>", item.end);
            if (close != npos) extent_end = close + std::string_view("</rdf:li>").size();
        }
        const std::size_t from = span->start + extent_start;
        const std::size_t to = span->start + extent_end;
        if (has_value) return splice(packet, from, to, alt_item_text(lang, *value));
        // Removing the only item takes the whole property with it, so no empty rdf:Alt remains.
        if (items.size() == 1) return set_tag_in_packet(packet, tag, ns_decl, "");
        std::size_t cut = from;
        // Also removes the line break and indentation before the item, which would otherwise stay
        // as a blank line.
        while (cut > 0) {
            const char c = packet[cut - 1];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            --cut;
        }
        return splice(packet, cut, to, "");
    }
    if (!has_value) return std::string(packet);
    // An item for a new language goes in ahead of the existing ones.
    return splice(packet, span->start, span->start, alt_item_text(lang, *value));
}

// Escapes each item and keeps the given order and duplicates. An empty list would still produce a
// bag, so callers that want the property gone pass an empty block to the setter instead.
std::string bag_block(std::string_view tag, const std::vector<std::string>& items) {
    std::string out = cat({"<", tag, ">\n    <rdf:Bag>\n"});
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += '\n';
        out += cat({"     <rdf:li>", analysis_block::esc(items[i]), "</rdf:li>"});
    }
    out += cat({"\n    </rdf:Bag>\n   </", tag, ">"});
    return out;
}

std::string dc_subject_block(const std::vector<std::string>& keywords) {
    return bag_block("dc:subject", keywords);
}

std::string set_keywords_in_packet(std::string_view packet,
                                   const std::vector<std::string>& keywords) {
    return set_tag_in_packet(packet, "dc:subject", DC_NS_DECL,
                             keywords.empty() ? std::string() : dc_subject_block(keywords));
}

std::string set_dc_subject_in_packet(std::string_view packet,
                                     const std::vector<std::string>& keywords) {
    return set_keywords_in_packet(packet, keywords);
}

std::vector<std::string> parse_keywords_in_packet(std::string_view packet) {
    return bag_items(packet, "dc:subject");
}

// Looks for the same closing tag that set_tag_in_packet inserts in front of. When it is missing,
// adding a new property has no effect, so callers can ask here first.
bool packet_takes_values(std::string_view packet) {
    return packet.find("</rdf:RDF>") != std::string_view::npos;
}

// True only if the packet consists of wrapper elements and their descriptions carry wrapper
// attributes alone. The first pass rejects any other element name; the packet from empty_packet
// passes.
bool packet_carries_no_property(std::string_view packet) {
    for (std::size_t lt = packet.find('<'); lt != npos; lt = packet.find('<', lt + 1)) {
        if (lt + 1 >= packet.size()) return false;
        const char next = packet[lt + 1];
        // Processing instructions, closing tags, comments and declarations do not open an element.
        if (next == '?' || next == '/' || next == '!') continue;
        std::size_t end = lt + 1;
        while (!is_name_end(packet, end))
            ++end;
        const std::string_view name = packet.substr(lt + 1, end - lt - 1);
        if (name != "x:xmpmeta" && name != "rdf:RDF" && name != "rdf:Description") return false;
    }
    static constexpr std::string_view description = "<rdf:Description";
    // The second pass is needed because a property can also be written as an attribute, as in
    // `<rdf:Description dc:format="x"/>`, which the element names do not reveal.
    for (std::size_t at = packet.find(description); at != npos;
         at = packet.find(description, at + description.size())) {
        const std::size_t gt = find_from(packet, ">", at + description.size());
        if (gt == npos) return false;
        const std::size_t attrs_start = at + description.size();
        if (!description_attrs_are_wrapper_only(packet.substr(attrs_start, gt - attrs_start))) {
            return false;
        }
    }
    return true;
}

// Finds the first place where the URI appears as a double-quoted value, then goes back to the
// nearest "xmlns:" before it. The text between that and the equals sign is the prefix, so
// `xmlns:dc="..."` yields "dc".
std::string prefix_bound_to(std::string_view packet, std::string_view uri,
                            std::string_view fallback) {
    const std::string needle = cat({"=\"", uri, "\""});
    const std::size_t at = packet.find(needle);
    if (at == npos) return std::string(fallback);
    const std::size_t xmlns = packet.substr(0, at).rfind("xmlns:");
    if (xmlns == npos) return std::string(fallback);
    const std::string_view prefix = packet.substr(xmlns + 6, at - xmlns - 6);
    if (prefix.empty()) return std::string(fallback);
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // White space here means that the value belongs to a different attribute than the "xmlns:"
        // found. In `xmlns:a="x" rdf:about="URI"`, the candidate would be `a="x" rdf:about`, so
        // the fallback is used.
        if (white_space_at(prefix, i)) return std::string(fallback);
    }
    return std::string(prefix);
}

std::string wrenlo_prefix_of(std::string_view packet) {
    // The application's own properties are read and written under whatever prefix the packet
    // already binds to their namespace, and the default applies only when none is found.
    return prefix_bound_to(packet, WRENLO_NS_URI, WRENLO_DEFAULT_PREFIX);
}

std::string wrenlo_prefix(std::string_view packet) {
    return wrenlo_prefix_of(packet);
}

std::string wrenlo_ns_decl(std::string_view prefix) {
    return cat({"xmlns:", prefix, "=\"", WRENLO_NS_URI, "\""});
}

// Decodes in a single pass and never looks again at its own output, so "&amp;lt;" becomes "&lt;"
// and not "<". An ampersand that starts no valid reference is copied as it is.
std::string unescape_xml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t amp = text.find('&', pos);
        if (amp == npos) {
            out += text.substr(pos);
            break;
        }
        out += text.substr(pos, amp - pos);
        const std::size_t used = decode_reference(text, amp, out);
        if (used == 0) {
            out.push_back('&');
            pos = amp + 1;
        } else {
            pos = amp + used;
        }
    }
    return out;
}

// Contains no rdf:Description, but it does have the "</rdf:RDF>" that set_tag_in_packet needs; the
// first property set adds a description of its own.
std::string empty_packet() {
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Wrenlo\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
}

std::string now_iso8601() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // The text is "@", whole seconds since the clock's epoch, and "Z": 90 seconds after it gives
    // "@90Z". A clock set before the epoch gives "@0Z".
    return fmt::format("@{}Z", seconds < 0 ? 0 : seconds);
}

} // namespace xmp
