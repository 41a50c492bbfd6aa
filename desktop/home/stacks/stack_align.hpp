// The stack species alignment: one species proposal for each animal followed across the frames
// of a burst, stored as the detections' ranked candidates with a "stack" marker; proposals that
// a later pass no longer makes are cleared.
#pragma once

#include "core/bioclip/ranking.hpp"
#include "core/common/result.hpp"
#include "core/stack_species/stack_species.hpp"
#include "desktop/home/stacks/stack_index.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace bioclip {
class BioclipEngine;
} // namespace bioclip

namespace server {
class ServerState;
} // namespace server

namespace server::stacks {

/// What one alignment will write.
struct Plan {
    /// Embeddings computed while planning, for detections that had none stored.
    std::vector<std::pair<std::int64_t, std::vector<float>>> new_embeddings;
    /// Detection → new `candidates_geo`; no text: already the planned value.
    std::map<std::int64_t, std::optional<std::string>> proposals;
    /// Every detection of every member photo of every stack that reached the detection step.
    std::set<std::int64_t> member_ids;
    /// False when a read failed (a photo chunk, the state query, the member detections): the
    /// pass then neither clears markers nor prunes embeddings.
    bool complete = true;
};

/// The best `k` species for an embedding.
using SpeciesRanker = std::function<Result<std::vector<bioclip::SpeciesResult>>(
    std::span<const float> embedding, std::size_t k)>;
/// The embedding of a box of the photo's thumbnail (lr_id, stored thumbnail path, box), or
/// nothing.
using ThumbEncoder = std::function<std::optional<std::vector<float>>(
    const std::string& lr_id, const std::optional<std::string>& thumbnail,
    const stack_species::Box& box)>;

/// Reads and ranks; writes nothing. Never fails: a failed read drops its chunk, stack, track or
/// detection (and marks the plan incomplete).
Plan plan_stack_species(ServerState& state, const std::vector<Stack>& stacks,
                        const SpeciesRanker& rank, const ThumbEncoder& encode, float floor);

/// The encoder of `engine` over the stored thumbnails, holding at most 32 decoded ones.
ThumbEncoder thumb_encoder(ServerState& state,
                           std::shared_ptr<const bioclip::BioclipEngine> engine);

/// One alignment with the given ranker and encoder: plans over the current index and writes the
/// proposals, clears the markers no longer proposed (their photos' place ranking is then
/// refreshed), stores new embeddings and prunes the others. Answers the rows re-proposed or
/// restored. Never fails.
std::size_t align_with(ServerState& state, const SpeciesRanker& rank, const ThumbEncoder& encode);

/// `align_with` the loaded species encoder; 0 and nothing changed without one. Never fails.
std::size_t align_stacks(ServerState& state);

} // namespace server::stacks
