// Photos whose files a validation or another box edit is writing right now, and the notice of a
// failed file write on the thread that routes a photo: the backlog leaves held photos to their
// edit, and the edit takes its own backlog row back only when nothing failed. A backlog pass
// tells why a photo's write failed once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace server {

/// Holds the listed photos for its lifetime: `file_sync_held` is true for them, so the backlog
/// and the edit's answer replay none of them while the edit writes their files.
class FileSyncHold {
public:
    explicit FileSyncHold(std::vector<std::string> lr_ids);
    FileSyncHold(const FileSyncHold&) = delete;
    FileSyncHold& operator=(const FileSyncHold&) = delete;
    ~FileSyncHold();

private:
    std::vector<std::string> lr_ids_;
};

/// Whether a live `FileSyncHold` lists the photo.
bool file_sync_held(std::string_view lr_id);

/// Watches the file writes of this thread for its lifetime: `failed` is true once a write of
/// the thread marked a photo pending (`note_file_sync_failure`).
class FileWriteWatch {
public:
    FileWriteWatch();
    FileWriteWatch(const FileWriteWatch&) = delete;
    FileWriteWatch& operator=(const FileWriteWatch&) = delete;
    ~FileWriteWatch();

    bool failed() const { return failed_; }
    void fail() { failed_ = true; }

private:
    FileWriteWatch* outer_;
    bool failed_ = false;
};

/// Tells the watches of this thread that a file write failed; nothing without one.
void note_file_sync_failure();

/// For its lifetime, the failed writes of this thread are told once per photo file: a backlog
/// pass writes a photo's keyword lineages and then its fields, and both meet the same file.
class FileSyncLogOnce {
public:
    FileSyncLogOnce();
    FileSyncLogOnce(const FileSyncLogOnce&) = delete;
    FileSyncLogOnce& operator=(const FileSyncLogOnce&) = delete;
    ~FileSyncLogOnce();

    /// True the first time for `path`.
    bool first(std::string_view path);

private:
    FileSyncLogOnce* outer_;
    std::vector<std::string> told_;
};

/// Whether the failed write of the photo file `path` is to be logged: always on a thread with no
/// live `FileSyncLogOnce`, else the first time in it.
bool log_file_sync_failure(std::string_view path);

} // namespace server
