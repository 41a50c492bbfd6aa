// Species candidates from a crop embedding: the search across shards, the fixed-temperature
// softmax, the animal and cosine filters, the candidates' JSON form and the recomputation of
// stored confidences.
#pragma once

#include "core/bioclip/catalog.hpp"
#include "core/bioclip/species_index.hpp"
#include "core/common/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bioclip {

inline constexpr float kLogitScale = 98.8645f;
inline constexpr float kSoftmaxTemperature = 0.5f;
inline constexpr float kDefaultMinCosine = 0.5f;

/// One species candidate.
struct SpeciesResult {
    std::string label;
    /// The row's taxonomy object (`format_taxonomy`) as compact JSON text.
    std::string taxonomy;
    std::optional<std::string> common_name;
    float confidence = 0;
    float cosine = 0;
    std::uint64_t catalog_id = 0;
    bool via_dog_prototype = false;
    std::optional<float> dog_prototype_cos;
    /// The crop embedding, attached by identification to the first candidate; never serialised.
    std::shared_ptr<const std::vector<float>> embedding;
};

/// The candidate as its JSON object text (keys "label", "taxonomy", "commonName", "confidence",
/// "cosineSimilarity", "catalogId", then "viaDogPrototype"/"dogPrototypeCos" when set).
std::string to_json_text(const SpeciesResult &result);
/// A list as a JSON array text in rank order.
std::string to_json_text(const std::vector<SpeciesResult> &results);
/// Reads one candidate object back. Fails with Errc::parse naming the bad key.
Result<SpeciesResult> species_result_from_json(const nlohmann::json &json);
/// Reads a candidate list back. Fails with Errc::parse.
Result<std::vector<SpeciesResult>> species_results_from_json_text(std::string_view text);

/// Searches every shard for k neighbours and merges them (unique keys, nearest first). Fails with
/// "usearch search: {}".
Result<Neighbours> search_shards(std::span<const std::shared_ptr<const VectorIndex>> shards,
                                 std::span<const float> query, std::size_t k);

/// Softmax over all neighbours, then the first `top_k` animal rows of the catalog whose cosine
/// reaches `min_cosine`, confidences renormalised to sum to 1. Never fails.
std::vector<SpeciesResult> rank_neighbours_filtered(const Neighbours &neighbours,
                                                    const std::vector<CatalogRow> &catalog,
                                                    std::size_t top_k, float min_cosine);

/// A candidate for catalog row `position` (label, taxonomy and common name of the row).
SpeciesResult candidate_for_row(const std::vector<CatalogRow> &catalog, std::uint64_t position);

/// Recomputes the confidences of a stored candidate list; nothing when it cannot be recomputed.
std::optional<std::string> rescale_candidates_json(std::string_view text);

/// Engine-free ranking over one index (over-fetch 2048, minimum cosine 0.5).
Result<std::vector<SpeciesResult>> classify_with_index(const VectorIndex &index,
                                                       const std::vector<CatalogRow> &catalog,
                                                       std::span<const float> embedding,
                                                       std::size_t top_k);
Result<std::vector<SpeciesResult>>
classify_with_index_overfetch(const VectorIndex &index, const std::vector<CatalogRow> &catalog,
                              std::span<const float> embedding, std::size_t top_k,
                              std::size_t overfetch_k);
Result<std::vector<SpeciesResult>>
classify_with_index_min_cosine(const VectorIndex &index, const std::vector<CatalogRow> &catalog,
                               std::span<const float> embedding, std::size_t top_k,
                               std::size_t overfetch_k, float min_cosine);
/// The same through `search_shards`.
Result<std::vector<SpeciesResult>>
classify_with_shards(std::span<const std::shared_ptr<const VectorIndex>> shards,
                     const std::vector<CatalogRow> &catalog, std::span<const float> embedding,
                     std::size_t top_k);
Result<std::vector<SpeciesResult>>
classify_with_shards_min_cosine(std::span<const std::shared_ptr<const VectorIndex>> shards,
                                const std::vector<CatalogRow> &catalog,
                                std::span<const float> embedding, std::size_t top_k,
                                std::size_t overfetch_k, float min_cosine);

} // namespace bioclip
