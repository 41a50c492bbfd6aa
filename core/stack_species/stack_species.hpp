// Species across a burst stack: the kept detection embeddings (half precision, their own table),
// the member detections of a stack, the box tracker that follows each animal from photo to photo,
// and the helpers of the stack vote.
#pragma once

#include "core/bioclip/ranking.hpp"
#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace stack_species {

/// The model tag of the species encoder in use; embeddings of other encoders are never mixed.
inline constexpr std::string_view EMBEDDING_MODEL = "bioclip-2.5-vith14";

/// x1, y1, x2, y2 in the units of the stored boxes.
using Box = std::array<float, 4>;

/// One automatic or manual detection of a stack photo.
struct MemberDet {
    std::int64_t id = 0;
    std::int64_t image_id = 0;
    std::string candidates = "[]";
    bool manual = false;
    Box box{};
    std::optional<std::vector<float>> embedding;
};

/// A track while the tracker runs.
struct Open {
    std::optional<std::pair<std::size_t, Box>> previous; ///< (photo index, box) before the last
    std::vector<std::size_t> members;                     ///< indices into the member list
    std::size_t last_photo = 0;
    Box last_box{};
};

struct Short {
    std::size_t members = 0;
    bool operator==(const Short&) const = default;
};
struct Dog {
    std::int64_t image_id = 0;
    bool operator==(const Dog&) const = default;
};
struct Vote {
    bool operator==(const Vote&) const = default;
};
using TrackVerdict = std::variant<Short, Dog, Vote>;

/// One track's verdict and its members (indices into the member list, in photo order).
struct TrackPlan {
    TrackVerdict verdict;
    std::vector<std::size_t> members;
};

/// The stack is too crowded to follow animals through it.
struct Crowded {};

// --- embeddings -------------------------------------------------------------------------------

/// Each value as IEEE binary16, little-endian (round to nearest even; overflow to infinity).
std::vector<std::uint8_t> encode_embedding(std::span<const float> values);
/// The values back in single precision; nothing for a blob of odd length.
std::optional<std::vector<float>> decode_embedding(std::span<const std::uint8_t> bytes);
/// "3,10" for (3, 10); "NULL" for no id (to sit inside "IN (...)").
std::string id_list(std::span<const std::int64_t> ids);

/// Replaces the embeddings of the given detections with one delete and one insert, on the
/// caller's connection (no transaction of its own). The database error is returned unchanged.
Result<void> store_embeddings(db::Connection& conn, std::string_view model,
                              std::span<const std::pair<std::int64_t, std::vector<float>>> items);
/// The same for one detection.
Result<void> store_embedding(db::Connection& conn, std::int64_t detection_id,
                             std::string_view model, std::span<const float> embedding);
/// The stored embeddings of the ids, in order; ids without a readable row are left out. Only a
/// failure to prepare is an error.
Result<std::vector<std::pair<std::int64_t, std::vector<float>>>>
load_embeddings(db::Connection& conn, std::span<const std::int64_t> detection_ids,
                std::string_view model);

// --- stacks -----------------------------------------------------------------------------------

/// The detections of the photos, ordered by image then id, with their kept embeddings.
Result<std::vector<MemberDet>> member_dets(db::Connection& conn,
                                           std::span<const std::int64_t> image_ids);

/// Follows animals through the photos (stack order); Crowded when more than half of the photos
/// are crowded or one has more than 12 eligible detections.
std::variant<std::vector<TrackPlan>, Crowded> plan_tracks(std::span<const std::int64_t> image_ids,
                                                          std::span<const MemberDet> members);

/// 1 + IoU for overlapping boxes (IoU >= 0.15), else a centre-distance score in [0, 1].
float link_score(const Box& a, const Box& b);
/// How far a box seen after a gap strays from the track's predicted position, size and shape.
float gap_inconsistency(const Open& track, const Box& last_box, const Box& box,
                        std::size_t photo_index);

/// The normalised element-wise sum; nothing for no vectors, mixed lengths or a zero norm.
std::optional<std::vector<float>> mean_embedding(std::span<const std::span<const float>> vectors);
/// Sets each result's confidence to its mean confidence over the views (candidate JSON texts).
void confidence_from_views(std::vector<bioclip::SpeciesResult>& results,
                           std::span<const std::string> views);
/// The "label" of the first candidate of a JSON list; nothing otherwise.
std::optional<std::string> top_label(std::string_view candidates_json);

} // namespace stack_species
