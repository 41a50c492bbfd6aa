// Bringing a stored folder photo up to date after its file or sidecars changed: place, rating
// and colour label from the file and its sidecar, and a new analysis only when its pixels (or
// its PhotoLab rendering) really changed.
#pragma once

#include "core/source_scan/plan.hpp"

#include <cstdint>

namespace server {

class ServerState;

enum class RefreshOutcome : std::uint8_t {
    Refreshed = 0,  ///< facts refreshed, no new analysis (new pixels wait for a detector)
    Reanalysed = 1, ///< the pixels changed and the photo was analysed again
    NotDone = 2,    ///< not stored, first read failed, pixels not read or decoded, or no detection
};

/// Refreshes the stored photo `item.lr_id` from its file and sidecars; `force` analyses it again
/// even when its pixels look unchanged. New pixels with no detector loaded give the photo its
/// new thumbnail and leave its boxes for the detector's backlog (analysis mark cleared, attempts
/// 0). A photo that could not be analysed again (unreadable or undecodable pixels, a failed
/// detector run) keeps its boxes and thumbnail and its stored file identity, so the next scan
/// tries again. Blocks: call it from a blocking thread.
RefreshOutcome refresh_known_photo_with(const ServerState& state,
                                        const source_scan::RefreshItem& item, bool force);

} // namespace server
