// Files that are never seen half-written: a unique temporary file beside the target, fsync, rename.
#pragma once

#include "core/common/result.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>

namespace platform {

/// The step of an atomic replacement that failed.
enum class AtomicStep {
    write,  ///< creating, writing, flushing or closing the temporary file
    rename, ///< renaming the temporary file over the target
};

/// A failed atomic replacement: the step, the temporary file's path and the system error.
struct AtomicWriteError {
    AtomicStep step = AtomicStep::write;
    std::filesystem::path temp;
    Error cause;
};

/// `write_file_atomic` that tells which step failed and the temporary path it used; the
/// temporary file is removed on every failure and the target is left as it was.
std::expected<void, AtomicWriteError> write_file_atomic_steps(const std::filesystem::path& path,
                                                              std::string_view bytes,
                                                              unsigned new_file_mode = 0644);

/// Replaces (or creates) `path` with `bytes`: the data go to a uniquely named temporary file in
/// the same folder (created exclusively, never through a symbolic link), are flushed to disk, and
/// the file is renamed over the target; the folder is synced too. An existing target keeps its
/// permission bits; a new file gets `new_file_mode`. On any failure the temporary file is removed,
/// the target is untouched, and the error (Errc::io or Errc::no_space) names the failing step.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               unsigned new_file_mode = 0644);

/// `write_file_atomic` for a name that must be free: the flushed temporary file takes `path` only
/// when nothing is there, so no existing file is replaced and no partial file is seen under the
/// name. Fails with Errc::already_exists when the name is taken (the temporary removed), or as
/// `write_file_atomic` does.
Result<void> write_new_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                   unsigned new_file_mode = 0644);

/// From now on, lists the path of every temporary file of this process's atomic writes (and of
/// each `TemporaryIntent`) in `intent_file` (flushed before the temporary is created, taken off
/// once it is renamed or removed), so that a crash in between leaves nothing for good: the next
/// start's `remove_abandoned_temporaries` deletes it. A list that cannot be written is dropped
/// silently: the writes themselves go on as before.
void record_temporaries_in(const std::filesystem::path& intent_file);

/// Deletes the temporaries `intent_file` still lists that exist (only regular files named as our
/// temporaries are: ".<name>.<10 characters>.tmp" or "<name>.partial"), then empties the list.
/// Run at start, before `record_temporaries_in`. Returns how many were deleted; never fails.
std::size_t remove_abandoned_temporaries(const std::filesystem::path& intent_file);

/// Lists a temporary file made by other means than `write_file_atomic` (a backup's ".partial"
/// copy) for as long as it lives.
class TemporaryIntent {
public:
    explicit TemporaryIntent(std::filesystem::path temp);
    ~TemporaryIntent();
    TemporaryIntent(const TemporaryIntent&) = delete;
    TemporaryIntent& operator=(const TemporaryIntent&) = delete;

private:
    std::filesystem::path temp_;
};

/// Tests only: runs `hook` with the temporary path between its write and its rename.
void set_before_rename_hook_for_testing(void (*hook)(const std::filesystem::path& temp));

} // namespace platform
