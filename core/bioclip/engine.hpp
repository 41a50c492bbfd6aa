// The species engine: encoder pool, catalog, index set and optional gates in one object shared
// by every thread that classifies crops.
#pragma once

#include "core/bioclip/catalog.hpp"
#include "core/bioclip/components.hpp"
#include "core/bioclip/model_session.hpp"
#include "core/bioclip/ranking.hpp"
#include "core/bioclip/species_index.hpp"
#include "core/common/result.hpp"
#include "core/inference/detector.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace bioclip {

/// Three durations in milliseconds.
struct ClassifyTimings {
    double preprocess_ms = 0;
    double encode_ms = 0;
    double search_ms = 0;
};

/// The outcome of one identification: candidates in rank order (possibly empty), or the marker
/// that the crop is an insect held back until an insect index is loaded.
struct Identified {
    std::vector<SpeciesResult> candidates;
    bool held_back_for_insects = false;
};

/// Identification with its timings and the crop's embedding.
struct IdentifyProfile {
    Identified identified;
    ClassifyTimings timings;
    std::vector<float> embedding;
};

/// Ranking with its timings.
struct ClassifyProfile {
    std::vector<SpeciesResult> candidates;
    ClassifyTimings timings;
};

class BioclipEngine {
public:
    /// Builds the encoder pool (calibrated or simple path), reads the catalog and the index,
    /// writing "[bioclip] step ..." progress lines to stderr. Fails with the first error of those
    /// steps, unchanged; nothing partly built is returned.
    static Result<std::unique_ptr<BioclipEngine>>
    from_file(const std::filesystem::path &encoder_path, const std::filesystem::path &index_path,
              const std::filesystem::path &catalog_path, bool use_accelerator,
              bool disable_gpu_accel, const std::optional<std::filesystem::path> &crash_sentinel,
              bool dual_encoder);

    /// One session "BIOCLIP_ENCODER" from model bytes. Fails with "bioclip session builder: ...",
    /// "load BioCLIP encoder from bytes: ..." or the catalog and index errors.
    static Result<std::unique_ptr<BioclipEngine>>
    from_bytes(std::vector<std::uint8_t> encoder_bytes, const std::filesystem::path &index_path,
               const std::filesystem::path &catalog_path, bool use_accelerator);

    /// An engine from parts already loaded (a pool of one or two sessions).
    BioclipEngine(std::vector<ModelSession> encoders, std::vector<CatalogRow> catalog,
                  LoadedIndex index);

    BioclipEngine(const BioclipEngine &) = delete;
    BioclipEngine &operator=(const BioclipEngine &) = delete;

    // --- encoders ---------------------------------------------------------------------------
    /// The session for the next encode: round-robin over the pool, starting with the first.
    ModelSession pick_encoder() const;
    /// "onnx".
    const char *backend() const;
    std::size_t encoder_count() const;
    /// The crop's unit-length embedding; preprocessing and encoding errors pass unchanged.
    Result<std::vector<float>> embed_crop(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                          std::uint32_t height,
                                          const inference::Detection &detection) const;

    // --- catalog and index ------------------------------------------------------------------
    const std::vector<CatalogRow> &catalog() const { return catalog_; }
    std::map<std::string, std::uint32_t> dex_numbers() const;
    /// Always nothing: the encoder carries no version text.
    std::optional<std::string> model_version() const { return std::nullopt; }
    std::shared_ptr<const LoadedIndex> index_snapshot() const;
    std::size_t shard_count() const;
    /// Loads a new set and swaps it in; the current set stays on failure.
    Result<std::pair<std::size_t, bool>> reload_index(const std::filesystem::path &path);
    /// Places the pending index files of `models_folder` once the current set is no longer
    /// searched (waiting at most `timeout`), then loads the set from `index_path`. The pending
    /// index files are checked first; when the new set fails to load the previous set stays in
    /// service. Fails with "index encore utilisé après {} — la mise à jour sera posée au
    /// prochain lancement", a check error or the load error.
    Result<std::pair<std::size_t, bool>>
    replace_index_files(const std::filesystem::path &index_path, std::chrono::milliseconds timeout,
                        const std::filesystem::path &models_folder);

    // --- ranking ----------------------------------------------------------------------------
    Result<std::vector<SpeciesResult>>
    rank_in(std::span<const std::shared_ptr<const VectorIndex>> shards,
            std::span<const float> embedding, std::size_t top_k, std::size_t overfetch_k,
            float min_cosine) const;
    Result<std::vector<SpeciesResult>> rank(std::span<const float> embedding, std::size_t top_k,
                                            std::size_t overfetch_k, float min_cosine) const;
    Result<std::vector<SpeciesResult>> rank_embedding(std::span<const float> embedding,
                                                      std::size_t top_k) const;
    Result<std::vector<SpeciesResult>> classify_sync(std::span<const std::uint8_t> pixels,
                                                     std::uint32_t width, std::uint32_t height,
                                                     const inference::Detection &detection,
                                                     std::size_t top_k) const;
    Result<std::vector<SpeciesResult>>
    classify_sync_overfetch(std::span<const std::uint8_t> pixels, std::uint32_t width,
                            std::uint32_t height, const inference::Detection &detection,
                            std::size_t top_k, std::size_t overfetch_k) const;
    Result<std::vector<SpeciesResult>>
    classify_sync_unfiltered(std::span<const std::uint8_t> pixels, std::uint32_t width,
                             std::uint32_t height, const inference::Detection &detection,
                             std::size_t top_k) const;
    Result<ClassifyProfile> classify_sync_profiled(std::span<const std::uint8_t> pixels,
                                                   std::uint32_t width, std::uint32_t height,
                                                   const inference::Detection &detection,
                                                   std::size_t top_k) const;
    Result<ClassifyProfile>
    classify_sync_profiled_overfetch(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                     std::uint32_t height, const inference::Detection &detection,
                                     std::size_t top_k, std::size_t overfetch_k) const;

