// Serialises writers of the same file inside this process: one mutex per path, held while a
// file is read, rebuilt and replaced, so two edits of one photo never lose each other's change.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

namespace platform {

/// Holds the process-wide lock of one path (compared after making it absolute and lexically
/// normal) from construction to destruction. Never fails; blocks while another holder exists.
class PathLock {
public:
    explicit PathLock(const std::filesystem::path& path);
    ~PathLock();
    PathLock(const PathLock&) = delete;
    PathLock& operator=(const PathLock&) = delete;

    struct Entry; ///< the shared mutex of one path (internal)

private:
    std::shared_ptr<Entry> entry_;
    std::unique_lock<std::mutex> lock_;
};

} // namespace platform
