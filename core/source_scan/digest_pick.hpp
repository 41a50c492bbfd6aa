// Which photo a new file with the bytes of several gone photos is: the one of the same file
// name, then the one that left last; none when that still leaves more than one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace source_scan {

/// A gone photo with the new file's bytes.
struct GoneCopy {
    std::string_view path;  ///< where its file was
    std::int64_t left_at = 0; ///< when it was kept aside (a photo found gone now: this scan's time)
};

/// The index in `copies` of the photo the file at `path` is; nothing when none is, or when
/// neither name nor time tells them apart.
std::optional<std::size_t> pick_gone_copy(std::span<const GoneCopy> copies, std::string_view path);

} // namespace source_scan
