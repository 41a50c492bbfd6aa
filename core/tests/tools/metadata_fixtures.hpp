// Test-time builders of embedded metadata: IIM datasets, Photoshop APP13 segments, XMP APP1
// segments and small XMP packets, spliced into the JPEGs of image_fixtures.hpp.
#pragma once

#include "core/tests/tools/image_fixtures.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace fixtures {

/// One IIM dataset with a two-byte length (or the four-byte extended form above 32,767 bytes).
inline Buf iim(std::uint8_t record, std::uint8_t dataset, std::string_view data) {
    Buf b = {0x1C, record, dataset};
    if (data.size() <= 0x7FFF) {
        be16(b, std::uint32_t(data.size()));
    } else {
        b.push_back(0x80);
        b.push_back(0x04);
        be32(b, std::uint32_t(data.size()));
    }
    append(b, data);
    return b;
}

/// The UTF-8 declaration dataset 1:90.
inline Buf iim_utf8() {
    return iim(1, 90, "\x1B%G");
}

/// A Photoshop APP13 segment holding the resources.
inline Buf app13(const Buf& resources) {
    Buf b = {0xFF, 0xED};
    be16(b, std::uint32_t(resources.size() + 16));
    append(b, std::string_view("Photoshop 3.0\0", 14));
    append(b, resources);
    return b;
}

/// A standard XMP APP1 segment holding the packet.
inline Buf xmp_app1(std::string_view packet) {
    Buf b = {0xFF, 0xE1};
    be16(b, std::uint32_t(packet.size() + 31));
    append(b, std::string_view("http://ns.adobe.com/xap/1.0/\0", 29));
    append(b, packet);
    return b;
}

/// The JPEG with the segments inserted, in order, right after SOI.
inline Buf with_segments(Buf jpeg_bytes, const std::vector<Buf>& segments) {
    Buf head(jpeg_bytes.begin(), jpeg_bytes.begin() + 2);
    for (const auto& s : segments)
        append(head, s);
    head.insert(head.end(), jpeg_bytes.begin() + 2, jpeg_bytes.end());
    return head;
}

/// An XMP packet whose single rdf:Description carries `body` (attributes and elements) with the
/// usual namespaces declared.
inline std::string xmp_packet(std::string_view body) {
    std::string p = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                    "  <rdf:Description rdf:about=\"\"\n"
                    "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
                    "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                    "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\">\n";
    p += body;
    p += "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    return p;
}

/// A "dc:description" element in the x-default language.
inline std::string dc_description(std::string_view text) {
    return "   <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + std::string(text) +
           "</rdf:li></rdf:Alt></dc:description>\n";
}

} // namespace fixtures
