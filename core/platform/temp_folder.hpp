// A private scratch folder under the system's temporary folder, removed with everything in it
// when its owner goes away.
#pragma once

#include "core/common/result.hpp"

#include <filesystem>
#include <string_view>

namespace platform {

/// A folder of its own (unique name, mode 0700) under `std::filesystem::temp_directory_path`,
/// deleted with its contents by the destructor. Movable, not copyable.
class TempFolder {
public:
    /// Creates "<prefix>XXXXXX" in the temporary folder ($TMPDIR, else /tmp). Fails with
    /// Errc::io when that folder is not usable or the new one cannot be made there.
    static Result<TempFolder> create(std::string_view prefix);

    TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TempFolder& operator=(TempFolder&& other) noexcept;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
    void remove() noexcept;
    std::filesystem::path path_;
};

} // namespace platform
