// Places the own Analysis property in a packet and reads back its current text.
#include "core/xmp/analysis.hpp"

#include "core/xmp/packet.hpp"

namespace xmp {

// Writes the Analysis property into packet text and cuts it back out, both times under the prefix
// that wrenlo_prefix_of gives for that same packet.
std::string set_analysis_in_packet(std::string_view packet,
                                   const std::optional<analysis_block::AnalysisDoc>& doc) {
    const std::string prefix = wrenlo_prefix_of(packet);
    // The empty string is what makes the setter take the property out.
    return set_tag_in_packet(packet, prefix + ":Analysis", wrenlo_ns_decl(prefix),
                             doc ? analysis_block::render(*doc, prefix) : std::string());
}

std::optional<std::string> analysis_block_in_packet(std::string_view packet) {
    const std::string prefix = wrenlo_prefix_of(packet);
    // The tag is searched without its closing bracket, so a start tag that carries attributes is
    // found too.
    const std::size_t start = packet.find("<" + prefix + ":Analysis");
    if (start == std::string_view::npos) return std::nullopt;
    const std::string end_tag = "</" + prefix + ":Analysis>";
    const std::size_t end = packet.find(end_tag, start);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(packet.substr(start, end + end_tag.size() - start));
}

} // namespace xmp
