// The database file: opening it (write-ahead log trouble, another instance, memory limit),
// backups, the staged restore applied at the next start, and telling another instance apart.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace database {

/// D.wal beside the database D ("wrenlo.duckdb.wal").
std::filesystem::path wal_path(const std::filesystem::path& db_path);
/// "wrenlo.duckdb.restore-pending": a backup waiting to replace the database at the next start.
std::filesystem::path staged_restore_path(const std::filesystem::path& db_path);
/// "wrenlo.duckdb.pre-restore": the database as it was before the last restore.
std::filesystem::path pre_restore_path(const std::filesystem::path& db_path);
/// "wrenlo.duckdb.pre-restore.wal": the write-ahead log that went with it.
std::filesystem::path pre_restore_wal_path(const std::filesystem::path& db_path);

/// Opens the database file, switches off extension downloads, puts back the rows of an
/// interrupted table rebuild, runs the migrations and lowers the memory limit. When the open
/// fails with a write-ahead log present and no sign of another process, the log is renamed
/// aside with a time stamp (never deleted), logged, and the open tried once more; a log that
/// DuckDB skips without an error (it would drop it at the next write) is kept aside as a copy
/// taken before the open, and logged. Errors carry DuckDB's message unchanged (Errc::database);
/// the connection is closed on failure. `config` adds engine options (none for the program).
Result<db::Connection> open(const std::filesystem::path& path, const db::EngineConfig& config = {});

/// A migrated, empty in-memory database; no other setting applied but `config`. Fails as the
/// migrations.
Result<db::Connection> open_in_memory(const db::EngineConfig& config = {});

/// Puts a staged restore in place before the database is opened: the current database and its
/// write-ahead log move to the pre-restore names first (a failure stops and keeps everything as
/// it was), then the staged file becomes the database (renamed, else copied); when that fails
/// the previous files come back and the staged restore is tried at the next start. Outcome in
/// the log; never fails.
void apply_pending_restore(const std::filesystem::path& path);

/// Copies `backup` to the staged-restore name (through a temporary file and a rename), for the
/// next start to apply. Fails with Errc::not_found for a missing backup, else Errc::io.
Result<void> stage_restore(const std::filesystem::path& path, const std::filesystem::path& backup);

/// CHECKPOINT, then copies the database file to folder/"wrenlo-<stamp>.duckdb" (mode 0600, the
/// folder and its missing parents created 0700 and marked as ours; a file of that name replaced) and returns that path. The copy is made by a child
/// process, so this process never opens and closes the live file (which would drop DuckDB's
/// lock on it). Call it while holding the writer. Fails with the database or file error.
Result<std::filesystem::path> backup_database(db::Connection& conn,
                                              const std::filesystem::path& path,
                                              const std::filesystem::path& folder,
                                              std::string_view stamp);

/// The file that marks a backup folder as made by the program: only such a folder, and only
/// the backups in it, are narrowed at start (a folder the user chose may hold their own files).
inline constexpr std::string_view BACKUP_FOLDER_MARK = ".wrenlo-backups";

/// Whether a backup folder's entry of this name is one `backup_database` makes
/// ("wrenlo-<stamp>.duckdb" and its ".partial" copy).
bool backup_file_name(std::string_view name);

/// Narrows a backup folder left readable by others by an earlier run to 0700 and its backups to
/// 0600, when the program made it (`made_here`, or its mark is inside); the user's own files
/// are left alone. Returns how many entries were narrowed (0 for a folder that is not ours or
/// is missing); fails with Errc::io when it cannot be read.
Result<std::size_t> narrow_backup_folder(const std::filesystem::path& folder, bool made_here);

/// The parent folder of `path` ("." when none) joined with "backups".
std::filesystem::path backups_dir(const std::filesystem::path& path);

/// Whether a failed open was caused by another running instance: lock texts in the error, or
/// "database is locked" (also when the file is missing), or a record lock that another process
/// holds on the file. Only call it while this process has not opened the database itself.
bool open_failure_is_other_instance(const std::filesystem::path& path, std::string_view error_text);

/// Whether `text` carries one of DuckDB's lock-conflict messages.
bool err_is_lock_conflict(std::string_view text);

/// True when another process holds a record lock on the database file, or when the existing
/// file cannot be opened for reading and writing. A missing file gives false. Only call it while
/// this process has not opened the database itself (closing the probe would drop its lock).
bool db_held_by_another_process(const std::filesystem::path& path);

/// Runs "SET autoinstall_known_extensions = false;" and returns its error.
Result<void> forbid_extension_downloads(db::Connection& conn);

/// Bytes of a memory limit as DuckDB writes it ("12.5 GiB"): a decimal number, one blank and a
/// case-sensitive unit (bytes, KB, MB, GB, TB, KiB, MiB, GiB, TiB). Nothing for anything else.
std::optional<std::uint64_t> parse_memory_limit(std::string_view text);

/// The limit in MiB to set for a default limit of `limit` bytes: a quarter of the memory (the
/// default being 80 %), at least 1 GiB; nothing when that would not lower the limit.
std::optional<std::uint64_t> lowered_memory_limit_mib(std::uint64_t limit);

/// Resets the limit to DuckDB's default, then lowers it as `lowered_memory_limit_mib` says.
/// Never fails: unreadable answers leave the default, a failed SET is written to stderr.
void lower_memory_limit(db::Connection& conn);

/// Copies `from` to `to` (through "<to>.partial" and a rename) in a child process. Fails with
/// Errc::not_found or Errc::io naming the failing step.
Result<void> copy_file_in_child(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace database
