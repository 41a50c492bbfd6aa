// The application's own record, inside the packet, of every field that metadata write-back wrote.
#include "core/xmp/written.hpp"

#include "core/analysis_block/escape.hpp"
#include "core/xmp/packet.hpp"
#include "core/xmp/text_util.hpp"

#include <algorithm>

namespace xmp {

namespace {

// Converts the list of written fields between its XML bag in a packet and `WrittenField` records.
// Reading finds the bag under the packet's own prefix, cuts it into list items and takes the
// fields out of each; writing builds the whole bag anew and puts it in place of the old one. To
// change one entry, a caller parses the records, upserts into the list and sets the list back,
// because setting replaces the bag rather than merging with it.
void element_line(std::string& out, std::string_view p, std::string_view name,
                  std::string_view value) {
    out += "\n      <";
    out += p;
    out += name;
    out += '>';
    out += analysis_block::esc(value);
    out += "</";
    out += p;
    out += name;
    out += '>';
}

} // namespace

WriteMode WriteMode::from_text(std::string_view text) {
    WriteMode mode;
    // The text is stored before it is matched, so an unknown mode such as "Replace" keeps its
    // spelling, has kind `other` and is written back as it was.
    mode.text_ = std::string(text);
    if (text == "fillIfEmpty") {
        mode.kind_ = Kind::fill_if_empty;
    } else if (text == "replace") {
        mode.kind_ = Kind::replace;
    } else if (text == "append") {
        mode.kind_ = Kind::append;
    }
    return mode;
}

std::vector<WrittenField> parse_written_packet(std::string_view packet) {
    std::vector<WrittenField> records;
    const std::string prefix = wrenlo_prefix_of(packet);
    const std::string p = prefix + ":";
    const auto start = find_start_tag(packet, p + "Written");
    if (!start) return records;
    // A bag without its closing tag counts as no bag, so a truncated packet yields no records
    // instead of partial ones.
    const std::size_t end = packet.find("</" + p + "Written>", *start);
    if (end == std::string_view::npos) return records;
    const std::string_view bag = packet.substr(*start, end - *start);

    static constexpr std::string_view li = "<rdf:li";
    std::size_t at = bag.find(li);
    while (at != std::string_view::npos) {
        // A piece runs from one item's opening to the next one's, and the last runs to the end of
        // the bag. This confines the field lookups below to a single record.
        const std::size_t next = bag.find(li, at + li.size());
        const std::string_view piece =
            bag.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
        // Advancing before the `Field` check matters: the `continue` below would otherwise look at
        // the same piece forever.
        at = next;
        auto field = parse_field_str(piece, p + "Field");
        if (!field) continue;
        WrittenField record;
        record.field = std::move(*field);
        // A missing Value, Mode, WrittenAt or RunId becomes empty text, whereas Lang and
        // TemplateId stay absent, so absent and empty remain distinct for those two.
        record.value = parse_field_str(piece, p + "Value").value_or("");
        record.lang = parse_field_str(piece, p + "Lang");
        record.mode = WriteMode::from_text(parse_field_str(piece, p + "Mode").value_or(""));
        record.template_id = parse_field_str(piece, p + "TemplateId");
        record.written_at = parse_field_str(piece, p + "WrittenAt").value_or("");
        record.run_id = parse_field_str(piece, p + "RunId").value_or("");
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<WrittenField> parse_written(std::string_view packet) {
    return parse_written_packet(packet);
}

std::vector<WrittenField> read_written(const std::filesystem::path& path) {
    const auto text = read_utf8_file(path);
    if (!text) return {};
    return parse_written_packet(*text);
}

void upsert_written(std::vector<WrittenField>& records, WrittenField record) {
    // Only `field` identifies a record; a new value, language or run replaces the old record
    // whole. Should the list hold duplicates, the first is the one replaced.
    const auto same = std::find_if(records.begin(), records.end(),
                                   [&](const WrittenField& r) { return r.field == record.field; });
    if (same != records.end()) {
        *same = std::move(record);
    } else {
        records.push_back(std::move(record));
    }
}

std::string written_block(const std::vector<WrittenField>& records, std::string_view prefix) {
    // The empty result is what makes `set_written_in_packet` remove the bag instead of leaving an
    // empty one.
    if (records.empty()) return {};
    const std::string p = std::string(prefix) + ":";
    std::string out = "<" + p + "Written>\n    <rdf:Bag>";
    for (const WrittenField& r : records) {
        out += "\n     <rdf:li rdf:parseType=\"Resource\">";
        element_line(out, p, "Field", r.field);
        element_line(out, p, "Value", r.value);
        // Absent optional members get no element, so parsing the block gives them back as absent,
        // not as empty text.
        if (r.lang) element_line(out, p, "Lang", *r.lang);
        element_line(out, p, "Mode", r.mode.text());
        if (r.template_id) element_line(out, p, "TemplateId", *r.template_id);
        element_line(out, p, "WrittenAt", r.written_at);
        element_line(out, p, "RunId", r.run_id);
        out += "\n     </rdf:li>";
    }
    out += "\n    </rdf:Bag>\n   </" + p + "Written>";
    return out;
}

std::string set_written_in_packet(std::string_view packet,
                                  const std::vector<WrittenField>& records) {
    // One prefix serves the tag, its namespace declaration and the block's elements; they must
    // agree for `parse_written_packet` to find the records again.
    const std::string prefix = wrenlo_prefix_of(packet);
    return set_tag_in_packet(packet, prefix + ":Written", wrenlo_ns_decl(prefix),
                             written_block(records, prefix));
}

} // namespace xmp
