// Per folder of a catalog: how many photos hold counted animals and which species they show,
// for the folder tree of a source.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace collections {

struct FolderAnimalCount {
    std::string rel_dir;              ///< "" for photos without a folder
    std::vector<std::string> species; ///< distinct binomials, in no particular order
    std::uint64_t photos = 0;         ///< distinct photos with a counted detection
};

/// One entry per folder of `catalog` with at least one identified, not rejected detection at
/// or above `min_conf` (or without a detector confidence); rank-level names are no species.
/// An unreadable row is skipped. Fails with the database's error when the statement cannot be
/// prepared or run.
Result<std::vector<FolderAnimalCount>> folder_animal_counts(db::Connection& conn,
                                                            const std::string& catalog,
                                                            float min_conf);

} // namespace collections
