// Replacing the mirror of one catalog's Lightroom collections with the list the plug-in posts:
// the catalog then holds exactly the posted collections, each with exactly its posted members.
#pragma once

#include "core/collections/collection_input.hpp"
#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace collections {

/// The id of a collection: the catalog, ":" and its local id ("c1:42").
std::string collection_id(const std::string& catalog, const std::string& lr_local_id);

/// What a sync wrote: posted collections and posted member entries, repeats counted.
struct SyncCounts {
    std::uint64_t collections = 0;
    std::uint64_t members = 0;
    friend bool operator==(const SyncCounts&, const SyncCounts&) = default;
};

/// Replaces the collections of `catalog` in one transaction on `conn` (the caller holds the
/// writer). A later entry with the same local id replaces the row of an earlier one and adds
/// its members. Fails with the error of the first statement that fails; the stored collections
/// of the catalog then stay as they were.
Result<SyncCounts> sync_collections(db::Connection& conn, const std::string& catalog,
                                    const std::vector<CollectionInput>& collections);

} // namespace collections
