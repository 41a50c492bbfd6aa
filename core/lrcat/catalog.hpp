// The one door to a catalog file and its side databases: escaped "file:" URIs, the live
// read-only connection with its probe, the immutable snapshot, and the previews folder.
#pragma once

#include "core/common/result.hpp"
#include "core/lrcat/sqlite.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace lrcat {

/// "file:" + the path as lossy UTF-8 with "%", "#" and "?" escaped ("%25", "%23", "%3f");
/// every other character unchanged. No query part.
std::string sqlite_uri(const std::filesystem::path& path);

/// A live read-only connection ("mode=ro") proved readable by counting Adobe_images. Fails at
/// once, without touching the file, for a WAL-mode catalog whose "-wal" or "-shm" sibling is
/// missing (a read-only connection would create and leave them); otherwise SQLite's open or
/// probe error (a catalog locked by another program fails after the 5 s busy time-out).
Result<Connection> open_catalog_live(const std::filesystem::path& path);

/// The live connection when possible, else an "immutable=1" snapshot without probe; the
/// snapshot's open error when both fail. A file that is no catalog opens; its first query fails.
Result<Connection> open_catalog(const std::filesystem::path& path);

/// A snapshot ("immutable=1", no probe) of any SQLite file of a catalog: previews.db,
/// root-pixels.db or a catalog read without waiting on locks. SQLite's open error on failure.
Result<Connection> open_sqlite_immutable(const std::filesystem::path& path);

/// The previews folder "<stem> Previews.lrdata" beside the catalog; nothing when the path has
/// no stem, a stem that is not UTF-8, or no parent. Does not look at the disk.
std::optional<std::filesystem::path> lrdata_dir(const std::filesystem::path& catalog);

/// Whether the file's SQLite header says WAL mode (bytes 18 and 19); false when unreadable.
bool is_wal_mode(const std::filesystem::path& path);

} // namespace lrcat
