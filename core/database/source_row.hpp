// Whether a photo source is still in the library: its `catalogs` row of the kind a job works for.
#pragma once

#include "core/source/source_kind.hpp"

#include <string_view>

namespace db {
class Connection;
} // namespace db

namespace database {

/// Whether `catalog` has a `catalogs` row of `kind`, on the caller's connection. A row that
/// cannot be read counts as there: a read error never ends a job.
bool source_row_present(db::Connection& conn, std::string_view catalog, source::SourceKind kind);

} // namespace database
