// Difference hash of a frame and the skip-or-analyse verdict.
#include "core/havrel_link/frame_verdict.hpp"

#include <algorithm>
#include <array>
#include <bit>

namespace havrel_link {

// Shrinks a picture to a small grid of mean brightness, keeps only the direction of each
// horizontal step as a 64-bit hash, and decides from such hashes whether a frame needs analysis
// again. frame_verdict computes no hash itself: it compares two that are handed in, so both must
// come from the same dhash.
std::uint64_t dhash(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
    const std::uint64_t w = std::max<std::uint32_t>(width, 1);
    const std::uint64_t h = std::max<std::uint32_t>(height, 1);
    std::array<double, 8 * 9> cells{};
    for (std::uint64_t r = 0; r < 8; ++r) {
        // Integer bounds split the height into eight bands, and the max with y0 + 1 keeps each
        // band at least one row high. With h = 4, bands 0 and 1 both cover pixel row 0.
        const std::uint64_t y0 = h * r / 8;
        const std::uint64_t y1 = std::min(h, std::max(h * (r + 1) / 8, y0 + 1));
        for (std::uint64_t c = 0; c < 9; ++c) {
            const std::uint64_t x0 = w * c / 9;
            const std::uint64_t x1 = std::min(w, std::max(w * (c + 1) / 9, x0 + 1));
            double sum = 0.0;
            std::uint64_t counted = 0;
            for (std::uint64_t y = y0; y < y1; ++y) {
                for (std::uint64_t x = x0; x < x1; ++x) {
                    const std::uint64_t at = 4 * (y * w + x);
                    if (at + 2 >= rgba.size()) continue;
                    // The comparison of cells below is strict, so even the rounding of this sum
                    // can decide a bit. Changing the weights or the order of addition can make new
                    // hashes differ from stored ones.
                    sum += 0.114 * rgba[at + 2] + (0.587 * rgba[at + 1] + 0.299 * rgba[at]);
                    ++counted;
                }
            }
            cells[r * 9 + c] = counted == 0 ? 0.0 : sum / static_cast<double>(counted);
        }
    }
    std::uint64_t hash = 0;
    for (std::uint64_t r = 0; r < 8; ++r)
        for (std::uint64_t c = 0; c < 8; ++c)
            if (cells[r * 9 + c] > cells[r * 9 + c + 1]) hash |= std::uint64_t{1} << (8 * r + c);
    return hash;
}

std::string_view frame_verdict_text(FrameVerdict verdict) {
    switch (verdict) {
    case FrameVerdict::same_render_sig: return "same_render_sig";
    case FrameVerdict::same_pixels: return "same_pixels";
    case FrameVerdict::analyse: break;
    }
    return "analyse";
}

FrameVerdict frame_verdict(bool known, std::optional<std::string_view> stored_sig,
                           std::optional<std::string_view> new_sig,
                           std::optional<std::uint64_t> stored_hash, std::uint64_t new_hash,
                           bool force) {
    if (!known || force) return FrameVerdict::analyse;
    if (stored_sig && new_sig && !stored_sig->empty() && *stored_sig == *new_sig)
        return FrameVerdict::same_render_sig;
    if (!stored_hash) return FrameVerdict::analyse;
    // The xor leaves one set bit for each differing cell pair. Hashes 0 and 0x3f differ in 6 bits
    // and count as the same pixels; 0 and 0x7f differ in 7 and are analysed.
    return std::popcount(*stored_hash ^ new_hash) <= 6 ? FrameVerdict::same_pixels
                                                        : FrameVerdict::analyse;
}

} // namespace havrel_link
