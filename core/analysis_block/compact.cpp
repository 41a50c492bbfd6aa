// Shrinks an analysis document, in a fixed order of sacrifice, until its block fits the packet.
#include "core/analysis_block/analysis_block.hpp"

#include <algorithm>

namespace analysis_block {

namespace {

bool fits(const AnalysisDoc& doc, std::string_view prefix, std::size_t base_len) {
    return base_len + render(doc, prefix).size() <= PACKET_BUDGET;
}

// Index of the detection to drop next: the first rejected one, else the best match with the lowest
// confidence (absent counts as 0, the earliest among equals); none when only validated remain.
std::optional<std::size_t> next_victim(const std::vector<DetectionRecord>& detections) {
    for (std::size_t i = 0; i < detections.size(); ++i) {
        if (detections[i].status == DetectionStatus::rejected) return i;
    }
    std::optional<std::size_t> lowest;
    for (std::size_t i = 0; i < detections.size(); ++i) {
        if (detections[i].status != DetectionStatus::best_match) continue;
        const float confidence = detections[i].detection_confidence.value_or(0.0f);
        if (!lowest || confidence < detections[*lowest].detection_confidence.value_or(0.0f)) {
            lowest = i;
        }
    }
    return lowest;
}

} // namespace

AnalysisDoc compact(const AnalysisDoc& doc, std::string_view prefix, std::size_t base_len) {
    AnalysisDoc out = doc;
    if (fits(out, prefix, base_len)) return out;
    for (DetectionRecord& d : out.detections) {
        if (d.taxa.size() > 1) d.taxa.resize(1);
    }
    if (fits(out, prefix, base_len)) return out;
    while (const auto victim = next_victim(out.detections)) {
        out.detections.erase(out.detections.begin() + static_cast<std::ptrdiff_t>(*victim));
        if (fits(out, prefix, base_len)) return out;
    }
    for (DetectionRecord& d : out.detections) {
        for (TaxonRecord& t : d.taxa)
            t.external_ids.clear();
    }
    return out;
}

} // namespace analysis_block
