// The thumbnail of an identified photo made from the handler's pixels while the detector runs.
#pragma once

#include "desktop/ingest/persist_identify.hpp"

#include <cstdint>
#include <future>
#include <optional>
#include <span>

namespace server {

/// The short side above which an upload is shrunk to make its thumbnail (and its size there).
inline constexpr std::uint32_t identify_thumb_side = 800;

/// Starts, on a thread of its own, the thumbnail of an upload whose full-size decode is `rgba`
/// (`width` x `height`): its JPEG bytes and those bytes decoded again, the pixels the stored file
/// holds. No future (not `valid()`) when the upload is small enough to be its own thumbnail.
/// `rgba` must outlive the future, whose destructor waits for the thread.
std::future<std::optional<WrittenThumb>> start_identify_thumb(std::span<const std::uint8_t> rgba,
                                                              std::uint32_t width,
                                                              std::uint32_t height);

} // namespace server
