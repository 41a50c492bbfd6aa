// The SQL test for a detection that no species-encoder gate holds back, shared by the encoder
// backlog, the counts of unclassified photos and the attempt counter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace collections {

/// "COALESCE({p}insect_gated, FALSE) = FALSE": a detection the insect gate does not hold back,
/// with the table prefix `prefix` ("d." or "") as {p}. Never fails.
std::string not_insect_gated(std::string_view prefix);

/// "COALESCE({p}insect_gated, FALSE) = FALSE AND COALESCE({p}blur_gated, FALSE) = FALSE AND
/// COALESCE({p}low_quality_gated, FALSE) = FALSE" with the table prefix `prefix` ("d." or "")
/// as {p}. `prefix` is our own constant text, never outside input. Never fails.
std::string not_bioclip_gated(std::string_view prefix);

/// A box with this many failed classification attempts no longer waits for candidates.
inline constexpr std::int64_t SPECIES_ATTEMPT_CAP = 3;

/// The SQL test for a box that waits for the species model to name it, with the table prefix
/// `prefix` ("d." or ""): drawn by the detector (not by hand), without candidates, neither named
/// nor rejected, held back by no gate, and with attempts left. Such a box is no evidence of an
/// animal nor of its absence. `prefix` is our own constant text. Never fails.
std::string waits_for_species(std::string_view prefix);

} // namespace collections
