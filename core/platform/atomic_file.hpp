// Files that are never seen half-written: a unique temporary file beside the target, fsync, rename.
#pragma once

#include "core/common/result.hpp"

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

} // namespace platform
