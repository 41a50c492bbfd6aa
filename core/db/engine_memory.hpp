// Handing the memory the engine freed back to the system: its allocator keeps the pages of a
// finished statement for later, and a later statement reuses only part of them.
#pragma once

namespace db {

/// Returns to the system the pages that the engine's allocator holds freed, in every arena (and
/// the calling thread's cache of small blocks); memory in use stays as it is, and the settings
/// of the database are not touched. Takes a few tens of milliseconds after a large sort. False,
/// with nothing done, when the engine's library has no such allocator.
bool release_freed_engine_memory();

} // namespace db
