// Checkpoints taken while nothing writes.
#include "core/db/quiet_checkpoint.hpp"

#include <filesystem>
#include <string>
#include <system_error>

namespace db {
namespace {

// Decides from successive looks at the log's size whether to checkpoint. The caller passes the
// same QuietCheckpoint each time, since it carries the path and the last size seen. Sizes are read
// with the writer lock held, so writers using that lock cannot commit between the measurement and
// the checkpoint.
std::optional<std::filesystem::path> wal_of(Connection& conn) {
    auto rows = conn.query("SELECT path FROM duckdb_databases() WHERE database_name = "
                           "current_database()");
    if (!rows || rows->row_count() == 0) return std::nullopt;
    auto path = rows->get_text(0, 0);
    if (!path || path->empty()) return std::nullopt;
    return std::filesystem::path(*path + ".wal");
}

} // namespace

Result<bool> checkpoint_when_quiet(const WriterDb& writer, QuietCheckpoint& look) {
    if (writer.lock_waiting() > 0 || writer.grouped_waiting() > 0) return false;
    std::optional<WriterGuard> guard = writer.try_lock();
    if (!guard) return false;
    if (!look.wal) look.wal = wal_of(guard->conn());
    if (!look.wal) return false;
    const std::filesystem::path& wal = *look.wal;
    std::error_code missing;
    const std::uintmax_t size = std::filesystem::file_size(wal, missing);
    const std::uintmax_t now = missing ? 0 : size;
    // The first look counts as growth: with the default minimum, a steady 5 MiB log gives false at
    // first and a checkpoint at the second look.
    const bool grew = !look.wal_seen || now != *look.wal_seen;
    look.wal_seen = now;
    if (grew || now < look.min_wal_bytes) return false;
    if (auto done = guard->conn().exec("CHECKPOINT"); !done) return std::unexpected(done.error());
    std::error_code gone;
    const std::uintmax_t after = std::filesystem::file_size(wal, gone);
    // Measured again, so that the shrinking done by the checkpoint is not taken for activity at
    // the next look.
    look.wal_seen = gone ? 0 : after;
    return true;
}

} // namespace db
