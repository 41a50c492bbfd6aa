// The analysis of one photo as an XMP property in the own namespace: detections, scores and their
// taxa in Darwin Core terms, rendered as text and trimmed to fit a JPEG's single XMP segment.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace analysis_block {

/// The review state of a detection, written as "validated", "bestMatch" or "rejected".
enum class DetectionStatus { validated, best_match, rejected };

/// The text written for a status.
std::string_view status_text(DetectionStatus status);

/// A common name and its language ("x-default" or empty for the default one).
struct Vernacular {
    std::string lang;
    std::string name;

    bool operator==(const Vernacular&) const = default;
};

/// One taxon of a detection; the members mirror the Darwin Core terms of the block and the keys of
/// its JSON form (scientificName, rank, vernacular, kingdom ... taxonId, externalIds, confidence).
struct TaxonRecord {
    std::string scientific_name;
    std::string rank;
    std::optional<Vernacular> vernacular;
    std::optional<std::string> kingdom;
    std::optional<std::string> phylum;
    std::optional<std::string> class_name;
    std::optional<std::string> order;
    std::optional<std::string> family;
    std::optional<std::string> genus;
    std::optional<std::string> specific_epithet;
    std::optional<std::string> infraspecific_epithet;
    std::optional<std::string> taxon_id;
    std::vector<std::string> external_ids;
    std::optional<float> confidence;

    bool operator==(const TaxonRecord&) const = default;
};

/// One detection: its box in the document's area frame, scores and taxa.
struct DetectionRecord {
    std::string detection_id;
    DetectionStatus status = DetectionStatus::best_match;
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    std::optional<float> detection_confidence;
    std::optional<float> focus_score;
    std::optional<std::string> focus_label;
    std::optional<float> aesthetics;
    std::vector<TaxonRecord> taxa;

    bool operator==(const DetectionRecord&) const = default;
};

/// The analysis of one photo; members are written in the own elements of the same names
/// (PhotoId, InstallId, AppVersion, ...).
struct AnalysisDoc {
    std::optional<std::string> photo_id;
    std::optional<std::string> install_id;
    std::string app_version;
    std::optional<std::string> detector_model;
    std::optional<std::string> species_model;
    std::optional<std::string> analysis_date;
    std::optional<std::string> area_frame; ///< "oriented" when absent
    uint64_t detection_count = 0;
    std::optional<std::string> species_summary;
    std::optional<std::string> common_name_summary;
    std::vector<DetectionRecord> detections;

    bool operator==(const AnalysisDoc&) const = default;
};

/// Largest packet, in bytes, that the block must fit in beside the rest of the packet.
inline constexpr std::size_t PACKET_BUDGET = 65'000;

/// The block text under the own `prefix` (without the colon): same document and prefix give the
/// same bytes. Never fails.
std::string render(const AnalysisDoc& doc, std::string_view prefix);

/// A reduced copy of `doc` whose rendering fits beside `base_len` bytes of packet: extra taxa go
/// first, then rejected detections, then best matches of lowest confidence, and at last external
/// identifiers. Validated detections are never dropped, so the result may still not fit.
AnalysisDoc compact(const AnalysisDoc& doc, std::string_view prefix, std::size_t base_len);

/// The JSON object of a taxon: every key present, absent values null, a non-finite confidence null.
void to_json(nlohmann::json& out, const TaxonRecord& taxon);

} // namespace analysis_block
