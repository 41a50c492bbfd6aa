// Reading the plant-gate asset, choosing the gate for an engine, and the plant score.
#include "core/plant_gate/plant_gate.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace plant_gate {

namespace {

// The reader and `from_text` both build their failures here, so each one carries the parse code
// and the asset's name.
Error plant_asset_error(std::string message) {
    return Error{Errc::parse, "plant_gate.json: " + std::move(message)};
}

} // namespace

Result<Asset> parse_asset(std::string_view text) {
    // With exceptions turned off, a syntax error comes back as a discarded value, which has to be
    // ruled out before any lookup.
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) return std::unexpected(plant_asset_error("invalid JSON"));
    if (!doc.is_object()) return std::unexpected(plant_asset_error("expected an object"));
    // The pointer handed back points into `doc`, so it is valid only while `doc` lives. Callers
    // dereference twice: once for the Result, once for the pointer.
    auto need = [&](const char* key) -> Result<const nlohmann::json*> {
        auto it = doc.find(key);
        if (it == doc.end())
            return std::unexpected(plant_asset_error(fmt::format("missing key \"{}\"", key)));
        return &*it;
    };
    auto wrong = [](const char* key) {
        return std::unexpected(plant_asset_error(fmt::format("bad type for \"{}\"", key)));
    };
    Asset asset;
    auto format = need("format");
    if (!format) return std::unexpected(format.error());
    // Stricter than a plain number test: 1 passes, while -1 and 1.0 are refused as a bad type.
    if (!(*format)->is_number_unsigned()) return wrong("format");
    asset.format = (*format)->get<unsigned>();
    auto version = need("encoder_model_version");
    if (!version) return std::unexpected(version.error());
    if (!(*version)->is_string()) return wrong("encoder_model_version");
    asset.encoder_model_version = (*version)->get<std::string>();
    auto dim = need("embedding_dim");
    if (!dim) return std::unexpected(dim.error());
    if (!(*dim)->is_number_unsigned()) return wrong("embedding_dim");
    asset.embedding_dim = (*dim)->get<unsigned>();
    auto threshold = need("threshold");
    if (!threshold) return std::unexpected(threshold.error());
    // Integers are accepted here too, so a threshold written as 0 reads the same as 0.0.
    if (!(*threshold)->is_number()) return wrong("threshold");
    asset.threshold = (*threshold)->get<float>();
    auto intercept = need("intercept");
    if (!intercept) return std::unexpected(intercept.error());
    if (!(*intercept)->is_number()) return wrong("intercept");
    asset.intercept = (*intercept)->get<float>();
    auto weights = need("weights");
    if (!weights) return std::unexpected(weights.error());
    if (!(*weights)->is_array()) return wrong("weights");
    asset.weights.reserve((*weights)->size());
    // One entry that is not a number refuses the whole asset, since dropping it would shift later
    // weights to the wrong embedding positions.
    for (const auto& w : **weights) {
        if (!w.is_number()) return wrong("weights");
        asset.weights.push_back(w.get<float>());
    }
    return asset;
}

Result<std::shared_ptr<PlantGate>> PlantGate::from_text(std::string_view text) {
    auto asset = parse_asset(text);
    if (!asset) return std::unexpected(asset.error());
    // The reader accepts any unsigned format number; the restriction to 1 applies only here.
    if (asset->format != 1)
        return std::unexpected(plant_asset_error(fmt::format("unknown format {}", asset->format)));
    // The gate does not keep the dimension: after this check the number of weights stands for it,
    // and `score` compares embeddings with that.
    if (asset->weights.size() != asset->embedding_dim)
        return std::unexpected(plant_asset_error(
            fmt::format("{} weights for dim {}", asset->weights.size(), asset->embedding_dim)));
    // The constructor is private, which `std::make_shared` could not call. The gate is created
    // only after both checks, so no caller gets a partly filled one.
    std::shared_ptr<PlantGate> gate(new PlantGate());
    gate->weights_ = std::move(asset->weights);
    gate->encoder_model_version_ = std::move(asset->encoder_model_version);
    gate->intercept_ = asset->intercept;
    gate->threshold_ = asset->threshold;
    return gate;
}

Result<std::shared_ptr<PlantGate>> PlantGate::embedded() { return from_text(PLANT_GATE_ASSET); }

std::shared_ptr<PlantGate> PlantGate::for_encoder_from(std::string_view asset_text,
                                                       const std::optional<std::string>& encoder_version) {
    // Only the exact values "0" and "off" disable the gate; "OFF" or an empty value leaves it on.
    // This comes before parsing, so a disabled gate reports nothing about its asset.
    if (const char* env = std::getenv("WRENLO_PLANT_GATE")) {
        const std::string_view value(env);
        if (value == "0" || value == "off") {
            std::fprintf(stderr, "[plant-gate] disabled by WRENLO_PLANT_GATE\n");
            return nullptr;
        }
    }
    auto gate = from_text(asset_text);
    if (!gate) {
        std::fprintf(stderr, "[plant-gate] embedded asset unreadable, gate off: %s\n",
                     gate.error().message.c_str());
        return nullptr;
    }
    // Weights only mean something in the embedding space they were trained on. When the caller
    // gives no version, the comparison is skipped and the gate is accepted.
    if (encoder_version && *encoder_version != (*gate)->encoder_model_version_) {
        std::fprintf(stderr,
                     "[plant-gate] trained for encoder %s, loaded encoder is %s: gate off until "
                     "retrained\n",
                     (*gate)->encoder_model_version_.c_str(), encoder_version->c_str());
        return nullptr;
    }
    return std::move(*gate);
}

std::shared_ptr<PlantGate> PlantGate::for_encoder(const std::optional<std::string>& encoder_version) {
    return for_encoder_from(PLANT_GATE_ASSET, encoder_version);
}

std::optional<float> PlantGate::score(std::span<const float> embedding) const {
    if (embedding.size() != weights_.size()) return std::nullopt;
    double squares = 0;
    // Summed in double because a large float squared can overflow: 1e30 gives 1e60, beyond float
    // but well within double.
    for (float v : embedding) squares += static_cast<double>(v) * v;
    const double length = std::sqrt(squares);
    // A zero vector has no direction and would divide by zero; a NaN or infinite component shows
    // up here as a non-finite length.
    if (squares == 0 || !std::isfinite(length)) return std::nullopt;
    double dot = 0;
    for (std::size_t i = 0; i < embedding.size(); ++i)
        dot += static_cast<double>(weights_[i]) * embedding[i];
    // Dividing the dot product by the length equals normalising first, without a copy. The
    // intercept stays unscaled: weights {1, 2}, embedding {3, 4} and intercept -1 give 11 / 5 - 1
    // = 1.2, and {6, 8} gives the same.
    const float s = static_cast<float>(dot / length) + intercept_;
    if (!std::isfinite(s)) return std::nullopt;
    return s;
}

bool PlantGate::is_plant(std::span<const float> embedding) const {
    const auto s = score(embedding);
    // An embedding without a score also yields false, so a caller that must tell "not a plant"
    // from "no answer" needs `score`.
    return s && *s > threshold_;
}

} // namespace plant_gate
