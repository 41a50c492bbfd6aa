// Decoding the prototype vectors and the cosine measures over them.
#include "core/breed/prototypes.hpp"

#include <bit>
#include <cstring>

namespace breed {

namespace {

// Rebuilds float vectors from raw bytes and scores embeddings against them with dot products. The
// shipped set is decoded on first use and then shared; the free functions at the end forward to
// it, while a PrototypeSet built directly works on its own vectors. The dot product indexes the
// second span up to the first one's length, so its callers compare lengths beforehand. The result
// equals a cosine only for vectors of unit length.
float proto_dot(std::span<const float> a, std::span<const float> b) {
    float sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    return sum;
}

// A view, not a copy: the text must outlive the span.
std::span<const std::uint8_t> asset_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

std::optional<std::vector<float>> decode_prototype(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != PROTOTYPE_BYTES) return std::nullopt;
    std::vector<float> out(PROTOTYPE_BYTES / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Shifting makes the result independent of the host's byte order: bytes 00 00 80 3F give
        // 0x3F800000, which is 1.0f. Widening each byte first keeps the shift by 24 in unsigned
        // arithmetic.
        const std::uint32_t bits = std::uint32_t{bytes[4 * i]} | std::uint32_t{bytes[4 * i + 1]} << 8 |
                                   std::uint32_t{bytes[4 * i + 2]} << 16 |
                                   std::uint32_t{bytes[4 * i + 3]} << 24;
        out[i] = std::bit_cast<float>(bits);
    }
    return out;
}

std::optional<float> PrototypeSet::cosine_to_prototype(std::span<const float> embedding) const {
    if (!dog_ || dog_->size() != embedding.size()) return std::nullopt;
    return proto_dot(embedding, *dog_);
}

std::optional<float> PrototypeSet::cosine_to_felids(std::span<const float> embedding) const {
    // Starts empty instead of at 0, so negative results still count: -0.3 and -0.1 give -0.1.
    std::optional<float> best;
    for (const auto& felid : felids_) {
        if (felid.size() != embedding.size()) continue;
        const float cos = proto_dot(embedding, felid);
        if (!best || cos > *best) best = cos;
    }
    return best;
}

const std::shared_ptr<const PrototypeSet>& shipped_prototypes() {
    static const std::shared_ptr<const PrototypeSet> set = [] {
        auto dog = decode_prototype(asset_bytes(DOG_PROTOTYPE_ASSET));
        std::vector<std::vector<float>> felids;
        const auto bytes = asset_bytes(FELID_PROTOTYPES_ASSET);
        // Takes whole blocks only: 10,000 bytes would give prototypes at 0 and 4,096, and the last
        // 1,808 bytes would be ignored.
        for (std::size_t at = 0; at + PROTOTYPE_BYTES <= bytes.size(); at += PROTOTYPE_BYTES)
            if (auto felid = decode_prototype(bytes.subspan(at, PROTOTYPE_BYTES)))
                felids.push_back(std::move(*felid));
        return std::make_shared<const PrototypeSet>(std::move(dog), std::move(felids));
    }();
    return set;
}

std::optional<std::vector<float>> dog_prototype() { return shipped_prototypes()->dog_prototype(); }
std::vector<std::vector<float>> felid_prototypes() { return shipped_prototypes()->felids(); }
std::optional<float> cosine_to_prototype(std::span<const float> embedding) {
    return shipped_prototypes()->cosine_to_prototype(embedding);
}
std::optional<float> cosine_to_felids(std::span<const float> embedding) {
    return shipped_prototypes()->cosine_to_felids(embedding);
}

} // namespace breed
