// Renders an analysis document as the text of the own Analysis property.
#include "core/analysis_block/analysis_block.hpp"

#include "core/analysis_block/escape.hpp"

#include <fmt/format.h>

namespace analysis_block {

namespace {

// Builds the property as indented XML lines in one shared Lines buffer, from the head fields down
// through the detections to their taxa. render opens the outer element and calls render_detection
// for each detection, which calls render_taxon for each taxon; take then hands the text over.
// Values given to text are escaped there, whereas raw and element write what they get, so their
// callers must escape outside text first. The result depends only on the document and the prefix,
// which lets compact measure a candidate by rendering it.
constexpr std::string_view DWC_NS_DECL = "xmlns:dwc=\"http://rs.tdwg.org/dwc/terms/\"";
constexpr std::string_view RESOURCE_LI = "<rdf:li rdf:parseType=\"Resource\">";

// Writes lines into one buffer; every line but the first starts with a line feed so the block
// ends without one.
class Lines {
public:
    explicit Lines(std::string_view prefix) : p_(std::string(prefix) + ":") {}

    void raw(std::size_t indent, std::string_view text) {
        if (!out_.empty()) out_.push_back('\n');
        out_.append(indent, ' ');
        out_ += text;
    }
    // An own element (name prefixed) or a Darwin Core one (name starting with "dwc:").
    std::string name(std::string_view local) const {
        // With the prefix "own", "Taxa" becomes "own:Taxa", while "dwc:order" stays as it is
        // because its prefix is fixed by DWC_NS_DECL.
        return local.starts_with("dwc:") ? std::string(local) : p_ + std::string(local);
    }
    std::string element(std::string_view local, std::string_view escaped_value) const {
        const std::string n = name(local);
        return fmt::format("<{}>{}</{}>", n, escaped_value, n);
    }
    void text(std::size_t indent, std::string_view local, std::string_view value) {
        raw(indent, element(local, esc(value)));
    }
    // An absent value writes no line at all, but a present empty string still writes an empty
    // element.
    void text(std::size_t indent, std::string_view local, const std::optional<std::string>& value) {
        // The explicit string_view selects the overload above; a std::string converts equally well
        // to both parameter types, so the call would be ambiguous.
        if (value) text(indent, local, std::string_view(*value));
    }
    void number(std::size_t indent, std::string_view local, std::optional<float> value) {
        // The fixed format rounds to four decimals, so 0.87656 is written 0.8766 and 1 is written
        // 1.0000. fmt ignores the locale here, which keeps the decimal sign a point.
        if (value) raw(indent, element(local, fmt::format("{:.4f}", *value)));
    }
    // Moves the buffer out instead of copying it, so this has to be the last call on the object.
    std::string take() { return std::move(out_); }

private:
    std::string p_;
    std::string out_;
};

std::string vernacular_line(const Vernacular& v) {
    std::string out =
        "<dwc:vernacularName><rdf:Alt><rdf:li xml:lang=\"x-default\">" + esc(v.name) + "</rdf:li>";
    // The default entry is written in every case; a real language adds a second entry with the
    // same name. For "fr" and "Merle" the list holds Merle under x-default and again under fr.
    if (!v.lang.empty() && v.lang != "x-default") {
        out += "<rdf:li xml:lang=\"" + esc_attr(v.lang, '"') + "\">" + esc(v.name) + "</rdf:li>";
    }
    out += "</rdf:Alt></dwc:vernacularName>";
    return out;
}

void render_taxon(Lines& lines, const TaxonRecord& t) {
    lines.raw(12, RESOURCE_LI);
    lines.text(14, "dwc:scientificName", std::string_view(t.scientific_name));
    lines.text(14, "dwc:taxonRank", std::string_view(t.rank));
    if (t.vernacular) lines.raw(14, vernacular_line(*t.vernacular));
    lines.text(14, "dwc:kingdom", t.kingdom);
    lines.text(14, "dwc:phylum", t.phylum);
    lines.text(14, "dwc:class", t.class_name);
    lines.text(14, "dwc:order", t.order);
    lines.text(14, "dwc:family", t.family);
    lines.text(14, "dwc:genus", t.genus);
    lines.text(14, "dwc:specificEpithet", t.specific_epithet);
    lines.text(14, "dwc:infraspecificEpithet", t.infraspecific_epithet);
    lines.text(14, "TaxonId", t.taxon_id);
    if (!t.external_ids.empty()) {
        std::string items = "<rdf:Bag>";
        for (const std::string& id : t.external_ids)
            items += "<rdf:li>" + esc(id) + "</rdf:li>";
        items += "</rdf:Bag>";
        // The items are finished markup with each identifier already escaped, so they go through
        // element and raw; text would escape their tags.
        lines.raw(14, lines.element("ExternalIds", items));
    }
    lines.number(14, "Confidence", t.confidence);
    lines.raw(12, "</rdf:li>");
}

void render_detection(Lines& lines, const DetectionRecord& d) {
    lines.raw(8, RESOURCE_LI);
    lines.text(8, "DetectionId", std::string_view(d.detection_id));
    lines.text(8, "Status", status_text(d.status));
    const std::string area = lines.name("Area");
    // The four box values share one line, and each is written even when it is 0, unlike the
    // optional scores below.
    lines.raw(8, fmt::format("<{} rdf:parseType=\"Resource\">{}{}{}{}</{}>", area,
                             lines.element("X", fmt::format("{:.4f}", d.x)),
                             lines.element("Y", fmt::format("{:.4f}", d.y)),
                             lines.element("W", fmt::format("{:.4f}", d.w)),
                             lines.element("H", fmt::format("{:.4f}", d.h)), area));
    lines.number(8, "DetectionConfidence", d.detection_confidence);
    lines.number(8, "FocusScore", d.focus_score);
    lines.text(8, "FocusLabel", d.focus_label);
    lines.number(8, "Aesthetics", d.aesthetics);
    if (!d.taxa.empty()) {
        const std::string taxa = lines.name("Taxa");
        lines.raw(8, "<" + taxa + ">");
        lines.raw(10, "<rdf:Bag>");
        for (const TaxonRecord& t : d.taxa)
            render_taxon(lines, t);
        lines.raw(10, "</rdf:Bag>");
        lines.raw(8, "</" + taxa + ">");
    }
    lines.raw(8, "</rdf:li>");
}

} // namespace

std::string_view status_text(DetectionStatus status) {
    switch (status) {
    case DetectionStatus::validated:
        return "validated";
    case DetectionStatus::best_match:
        return "bestMatch";
    case DetectionStatus::rejected:
        return "rejected";
    }
    // Reached only by a value outside the enumerators, for instance one cast from an integer.
    return "bestMatch";
}

std::string render(const AnalysisDoc& doc, std::string_view prefix) {
    Lines lines(prefix);
    const std::string analysis = lines.name("Analysis");
    // Only the dwc prefix is declared here; the rdf prefix and the own one must be declared by the
    // markup around the block.
    lines.raw(0, fmt::format("<{} rdf:parseType=\"Resource\" {}>", analysis, DWC_NS_DECL));
    lines.text(4, "SchemaVersion", std::string_view("1.0"));
    lines.text(4, "PhotoId", doc.photo_id);
    lines.text(4, "InstallId", doc.install_id);
    lines.text(4, "AppVersion", std::string_view(doc.app_version));
    lines.text(4, "DetectorModel", doc.detector_model);
    lines.text(4, "SpeciesModel", doc.species_model);
    lines.text(4, "AnalysisDate", doc.analysis_date);
    // value_or returns a temporary string that lives until the end of this statement, long enough
    // because text copies it into the buffer.
    lines.text(4, "AreaFrame", std::string_view(doc.area_frame.value_or("oriented")));
    // This count comes from the document and the next from the list itself. compact shortens the
    // list but leaves the field alone, so a document with a count of 10 that loses 3 of its 10
    // detections shows 10 and 7.
    lines.raw(4, lines.element("DetectionCount", std::to_string(doc.detection_count)));
    lines.raw(4, lines.element("WrittenCount", std::to_string(doc.detections.size())));
    lines.text(4, "SpeciesSummary", doc.species_summary);
    lines.text(4, "CommonNameSummary", doc.common_name_summary);
    if (!doc.detections.empty()) {
        const std::string detections = lines.name("Detections");
        lines.raw(4, "<" + detections + ">");
        lines.raw(6, "<rdf:Bag>");
        for (const DetectionRecord& d : doc.detections)
            render_detection(lines, d);
        lines.raw(6, "</rdf:Bag>");
        lines.raw(4, "</" + detections + ">");
    }
    lines.raw(3, "</" + analysis + ">");
    return lines.take();
}

} // namespace analysis_block
