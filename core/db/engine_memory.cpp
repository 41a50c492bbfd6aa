// Releases the engine allocator's freed pages. The engine's library (on Linux) carries its own
// jemalloc under a prefix; no statement of this engine version asks it to purge, so its control
// entry is called directly. A weak reference: a library built without it leaves the call a
// no-op.
#include "core/db/engine_memory.hpp"

#include <cstddef>

#if defined(__ELF__)
extern "C" int duckdb_je_mallctl(const char* name, void* old_value, std::size_t* old_size,
                                 void* new_value, std::size_t new_size) __attribute__((weak));
#endif

namespace db {

bool release_freed_engine_memory() {
#if defined(__ELF__)
    if (duckdb_je_mallctl == nullptr) return false;
    // The caller's cached blocks first, so that their pages are free to purge; 4096 names every
    // arena (jemalloc's MALLCTL_ARENAS_ALL).
    (void)duckdb_je_mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
    return duckdb_je_mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0) == 0;
#else
    return false;
#endif
}

} // namespace db
