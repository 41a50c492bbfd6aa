// Places the own Analysis property in a packet and reads back its current text.
#pragma once

#include "core/analysis_block/analysis_block.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace xmp {

/// The packet with the Analysis block rendered from `doc` under the packet's own prefix, or with
/// the block removed when no document is given. Never fails.
std::string set_analysis_in_packet(std::string_view packet,
                                   const std::optional<analysis_block::AnalysisDoc>& doc);

/// The block's current text, from its start tag through its end tag; absent when either is missing.
std::optional<std::string> analysis_block_in_packet(std::string_view packet);

} // namespace xmp
