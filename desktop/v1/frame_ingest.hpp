// Frames pushed by partners: the verdict against what was analysed before, the analysis of a
// changed frame through the common ingest, and the facts a frame tells about its photo.
//
// POST /v1/frames, PUT /v1/photos/{id}/frame: multipart frame (see frame_form.hpp)
//   -> 200 {"analysed":false,"control":"run","created":false,"photoId","rev",
//           "verdict":"same_render_sig"|"same_pixels"}
//   -> 202
//   {"analysed":true,"catalog","control":"run","created","photoId","rev","verdict":"analyse"} | 400
//   "unknown_basis" {"allowed"} | 404 "run_not_found" | 409 "run_not_active"
//     {"control","state"} | 422 "frame_undecodable" | 422 "frame_too_small"
//     {"height","minLongEdge","width"} | 409 "photo_in_another_catalog" {"catalog","photoId"}
//     | 503 "models_not_ready" | 422 "not_analysed", and the refusals of frame_form.hpp and
//     frame_identity.hpp
#pragma once

#include "desktop/server/request.hpp"
#include "desktop/v1/frame_form.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace db {
class Connection;
} // namespace db

namespace server {

/// The shortest long edge a frame may have.
inline constexpr std::uint32_t MIN_FRAME_LONG_EDGE = 800;
/// Frames whose JPEG header declares more pixels are refused before decoding.
inline constexpr std::uint64_t MAX_FRAME_PIXELS = 100'000'000;

/// Writes what a frame tells about its photo: the render stamp of its kind and the Havrel
/// reference always, and the frame columns of `images` when it was analysed. Database errors
/// are ignored. Writer connection, held by the caller.
void record_frame_facts(db::Connection& conn, std::string_view photo_id, const FrameMeta& meta,
                        std::uint32_t width, std::uint32_t height, std::uint64_t hash,
                        bool analysed);

/// Handles one frame read from its form: `path_id` (PUT) replaces the meta's photo id. Answers
/// the skipped or analysed frame, or the refusal; never fails.
Response ingest_api_frame(const ServerState& state, const std::string& image, FrameMeta meta,
                          const std::optional<std::string>& path_id);

Result<Response> post_frame(ServerState& state, const Request& request);
Result<Response> put_frame(ServerState& state, const Request& request);

} // namespace server
