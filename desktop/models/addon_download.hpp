// What the add-on status routes show of the shared model download: whether a file of the
// add-on is in the running download, its state and the record's overall bytes and error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server {

struct AddonDownload {
    bool installing = false;
    /// The file entry's state while installing, else nothing.
    std::optional<std::string> phase;
    /// The whole record's bytes while installing, else 0.
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    /// The record's error text while installing, else nothing.
    std::optional<std::string> error;
};

/// The download fields for the resource `id`, from a snapshot of the progress record.
AddonDownload addon_download(std::string_view id);

/// The size of `id` in the built-in manifest; 0 when it has no such entry.
std::uint64_t builtin_size(std::string_view id);

} // namespace server
