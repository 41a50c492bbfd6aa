// The compiled-in schema scripts, in the order they are applied, joined from pieces of under 800
// lines in that order. Names are identities recorded in `schema_version`: never rename, reorder
// or split a script; add new ones at the end of the last piece.
//
// Rules every script keeps:
// - every CREATE and every ADD COLUMN carries IF NOT EXISTS and every fill-in UPDATE only touches
//   rows still to be filled, so a script interrupted part-way can run again from the top;
// - no ADD COLUMN ... DEFAULT <expression> (the write-ahead log cannot replay it): a column that
//   existing rows need filled is added bare and filled by an UPDATE; a constant DEFAULT FALSE is
//   fine;
// - `images` gets no new index and no column of it is retyped or dropped: an UPDATE of an indexed
//   table runs as delete + insert, which the foreign key from `detections` refuses, and a table
//   that other entries depend on cannot be altered that way; a replacement column is added
//   instead (`focal_mm` beside `focal_length`), and a computed fill of a new `images` column goes
//   into a script of its own;
// - within a script, the fill-in UPDATEs of a table come after its last ALTER: DuckDB refuses to
//   commit a transaction that alters a table after changing its rows;
// - small side tables that lose rows by DELETE get no secondary index (a damaged ART index once
//   made such deletes fail fatally); they are scanned whole.
#include "core/database/database_migrations.hpp"

#include "core/database/database_migrations_scripts_001.hpp"
#include "core/database/database_migrations_scripts_046.hpp"

#include <algorithm>
#include <array>

namespace database_migrations {

namespace {

template <std::size_t First, std::size_t Last>
constexpr std::array<Migration, First + Last> joined(const Migration (&first)[First],
                                                     const Migration (&last)[Last]) {
    std::array<Migration, First + Last> all{};
    std::copy(first, first + First, all.begin());
    std::copy(last, last + Last, all.begin() + First);
    return all;
}

constexpr auto scripts = joined(scripts_from_001, scripts_from_046);

static_assert(std::size(scripts) == 78, "the schema has 78 scripts");

} // namespace

std::span<const Migration> migrations() { return scripts; }

} // namespace database_migrations
