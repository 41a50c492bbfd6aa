// The animal group and the seven-rank chain of one detection, from its state, validated name,
// candidates and validated taxonomy: the same rules for every view that groups detections.
#pragma once

#include "core/species_current/species_current.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace collections {

/// Class and family of the detection from its parsed candidates (not an array: none): from the
/// validated taxonomy of a confirmed detection when it has a class, else from the candidate that
/// matches the validated name, else from the top candidate; none when no class is known. Never
/// fails.
std::optional<std::pair<std::string, std::string>>
taxonomy_ranks_for_detection_from(std::string_view state, std::optional<std::string_view> validated,
                                  const nlohmann::json& candidates,
                                  std::optional<std::string_view> validated_taxonomy);

/// Class and family of the detection: from the validated taxonomy of a confirmed detection
/// when it has a class, else from the candidate that matches the validated name, else from the
/// top candidate; none when no class is known. `candidates_json` that is not a JSON array counts
/// as no candidates. Never fails.
std::optional<std::pair<std::string, std::string>>
taxonomy_ranks_for_detection(std::string_view state, std::optional<std::string_view> validated,
                             std::string_view candidates_json,
                             std::optional<std::string_view> validated_taxonomy);

/// The animal group of the detection's class and family (`taxonomy_ranks_for_detection_from`);
/// `fallback` unchanged when they give none. Never fails.
std::string group_for_detection_from(std::string_view state,
                                     std::optional<std::string_view> validated,
                                     const nlohmann::json& candidates, std::string_view fallback,
                                     std::optional<std::string_view> validated_taxonomy);

/// `group_for_detection_from` over the candidates' JSON text; text that is not a JSON array
/// counts as no candidates. Never fails.
std::string group_for_detection(std::string_view state, std::optional<std::string_view> validated,
                                std::string_view candidates_json, std::string_view fallback,
                                std::optional<std::string_view> validated_taxonomy);

/// The detection's rank chain in current names: the caller's chain (the top candidate's), or
/// the validated taxonomy's, or the caller's corrected by the validated name. Never fails.
species_current::RankChain
taxonomy_chain_for_detection(std::string_view state, std::optional<std::string_view> validated,
                             species_current::RankChain chain,
                             std::optional<std::string_view> validated_taxonomy);

} // namespace collections
