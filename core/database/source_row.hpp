// Whether a photo source is still in the library: its `catalogs` row of the kind a job works for.
#pragma once

#include "core/source/source_kind.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace database {

/// One `catalogs` row: the source's name and kind.
struct SourceRow {
    std::string name;
    source::SourceKind kind{};
};

/// Every `catalogs` row, on the caller's connection, in one statement; nothing when the table
/// cannot be read.
std::optional<std::vector<SourceRow>> source_rows(db::Connection& conn);

/// Whether `rows` hold `catalog` of `kind`.
bool source_row_in(std::span<const SourceRow> rows, std::string_view catalog,
                   source::SourceKind kind);

/// Whether `catalog` has a `catalogs` row of `kind`, on the caller's connection. A row that
/// cannot be read counts as there: a read error never ends a job.
bool source_row_present(db::Connection& conn, std::string_view catalog, source::SourceKind kind);

} // namespace database
