// The resources root ("models" and "terrain"): reachability, judging a move target, and the move
// staged in the configuration, copied, verified and switched to at the next start.
#pragma once

#include "core/common/result.hpp"
#include "core/config/config.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace resources_dir {

using Path = std::filesystem::path;

namespace reach {
struct Ok {};
struct DiskAbsent {
    Path path;
    std::string disk;
};
struct Missing {
    Path path;
};
} // namespace reach
/// Whether the configured resources root can be reached.
using Reach = std::variant<reach::Ok, reach::DiskAbsent, reach::Missing>;
/// `Ok`, `DiskAbsent { path: "p", disk: "d" }` or `Missing("p")`.
std::string debug_string(const Reach &reach);

namespace refusal {
struct TargetUnreachable {};
struct SameFolder {};
struct Nested {};
struct NotEmpty {};
struct NoSpace {
    std::uint64_t needed;
    std::uint64_t available;
};
struct NotWritable {
    std::string error;
};
} // namespace refusal
/// Why a folder cannot take the resources.
using Refusal = std::variant<refusal::TargetUnreachable, refusal::SameFolder, refusal::Nested,
                             refusal::NotEmpty, refusal::NoSpace, refusal::NotWritable>;
/// The code kept in `resources_move_error`: "target_unreachable", ..., "not_writable: <error>".
std::string reason_code(const Refusal &refusal);

namespace outcome {
struct Nothing {};
struct Moved {
    Path from;
    Path to;
    std::uint64_t bytes;
};
struct Failed {
    std::string reason;
};
} // namespace outcome
/// The result of a staged move.
using MoveOutcome = std::variant<outcome::Nothing, outcome::Moved, outcome::Failed>;

/// Whether something is mounted exactly at a folder (for the disk-absent test).
using MountedFn = std::function<bool(const Path &)>;
/// Free bytes for the user on the disk holding a path; nothing when unknown.
using FreeFn = std::function<std::optional<std::uint64_t>(const Path &)>;
/// The digest of a whole file, or the error text when it cannot be read.
using DigestFn = std::function<Result<std::string>(const Path &)>;

/// Reachability of `resources_dir` of the record; `exists` tests the configured path, `mounted`
/// (default: the mount table) decides whether its removable disk is present.
Reach reachability(const config::WrenloConfig &record,
                   const std::function<bool(const Path &)> &exists, const MountedFn &mounted = {});

/// `resources_dir` trimmed when set and not blank, else `fallback`.
Path root_from(const config::WrenloConfig &record, const Path &fallback);

/// The picked folder when it is named exactly "Wrenlo Resources", else picked/"Wrenlo Resources".
Path target_for_pick(const Path &picked);

/// Bytes free for the current user on the disk holding `path`; nothing when the system call fails.
std::optional<std::uint64_t> free_bytes(const Path &path);

/// (relative path, size) of every file under `base`, links skipped; unreadable parts are skipped.
std::vector<std::pair<Path, std::uint64_t>> files_under(const Path &base);

/// Total size of root/"models" and root/"terrain" (a missing folder counts 0).
std::uint64_t bytes_in(const Path &root);

/// Success when `target` can take `needed` bytes of resources now in `current`, else the first
/// refusal that applies. May create `target`.
std::optional<Refusal> check_target(const Path &current, const Path &target, std::uint64_t needed,
                                    std::optional<std::uint64_t> free);

/// `check_target` without creating anything, for a move staged now and made at the next start:
/// the folder that would receive the target (the target itself when it exists) must be writable
/// and on no kernel file system, else `NotWritable`.
std::optional<Refusal> check_target_in_place(const Path &current, const Path &target,
                                             std::uint64_t needed,
                                             std::optional<std::uint64_t> free);

/// The BLAKE3 digest of a whole file in lower-case hexadecimal. Fails with the read error.
Result<std::string> blake3_file(const Path &file);

/// Nothing when the trees are identical (same files, sizes and digests), else a one-line message.
/// `digest` defaults to `blake3_file`.
std::optional<std::string> verify_copy(const Path &source, const Path &copy,
                                       const DigestFn &digest = {});

/// Carries out `pending_resources_move_to` of `record` in memory (the staging is always cleared).
/// `free_fn` defaults to `free_bytes`, `digest` as in `verify_copy`.
MoveOutcome apply_pending(config::WrenloConfig &record, const Path &support_dir,
                          const FreeFn &free_fn = {}, const DigestFn &digest = {});

/// `apply_pending` on the configuration file with the real folders; writes the record back, logs,
/// and removes the old copy after a move that was recorded.
MoveOutcome apply_pending_now(const FreeFn &free_fn = {}, const DigestFn &digest = {});

/// `apply_pending_now` with a given application-support folder.
MoveOutcome apply_pending_now_in(const Path &support_dir, const FreeFn &free_fn = {},
                                 const DigestFn &digest = {});

/// Removes old/"models" and old/"terrain" (a link is removed, not followed) and the old root when
/// it is an emptied "Wrenlo Resources"; failures are logged and leave files behind.
void remove_old(const Path &old_root);

} // namespace resources_dir
