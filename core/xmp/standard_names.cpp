// Standard XMP namespaces located by their URI; see standard_names.hpp.
#include "core/xmp/standard_names.hpp"

#include "core/xmp/text_util.hpp"

#include <optional>

namespace xmp {

namespace {

struct StandardNamespace {
    std::string_view prefix;
    std::string_view uri;
};

// The namespaces whose properties the application reads or writes, by their usual prefix.
constexpr StandardNamespace kStandard[] = {
    {"dc", "http://purl.org/dc/elements/1.1/"},
    {"xmp", "http://ns.adobe.com/xap/1.0/"},
    {"lr", "http://ns.adobe.com/lightroom/1.0/"},
    {"photoshop", "http://ns.adobe.com/photoshop/1.0/"},
    {"exif", "http://ns.adobe.com/exif/1.0/"},
};

std::size_t skip_ws(std::string_view s, std::size_t pos) {
    while (std::size_t n = white_space_at(s, pos))
        pos += n;
    return pos;
}

// The prefix the packet binds to `uri` when it does not bind `usual` to it: the first such
// declaration, in either quote style. Nothing when `usual` is bound or nothing is.
std::optional<std::string_view> other_prefix(std::string_view packet, std::string_view usual,
                                             std::string_view uri) {
    static constexpr std::string_view xmlns = "xmlns:";
    std::optional<std::string_view> other;
    for (std::size_t at = packet.find(xmlns); at != std::string_view::npos;
         at = packet.find(xmlns, at + xmlns.size())) {
        const std::size_t name = at + xmlns.size();
        std::size_t end = name;
        while (end < packet.size() && packet[end] != '=' && white_space_at(packet, end) == 0)
            ++end;
        const std::size_t eq = skip_ws(packet, end);
        if (end == name || eq >= packet.size() || packet[eq] != '=') continue;
        const std::size_t open = skip_ws(packet, eq + 1);
        if (open >= packet.size() || (packet[open] != '"' && packet[open] != '\'')) continue;
        const std::size_t close = packet.find(packet[open], open + 1);
        if (close == std::string_view::npos) break;
        if (packet.substr(open + 1, close - open - 1) != uri) continue;
        const std::string_view prefix = packet.substr(name, end - name);
        if (prefix == usual) return std::nullopt;
        if (!other) other = prefix;
    }
    return other;
}

} // namespace

PacketName name_in_packet(std::string_view packet, std::string_view tag, std::string_view ns_decl) {
    PacketName out{std::string(tag), std::string(ns_decl)};
    const std::size_t colon = tag.find(':');
    if (colon == std::string_view::npos) return out;
    const std::string_view usual = tag.substr(0, colon);
    for (const StandardNamespace& ns : kStandard) {
        if (ns.prefix != usual) continue;
        const auto other = other_prefix(packet, usual, ns.uri);
        if (!other) return out;
        out.tag = std::string(*other) + std::string(tag.substr(colon));
        const std::string usual_decl = "xmlns:" + std::string(usual) + "=";
        if (ns_decl.starts_with(usual_decl)) {
            out.ns_decl = "xmlns:" + std::string(*other) + "=" +
                          std::string(ns_decl.substr(usual_decl.size()));
        }
        return out;
    }
    return out;
}

} // namespace xmp
