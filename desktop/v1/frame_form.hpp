// The form that carries a partner's frame: a JPEG "image" part and a "meta" part holding the
// JSON description of the photo (`FrameMeta`), and the text form of the frame hash.
//
// multipart/form-data: "image" (JPEG bytes, required; the last one wins), "meta" (FrameMeta
// JSON, optional); other parts are skipped. Refusals: 400 "bad_meta", 400 "image_required",
// 413 "frame_too_large".
#pragma once

#include "core/havrel_link/geometry.hpp"
#include "core/havrel_link/match.hpp"
#include "desktop/server/request.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace server {
class MultipartReader;

/// Largest frame body the frame routes take (the whole multipart form).
inline constexpr std::size_t FRAME_BODY_LIMIT = 32 * 1024 * 1024;

/// Where the photo lives on the partner's side.
struct FrameHost {
    std::optional<havrel_link::HostKind> kind;
    std::optional<std::string> catalog;
    std::optional<std::string> catalog_path;
    std::optional<std::string> external_id;
    std::optional<std::string> havrel_source_uuid;
    std::optional<std::string> label;
};

/// What the partner knows of the photo's master file.
struct FrameMaster {
    std::optional<std::string> path;
    std::optional<std::int64_t> size;
    std::optional<std::int64_t> mtime;
    std::optional<std::int64_t> ino;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
};

/// Photo metadata the analysis uses.
struct FrameMetadata {
    std::optional<double> lat;
    std::optional<double> lon;
    std::optional<std::string> captured_at;
    std::optional<std::int32_t> rating;
    std::optional<std::string> color_label;
    std::optional<std::string> camera_make;
    std::optional<std::string> camera_model;
    std::optional<std::string> lens;
};

/// The description of one frame; every key optional.
struct FrameMeta {
    std::optional<std::string> run_id;
    std::optional<std::string> photo_id;
    FrameHost host;
    std::optional<std::string> havrel_ref;
    std::optional<std::string> basis;
    bool edited = false;
    std::optional<std::string> render_sig;
    std::optional<std::string> render_sig_kind;
    std::optional<havrel_link::Geometry> geometry;
    FrameMaster master;
    FrameMetadata metadata;
    bool force = false;
};

/// The five renderings a frame may come from, in their documented order.
inline constexpr std::string_view FRAME_BASES[] = {"host_preview", "havrel_thumbnail",
                                                   "embedded_preview", "c1_hq_preview", "master"};

/// Reads the JSON text of a "meta" part. Fails with the reader's description on text that is
/// not JSON, a key given twice, a value of the wrong type, null where a record or flag is
/// required, an unknown host kind or an invalid geometry.
std::expected<FrameMeta, std::string> read_frame_meta(std::string_view text);

/// A frame as read from its form.
struct FrameParts {
    std::string image;
    FrameMeta meta;
};

/// Reads the parts of a frame form as they arrive. A body that breaks off or is malformed ends
/// the form where it broke; a body over `FRAME_BODY_LIMIT` answers 413 "frame_too_large"; a
/// "meta" part that does not read answers 400 "bad_meta" at once; no image part read whole
/// answers 400 "image_required".
std::expected<FrameParts, Response> read_frame_parts(MultipartReader& form);

/// `read_frame_parts` over the request's streamed body, counted against `FRAME_BODY_LIMIT`;
/// a request that is not a multipart form is answered 400 in plain text.
std::expected<FrameParts, Response> read_frame_form(const Request& request);

/// The frame hash of a stored text: optional "+", hex digits of either case, a value that fits
/// in 64 bits (leading zeros allowed beyond 16 digits). Nothing for anything else.
std::optional<std::uint64_t> phash_parse(std::string_view text);

/// The stored form of a frame hash: 16 lower-case hex digits.
std::string phash_text(std::uint64_t hash);

} // namespace server
