// The plant gate: a logistic regression on the species embedding telling plants, fungi and
// chromists from animals, with coefficients compiled into the program.
#pragma once

#include "core/bioclip/components.hpp"
#include "core/common/result.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plant_gate {

/// The coefficients as shipped ("plant_gate.json"); empty in a build without trained values.
extern const std::string_view PLANT_GATE_ASSET;

/// The asset's values the gate keeps.
struct Asset {
    unsigned format = 0;
    std::string encoder_model_version;
    unsigned embedding_dim = 0;
    float threshold = 0;
    float intercept = 0;
    std::vector<float> weights;
};

/// Reads the asset text. Fails on bad JSON, a missing key or a wrong type.
Result<Asset> parse_asset(std::string_view text);

class PlantGate final : public bioclip::PlantGate {
public:
    /// The gate of the compiled-in asset.
    static Result<std::shared_ptr<PlantGate>> embedded();
    /// The gate of an asset text: "plant_gate.json: unknown format {n}" or "plant_gate.json: {n}
    /// weights for dim {d}" besides the reader's errors.
    static Result<std::shared_ptr<PlantGate>> from_text(std::string_view text);

    /// The gate a species engine installs, or nothing (each refusal writes one stderr line):
    /// WRENLO_PLANT_GATE "0" or "off", an unreadable asset, or weights trained for another
    /// encoder version than `encoder_version`.
    static std::shared_ptr<PlantGate> for_encoder(const std::optional<std::string>& encoder_version);
    /// The same over a given asset text.
    static std::shared_ptr<PlantGate> for_encoder_from(std::string_view asset_text,
                                                       const std::optional<std::string>& encoder_version);

    /// The logit on the L2-normalised embedding; nothing for a wrong length, a zero or
    /// non-finite norm, or a non-finite result.
    std::optional<float> score(std::span<const float> embedding) const override;
    float threshold() const override { return threshold_; }
    /// A score strictly above the threshold.
    bool is_plant(std::span<const float> embedding) const;
    const std::string& encoder_model_version() const { return encoder_model_version_; }

private:
    PlantGate() = default;
    std::vector<float> weights_;
    std::string encoder_model_version_;
    float intercept_ = 0;
    float threshold_ = 0;
};

} // namespace plant_gate
