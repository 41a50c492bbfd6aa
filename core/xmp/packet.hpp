// XMP packets edited as plain text: find, read and splice properties without an XML parser, so
// that every byte outside the edited stretch stays exactly as the writing program left it.
// Standard properties are named with their usual prefix ("xmp:Rating"); in a packet that binds
// their namespace only to another prefix they are read and edited under that one ("xap:Rating").
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xmp {

/// The application's own namespace URI; every packet the application reads or writes uses it.
inline constexpr std::string_view WRENLO_NS_URI = "https://ns.wrenlo.app/xmp/1.0/";
/// The prefix bound to the own namespace when a packet does not declare another one.
inline constexpr std::string_view WRENLO_DEFAULT_PREFIX = "wrenlo";

/// Namespace declarations placed on a new rdf:Description that a setter creates.
inline constexpr std::string_view DC_NS_DECL = "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
inline constexpr std::string_view LR_NS_DECL = "xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\"";
inline constexpr std::string_view PHOTOSHOP_NS_DECL =
    "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"";
inline constexpr std::string_view XMP_NS_DECL = "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"";
inline constexpr std::string_view EXIF_NS_DECL = "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"";

/// The inner text of a property's rdf:Alt and where it sits in the packet.
struct AltSpan {
    std::string inner;     ///< from just after the rdf:Alt start tag to "</rdf:Alt>"
    std::size_t start = 0; ///< byte offset of `inner` in the packet
    std::size_t end = 0;   ///< byte offset of "</rdf:Alt>" in the packet
};

/// One rdf:li of an alternative: its content's offsets within the inner text and its language.
struct AltItem {
    std::size_t start = 0;
    std::size_t end = 0;
    std::optional<std::string> lang; ///< the decoded xml:lang value, absent when not readable
};

/// Offset of the first occurrence of `needle` in `haystack`; absent when there is none. An empty
/// needle is a caller error (asserted) and finds nothing.
std::optional<std::size_t> find_sub(std::string_view haystack, std::string_view needle);

/// Offset of the "<" of the first start tag named `tag` (not a longer name that begins with it);
/// absent when there is none.
std::optional<std::size_t> find_start_tag(std::string_view packet, std::string_view tag);

/// Value of a simple property, from its attribute form (double quotes) or its plain element form,
/// trimmed and unescaped; absent when missing or empty.
std::optional<std::string> parse_field_str(std::string_view packet, std::string_view tag);
/// Same as `parse_field_str`.
std::optional<std::string> parse_field_in_packet(std::string_view packet, std::string_view tag);

/// `parse_field_str` over a whole file; absent when it cannot be read as UTF-8 text.
std::optional<std::string> read_text_field(const std::filesystem::path& path, std::string_view tag);

/// Items of a bag or sequence property, trimmed and unescaped, empty ones skipped, in order;
/// an empty list when the property is missing or empty.
std::vector<std::string> bag_items(std::string_view packet, std::string_view tag);

/// The inner text of the property's rdf:Alt; absent when the property or its rdf:Alt is missing.
std::optional<AltSpan> alt_inner_span(std::string_view packet, std::string_view tag);

/// The rdf:li items of an alternative's inner text, in order; an unterminated item ends the list.
std::vector<AltItem> alt_items(std::string_view inner);

/// The value of the first item of that exact language, trimmed and unescaped; absent when there is
/// no such item or its value is empty.
std::optional<std::string> read_lang_alt_in_packet(std::string_view packet, std::string_view tag,
                                                   std::string_view lang);

/// Replaces the property's element by `block`, removes it when `block` is empty, or adds it in a
/// new rdf:Description carrying `ns_decl` and the packet's rdf:about value; the packet comes back
/// unchanged when there is nothing to remove or no "</rdf:RDF>" to add before.
std::string set_tag_in_packet(std::string_view packet, std::string_view tag,
                              std::string_view ns_decl, std::string_view block);

/// Sets a simple property (in place when it is an attribute of an rdf:Description, else as an
/// element) or removes it when the value is absent or empty. Never fails.
std::string set_text_field_in_packet(std::string_view packet, std::string_view tag,
                                     std::string_view ns_decl,
                                     const std::optional<std::string>& value);

/// Sets or removes one language of a language alternative; removing the only language removes the
/// property. Never fails; an unusable packet comes back unchanged.
std::string set_lang_alt_in_packet(std::string_view packet, std::string_view tag,
                                   std::string_view ns_decl, std::string_view lang,
                                   const std::optional<std::string>& value);

/// Generic bag block laid out for a property standing three spaces in (no item trimming).
std::string bag_block(std::string_view tag, const std::vector<std::string>& items);

/// The "dc:subject" bag block of the keywords, in the given order.
std::string dc_subject_block(const std::vector<std::string>& keywords);

/// The packet with exactly that "dc:subject" bag (removed when the list is empty). Never fails.
std::string set_keywords_in_packet(std::string_view packet,
                                   const std::vector<std::string>& keywords);
/// Same as `set_keywords_in_packet`.
std::string set_dc_subject_in_packet(std::string_view packet,
                                     const std::vector<std::string>& keywords);

/// The "dc:subject" items; empty when there are none.
std::vector<std::string> parse_keywords_in_packet(std::string_view packet);

/// True when the packet has the closing "</rdf:RDF>" the setters add new properties before; a
/// packet cut short (a crash, a full disk) has none, and every setter leaves it as it is.
bool packet_takes_values(std::string_view packet);

/// True when the packet holds only the x:xmpmeta / rdf:RDF / rdf:Description wrapper with
/// namespace declarations and rdf:about; false on anything else or malformed markup.
bool packet_carries_no_property(std::string_view packet);

/// The prefix the packet binds to the namespace `uri` (its first declaration), or `fallback` when
/// it declares none.
std::string prefix_bound_to(std::string_view packet, std::string_view uri,
                            std::string_view fallback);

/// The prefix the packet binds to the own namespace, or "wrenlo" when it declares none.
std::string wrenlo_prefix_of(std::string_view packet);
/// Same as `wrenlo_prefix_of`.
std::string wrenlo_prefix(std::string_view packet);

/// The declaration binding `prefix` to the own namespace: xmlns:prefix="URI".
std::string wrenlo_ns_decl(std::string_view prefix);

/// Decodes "&lt;", "&gt;", "&amp;", "&quot;", "&apos;" and numeric character references in one
/// pass (so "&amp;lt;" gives "&lt;"); anything it cannot decode stays as written.
std::string unescape_xml(std::string_view text);

/// The 219-byte starter packet used where a destination has no packet yet.
std::string empty_packet();

/// "@" + whole seconds since 1970 (0 before it) + "Z".
std::string now_iso8601();

} // namespace xmp
