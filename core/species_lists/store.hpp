// The species-list store on the main database: lists and their items in `species_lists` and
// `species_list_items`, read as summaries or whole lists, created, renamed, refilled, deleted.
// Every call runs on the writer connection the caller holds.
#pragma once

#include "core/common/result.hpp"
#include "core/species_lists/active_list.hpp"
#include "core/species_lists/area.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
class QueryResult;
} // namespace db

namespace species_lists {

/// Text of the refusal of a name that is blank once trimmed.
inline constexpr std::string_view kEmptyName = "empty name";
/// Longest stored name, in characters.
inline constexpr std::size_t kMaxNameChars = 80;

/// Every read of lists starts from this query: id, name, origin, item count, area text and
/// `updated_at` written without fraction or zone.
inline constexpr std::string_view kSummaryQuery =
    "SELECT l.id, l.name, l.origin, (SELECT count(*) FROM species_list_items i WHERE i.list_id = "
    "l.id), l.area, strftime(l.updated_at, '%Y-%m-%dT%H:%M:%S') FROM species_lists l";

struct ListSummary {
    std::int64_t id = 0;
    std::string name;
    std::string origin;
    std::int64_t count = 0;
    std::optional<Area> area;
    std::string updated_at;
};

struct SpeciesList {
    ListSummary summary;
    std::vector<ListItem> items;
};

/// {"nodeId", "scientificName"}. Never fails.
void to_json(nlohmann::ordered_json& out, const ListItem& item);
/// {"id", "name", "origin", "count", "area" (null when absent), "updatedAt"}. Never fails.
void to_json(nlohmann::ordered_json& out, const ListSummary& summary);
/// The summary's members followed by "items". Never fails.
void to_json(nlohmann::ordered_json& out, const SpeciesList& list);

/// One row of `kSummaryQuery`; an area text that does not read as an area gives none. Never
/// fails (unreadable columns give empty values).
ListSummary summary_from_row(const db::QueryResult& rows, std::size_t row);

/// Every list, by name without regard to case, then by id. The database error on failure.
Result<std::vector<ListSummary>> list_lists(db::Connection& conn);
/// The list with its items in position order; nothing for an unknown id. The database error
/// on failure.
Result<std::optional<SpeciesList>> get_list(db::Connection& conn, std::int64_t id);
/// Whether a list has this id. The database error on failure.
Result<bool> exists(db::Connection& conn, std::int64_t id);

/// The name as stored: trimmed, first 80 characters. Errc::invalid_argument "empty name" when
/// nothing is left.
Result<std::string> stored_name(std::string_view name);
/// "local" or "gbif" when `origin` is exactly that, else "manual".
std::string stored_origin(const std::optional<std::string>& origin);

/// Creates a list with its items in one transaction and answers its id. "empty name" before
/// anything is written; a database failure rolls the whole creation back and is returned.
Result<std::int64_t> create_list(db::Connection& conn, std::string_view name,
                                 std::span<const ListItem> items,
                                 const std::optional<std::string>& origin,
                                 const std::optional<Area>& area);
/// Renames and/or refills a list in one transaction (each touches `updated_at`; neither leaves
/// the list untouched). False for an unknown id; "empty name" before anything is written; a
/// database failure rolls the update back and is returned.
Result<bool> update_list(db::Connection& conn, std::int64_t id,
                         const std::optional<std::string>& name,
                         const std::optional<std::vector<ListItem>>& items);
/// Deletes a list and its items in one transaction, and empties the setting
/// `active_species_list` when it names the list. False for an unknown id; the database error on
/// failure (nothing deleted then).
Result<bool> delete_list(db::Connection& conn, std::int64_t id);
/// Replaces the items of a list by `unique_list_items` of `items`, names trimmed, positions
/// 0, 1, 2 ... Runs inside the caller's transaction. The database error on failure.
Result<void> write_items(db::Connection& conn, std::int64_t id, std::span<const ListItem> items);

} // namespace species_lists
