// Whether a frame sent for analysis is worth analysing again: its difference hash and the
// verdict against the rendering and the pixels analysed before.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace havrel_link {

/// 64-bit difference hash of RGBA pixels: 8 rows of 9 cells of mean luma, bit 8·r + c set when
/// cell (r, c) is brighter than its right neighbour. Sizes of 0 count as 1; pixels beyond the
/// end of a short buffer are not read (a cell without any counts as 0). Never fails.
std::uint64_t dhash(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

/// What to do with a submitted frame.
enum class FrameVerdict { analyse, same_render_sig, same_pixels };

/// "analyse", "same_render_sig" or "same_pixels".
std::string_view frame_verdict_text(FrameVerdict verdict);

/// Analyse when the photo is not `known` or the client forces it; else the same render
/// signature when both signatures are present, non-empty and equal; else the same pixels when
/// a stored hash is within 6 bits of the new one; else analyse. Never fails.
FrameVerdict frame_verdict(bool known, std::optional<std::string_view> stored_sig,
                           std::optional<std::string_view> new_sig,
                           std::optional<std::uint64_t> stored_hash, std::uint64_t new_hash,
                           bool force);

} // namespace havrel_link
