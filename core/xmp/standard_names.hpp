// Standard XMP namespaces located by their URI, so that a packet that binds one of them to
// another prefix ("xap" for the XMP basic namespace in older programs) is read and edited under
// the prefix it already uses.
#pragma once

#include <string>
#include <string_view>

namespace xmp {

/// A property's qualified name and the declaration that goes with it, as a packet spells them.
struct PacketName {
    std::string tag;
    std::string ns_decl;
};

/// `tag` (a qualified name with its usual prefix, "xmp:Rating") and `ns_decl` renamed to the
/// prefix the packet binds to that namespace when it binds it only under another prefix
/// ("xap:Rating", xmlns:xap=...). Unchanged when the usual prefix is bound, when nothing is bound,
/// and for prefixes that are not those of a standard namespace. Never fails.
PacketName name_in_packet(std::string_view packet, std::string_view tag,
                          std::string_view ns_decl = {});

} // namespace xmp
