// Folding the write-ahead log into the database file at a quiet moment: DuckDB otherwise runs
// the checkpoint inside whichever commit crosses its threshold, and on a large library that
// commit (a plug-in's acknowledgement, say) waits some hundreds of milliseconds for it.
#pragma once

#include "core/common/result.hpp"
#include "core/db/writer_db.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace db {

/// What one look remembers for the next.
struct QuietCheckpoint {
    /// A smaller log is left for later.
    std::uintmax_t min_wal_bytes = 4u << 20;
    /// The log's size at the previous look; nothing before the first.
    std::optional<std::uintmax_t> wal_seen;
    /// The log's path, asked of the engine until it names one (an in-memory database has none).
    std::optional<std::filesystem::path> wal;
};

/// One look: checkpoints when the log holds at least `min_wal_bytes`, has not grown since the
/// previous look (nothing was committed in between) and the writer is free with no write
/// waiting for it. True when it checkpointed; an in-memory database never does.
Result<bool> checkpoint_when_quiet(const WriterDb& writer, QuietCheckpoint& look);

} // namespace db
