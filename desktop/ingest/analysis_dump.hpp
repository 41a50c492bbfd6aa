// The analysis dump: with the diagnostic dump setting on, every analysed photo leaves the
// pictures each model saw and one row of "analysis_diag.csv" telling its road to a species.
#pragma once

#include "core/inference/detector.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace server {

class ServerState;

/// Candidates asked of the species encoder for the dump's best answer.
inline constexpr std::size_t DIAG_TOP_K = 5;

/// The detection the dump classifies: the highest confidence (the later one on a tie), nothing
/// without detections or when it lies below `min_confidence` (equal passes).
std::optional<std::size_t> diag_top_detection(const std::vector<inference::Detection>& detections,
                                              float min_confidence);

/// The species encoder's first answer (label, cosine) for `diag_top_detection` on the RGBA
/// frame; nothing when there is none, no encoder is loaded, or the encoder fails. Runs the
/// encoder on the calling thread. Never logs.
std::optional<std::pair<std::string, float>>
diag_bioclip_top(const ServerState& state, std::span<const std::uint8_t> pixels,
                 std::uint32_t width, std::uint32_t height,
                 const std::vector<inference::Detection>& detections, float min_confidence);

/// One photo's dump.
struct AnalysisDump {
    std::string tag; ///< "direct", "source" or "plugin"
    std::string id;  ///< the photo's lr_id
    std::optional<std::filesystem::path> file_path;
    std::string how; ///< "master", "preview", "rootpixels", "skip_no_pixels" or the caller's
    std::string source_path;
    std::optional<std::uint32_t> level;
    std::string orientation;
    std::span<const std::uint8_t> pixels; ///< RGBA, rows top to bottom
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<inference::Detection> detections;
    float keep_threshold = 0.5f;
    std::optional<std::pair<std::string, float>> best_species;
};

/// `text` with every character that is not a Unicode letter or digit replaced by "_".
std::string diag_file_part(std::string_view text);

/// The plain-language account of the photo's road (the CSV's last column).
std::string diag_journey(const AnalysisDump& dump);

/// Writes the dump into `folder` (created with its parents): the frame PNG, its 576 x 576
/// resize and up to six 224 x 224 crops of the boxes of at least 0.2 (only for a non-empty frame
/// whose buffer is long enough), then one row of "analysis_diag.csv" (the header first when the
/// file is new) under a process-wide lock. Every failure leaves that part out; nothing is
/// reported or logged.
void diag_dump_analysis(const std::filesystem::path& folder, const AnalysisDump& dump);

} // namespace server