    // --- identification ---------------------------------------------------------------------
    /// Encodes, applies the gates, holds insects back without an insect index, ranks (top_k,
    /// over-fetch 2048, minimum cosine 0.5), applies the dog-prototype rule and the rescues.
    /// Fails with encoding and search errors, or with "aucun index d'especes charge" while no
    /// index shard is loaded (so that the photo is retried rather than stored as empty).
    Result<IdentifyProfile> identify_sync_profiled(std::span<const std::uint8_t> pixels,
                                                   std::uint32_t width, std::uint32_t height,
                                                   const inference::Detection &detection,
                                                   std::size_t top_k) const;
    /// The same without timings and embedding.
    Result<Identified> identify_sync(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                     std::uint32_t height, const inference::Detection &detection,
                                     std::size_t top_k) const;
    /// The breed classifier's k best guesses when the label is a domestic-dog label; nothing
    /// otherwise, without a classifier, or when it fails (a line on stderr).
    std::optional<std::vector<BreedGuess>> breed_for(std::span<const std::uint8_t> pixels,
                                                     std::uint32_t width, std::uint32_t height,
                                                     const inference::Detection &detection,
                                                     std::string_view species_label,
                                                     std::size_t k) const;

    void set_breed(std::shared_ptr<const BreedClassifier> classifier);
    bool breed_loaded() const;
    /// Gate setters: only while the engine is being prepared, before it is shared.
    void set_animal_gate(std::shared_ptr<const AnimalGate> gate) { animal_gate_ = std::move(gate); }
    void set_insect_gate(std::shared_ptr<const InsectGate> gate) { insect_gate_ = std::move(gate); }
    void set_plant_gate(std::shared_ptr<const PlantGate> gate) { plant_gate_ = std::move(gate); }
    void set_prototypes(std::shared_ptr<const Prototypes> p) { prototypes_ = std::move(p); }
    bool has_animal_gate() const { return animal_gate_ != nullptr; }
    bool has_insect_gate() const { return insect_gate_ != nullptr; }
    bool has_plant_gate() const { return plant_gate_ != nullptr; }

    bool insect_index_present() const;
    bool insect_gate_armed() const { return !insect_index_present(); }
    std::uint64_t fp_rejected() const { return fp_rejected_.load(); }
    std::uint64_t plant_rejected() const { return plant_rejected_.load(); }

private:
    std::optional<SpeciesResult> dog_rescue(const LoadedIndex &snapshot,
                                            std::span<const std::uint8_t> pixels,
                                            std::uint32_t width, std::uint32_t height,
                                            const inference::Detection &detection,
                                            std::span<const float> embedding) const;
    void apply_dog_prototype(std::vector<SpeciesResult> &list, std::span<const float> embedding,
                             std::size_t top_k) const;

    mutable std::shared_mutex encoders_mutex_;
    std::vector<ModelSession> encoders_;
    mutable std::atomic<std::size_t> next_encoder_{0};
    std::vector<CatalogRow> catalog_;
    mutable std::shared_mutex index_mutex_;
    std::shared_ptr<const LoadedIndex> index_;
    std::shared_ptr<const InsectGate> insect_gate_;
    std::shared_ptr<const AnimalGate> animal_gate_;
    std::shared_ptr<const PlantGate> plant_gate_;
    std::shared_ptr<const Prototypes> prototypes_;
    mutable std::shared_mutex breed_mutex_;
    std::shared_ptr<const BreedClassifier> breed_;
    mutable std::atomic<std::uint64_t> fp_rejected_{0};
    mutable std::atomic<std::uint64_t> plant_rejected_{0};
};

/// True when WRENLO_DOG_PROTOTYPE is exactly "0" or "off" (read on every call).
bool prototype_disarmed();

/// The first "Canis lupus" row as a dog-prototype candidate, or nothing without one.
std::optional<SpeciesResult> dog_candidate(const std::vector<CatalogRow> &catalog, float cos,
                                           float confidence);

/// True when the label, trimmed, begins with "Canis lupus" followed by its end, " " or "(".
bool is_canis_lupus_label(std::string_view label);

/// A duration as "10s", "1.5s" or "250ms".
std::string format_duration(std::chrono::milliseconds duration);

} // namespace bioclip
