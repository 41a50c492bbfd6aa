// Verified installation of a downloaded resource in the models folder: digest check, archive
// unpacking through a staging entry, placement (or parking beside a busy old version) and the
// record in installed.json.
#pragma once

#include "core/common/result.hpp"
#include "core/download/manifest.hpp"

#include <filesystem>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace download {

/// Renames `from` to `to`; returns the system error, empty on success.
using RenameFn = std::function<std::error_code(const std::filesystem::path& from,
                                               const std::filesystem::path& to)>;

/// How an installation runs; the defaults suit the application.
struct InstallOptions {
    /// SHA-256 already computed while the file was written; computed from the file when absent.
    std::optional<std::string> digest;
    /// The final rename of `place` (tests make it fail to stand for a destination in use).
    RenameFn rename;
};

/// Moves a finished file or folder to its install path. True when the new version was parked
/// under the pending name (the rename failed while both sides are files), false when it is in
/// place. Fails with the rename error ("l'ancienne version n'a pas pu être retirée : ..." when
/// the old version could not be removed either) or "dépôt en attente → {}: ...".
Result<bool> place(const std::filesystem::path& source, const std::filesystem::path& destination,
                   const RenameFn& rename = {});

/// Unpacks the ZIP archive `file` into `folder` (entries climbing out, absolute, links and
/// devices skipped; the owner's execute bit kept). Fails with Errc::parse for an unreadable
/// archive, Errc::too_large once the output passes `cap` bytes, or the write error.
Result<void> extract_zip(const std::filesystem::path& file, const std::filesystem::path& folder,
                         std::uint64_t cap);

/// Installs the finished download `file` as `spec` in the models folder and returns the install
/// path. Refuses an id or install name that is not a plain file name; checks the digest when the
/// spec has one ("sha256 mismatch for {}: expected {}, got {}", nothing written); unpacks an
/// archive into ".staging-<id>" (entries climbing out, absolute, links and devices skipped;
/// fails once the output passes 4 × size, at least 64 MiB) or moves a plain file there; places
/// the result; records the version; tidies the index files. A plain file is moved, not copied.
Result<std::filesystem::path> install_zip(const std::filesystem::path& file,
                                          const ResourceSpec& spec,
                                          const std::filesystem::path& models_folder,
                                          const InstallOptions& options = {});

} // namespace download
