// Species classification of one photo from its decoded pixels: crop verdicts, the optional
// quality and focus gates, the species encoder per box, one write transaction, then the
// conservation score, the journal and the photo's geographic verdicts.
#pragma once

#include "core/common/result.hpp"
#include "desktop/geography/geo_verdicts_refresh.hpp"
#include "desktop/server/server_state.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace server {

struct PhotoVerdicts;
struct ClassifiedAhead;

/// How a photo's classification ended.
enum class PhotoClassification {
    /// The write step ran and committed; "analysis_done" is journalled.
    written,
    /// No image row, no box to classify or no species engine: nothing of the boxes was written.
    nothing_to_do,
    /// The write transaction failed and was rolled back; each selected box got one more
    /// failed attempt and no "analysis_done" was journalled.
    failed,
};

/// Classifies the photo's boxes that still lack candidates (RGBA `pixels`, `width` x `height`).
/// `min_confidence` defaults to the current detector threshold; `decode_ms` and `prep_label`
/// are only logged. The boxes are those of the row `ahead` names when it names one. A box
/// `ahead` holds the outcome of (for these pixels and the loaded encoder) takes it instead of
/// an encoder call. Blocks (locks, encoder threads): call it from a blocking thread.
PhotoClassification classify_image_rgba(const ServerState& state, std::string_view lr_id,
                                        std::span<const std::uint8_t> pixels, std::uint32_t width,
                                        std::uint32_t height, std::optional<float> min_confidence,
                                        double decode_ms, std::optional<std::string_view> prep_label,
                                        ClassifiedAhead* ahead = nullptr);

/// The write step of `classify_image_rgba`: the verdicts of the photo `image_id`, with the
/// photo vote, embeddings, breeds, conservation scores and "analysis_done" in their transaction
/// (after its commit, one by one and in the same writer hold, when they could fail or did).
/// Takes the embeddings of `verdicts`; fails only when the verdicts were not stored.
Result<void> store_classified_photo(const ServerState& state, std::string_view lr_id,
                                    std::int64_t image_id, PhotoVerdicts& verdicts);

/// `classify_image_rgba`; when it had nothing to do, journals "analysis_done" itself; then
/// refreshes the photo's geographic verdicts in every case.
void reclassify_image_from_rgba(const ServerState& state, std::string_view lr_id,
                                std::span<const std::uint8_t> pixels, std::uint32_t width,
                                std::uint32_t height, std::optional<float> min_confidence,
                                double decode_ms, std::optional<std::string_view> prep_label,
                                ClassifiedAhead* ahead = nullptr);

} // namespace server
