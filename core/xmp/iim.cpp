// The five IPTC fields as the XMP packet holds them: read out of a packet, or filled into it.
#include "core/xmp/iim.hpp"

#include "core/common/text.hpp"
#include "core/xmp/packet.hpp"
#include "core/xmp/text_util.hpp"

#include <algorithm>
#include <optional>

namespace xmp {

namespace {

// Moves IPTC values between a field struct and packet text by way of the packet readers and
// setters. Reading normalises texts so that blank ones count as absent. Importing threads one
// growing copy of the packet through the setters, each step working on the result of the one
// before. A value already in the packet wins over the imported one, and keywords are merged rather
// than replaced.
std::optional<std::string> trimmed(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    const std::string_view t = common::trim_unicode(*value);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

bool is_blank(const std::optional<std::string>& value) {
    return !value || common::trim_unicode(*value).empty();
}

} // namespace

iptc::IimFields iim_fields_from_packet(std::string_view packet) {
    iptc::IimFields fields;
    // The packet readers trim before they decode references, so a value written as "&#32;" arrives
    // here as one space; the second trim turns it into an absent field.
    fields.title = trimmed(read_lang_alt_in_packet(packet, "dc:title", "x-default"));
    fields.description = trimmed(read_lang_alt_in_packet(packet, "dc:description", "x-default"));
    fields.headline = trimmed(parse_field_str(packet, "photoshop:Headline"));
    fields.country = trimmed(parse_field_str(packet, "photoshop:Country"));
    for (std::string& keyword : bag_items(packet, "dc:subject")) {
        if (auto value = trimmed(keyword)) fields.keywords.push_back(std::move(*value));
    }
    return fields;
}

std::string import_iim_into_packet(std::string_view packet, const iptc::IimFields& fields) {
    std::string out(packet);
    struct LangAlt {
        std::string_view tag;
        const std::optional<std::string>& value;
    };
    for (const LangAlt& alt :
         {LangAlt{"dc:title", fields.title}, LangAlt{"dc:description", fields.description}}) {
        if (!alt.value) continue;
        // Read from the growing copy, not from the input. A property that is present but blank
        // counts as missing and gets filled.
        if (!is_blank(read_lang_alt_in_packet(out, alt.tag, "x-default"))) continue;
        out = set_lang_alt_in_packet(out, alt.tag, DC_NS_DECL, "x-default", alt.value);
    }
    struct Simple {
        std::string_view tag;
        const std::optional<std::string>& value;
    };
    for (const Simple& simple : {Simple{"photoshop:Headline", fields.headline},
                                 Simple{"photoshop:Country", fields.country}}) {
        if (!simple.value) continue;
        if (!is_blank(parse_field_str(out, simple.tag))) continue;
        out = set_text_field_in_packet(out, simple.tag, PHOTOSHOP_NS_DECL, simple.value);
    }
    std::vector<std::string> keywords = parse_keywords_in_packet(out);
    bool appended = false;
    for (const std::string& keyword : fields.keywords) {
        // The comparison is exact, so "paris" is added next to "Paris". Because the list grows as
        // it goes, a keyword that occurs twice in the fields is appended once.
        if (std::find(keywords.begin(), keywords.end(), keyword) != keywords.end()) continue;
        keywords.push_back(keyword);
        appended = true;
    }
    // Setting the bag rebuilds its whole text, so it is skipped when no keyword was added, to keep
    // the original bytes.
    if (appended) out = set_dc_subject_in_packet(out, keywords);
    return out;
}

} // namespace xmp
