// Prototype embeddings in the species encoder's space: one dog prototype for the engine's dog
// rescue and felid prototypes that veto it. Their values are trained data compiled in as bytes.
#pragma once

#include "core/bioclip/components.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace breed {

/// 1,024 little-endian 32-bit floats per prototype.
inline constexpr std::size_t PROTOTYPE_BYTES = 4096;

/// The shipped prototype bytes: the dog prototype, and the felid prototypes one after another.
/// Empty in a build without trained values.
extern const std::string_view DOG_PROTOTYPE_ASSET;
extern const std::string_view FELID_PROTOTYPES_ASSET;

/// Exactly 4,096 bytes as 1,024 floats; nothing otherwise.
std::optional<std::vector<float>> decode_prototype(std::span<const std::uint8_t> bytes);

/// A dog prototype and felid prototypes, as the engine consults them.
class PrototypeSet final : public bioclip::Prototypes {
public:
    PrototypeSet(std::optional<std::vector<float>> dog, std::vector<std::vector<float>> felids)
        : dog_(std::move(dog)), felids_(std::move(felids)) {}

    std::optional<std::vector<float>> dog_prototype() const override { return dog_; }
    const std::vector<std::vector<float>>& felids() const { return felids_; }
    /// Dot product with the dog prototype (single precision, index order); nothing without one
    /// or for another length.
    std::optional<float> cosine_to_prototype(std::span<const float> embedding) const;
    /// The largest dot product with the felids of the embedding's length; nothing when none.
    std::optional<float> cosine_to_felids(std::span<const float> embedding) const override;

private:
    std::optional<std::vector<float>> dog_;
    std::vector<std::vector<float>> felids_;
};

/// The compiled-in prototypes, decoded once for the process.
const std::shared_ptr<const PrototypeSet>& shipped_prototypes();

/// The shipped dog prototype; nothing when none ships.
std::optional<std::vector<float>> dog_prototype();
/// The shipped felid prototypes; empty when none ship.
std::vector<std::vector<float>> felid_prototypes();
std::optional<float> cosine_to_prototype(std::span<const float> embedding);
std::optional<float> cosine_to_felids(std::span<const float> embedding);

} // namespace breed
