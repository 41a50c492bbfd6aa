// Reads and writes of species lists on the writer connection.
#include "core/species_lists/store.hpp"

#include "core/common/text.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/db/transaction.hpp"
#include "core/species_lists/active_choice.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace species_lists {
namespace {

// Rows per INSERT of items (four bound values each).
constexpr std::size_t kItemsPerInsert = 250;

// `suffix` must begin with a blank, because the base query ends right after its table alias `l`;
// conditions and ordering refer to columns through that alias.
std::string with_suffix(std::string_view suffix) {
    std::string sql(kSummaryQuery);
    sql += suffix;
    return sql;
}

} // namespace

void to_json(nlohmann::ordered_json& out, const ListItem& item) {
    out = nlohmann::ordered_json::object();
    out["nodeId"] = item.node_id;
    out["scientificName"] = item.scientific_name;
}

void to_json(nlohmann::ordered_json& out, const ListSummary& summary) {
    out = nlohmann::ordered_json::object();
    out["id"] = summary.id;
    out["name"] = summary.name;
    out["origin"] = summary.origin;
    out["count"] = summary.count;
    out["area"] = summary.area ? nlohmann::ordered_json(*summary.area) : nullptr;
    out["updatedAt"] = summary.updated_at;
}

void to_json(nlohmann::ordered_json& out, const SpeciesList& list) {
    // The summary overload comes first because it resets `out` to a fresh object; anything set
    // before it would be lost.
    to_json(out, list.summary);
    // Each element is converted through the ListItem overload above.
    out["items"] = list.items;
}

// Columns are read by position, so these indexes must change together with the column order of
// kSummaryQuery.
ListSummary summary_from_row(const db::QueryResult& rows, std::size_t row) {
    ListSummary summary;
    summary.id = rows.get_int64(row, 0).value_or(0);
    summary.name = rows.get_text(row, 1).value_or("");
    summary.origin = rows.get_text(row, 2).value_or("");
    summary.count = rows.get_int64(row, 3).value_or(0);
    // A NULL area column leaves the area empty, and so does text that area_from_text cannot read;
    // neither is reported as an error.
    if (auto text = rows.get_text(row, 4)) summary.area = area_from_text(*text);
    summary.updated_at = rows.get_text(row, 5).value_or("");
    return summary;
}

Result<std::vector<ListSummary>> list_lists(db::Connection& conn) {
    auto rows = conn.query(with_suffix(" ORDER BY lower(l.name), l.id"));
    if (!rows) return std::unexpected(rows.error());
    std::vector<ListSummary> out;
    out.reserve(rows->row_count());
    for (std::size_t row = 0; row < rows->row_count(); ++row)
        out.push_back(summary_from_row(*rows, row));
    return out;
}

Result<std::optional<SpeciesList>> get_list(db::Connection& conn, std::int64_t id) {
    auto head = conn.execute(with_suffix(" WHERE l.id = ?"), {id});
    if (!head) return std::unexpected(head.error());
    // An unknown id is a successful answer holding nothing, distinct from the error returned
    // above.
    if (head->row_count() == 0) return std::optional<SpeciesList>{};
    // Takes row 0 alone, as the query filters on a single id; the items are filled in by the
    // second query.
    SpeciesList list{summary_from_row(*head, 0), {}};
    auto items =
        conn.execute("SELECT node_id, scientific_name FROM species_list_items WHERE list_id = ? "
                     "ORDER BY position",
                     {id});
    if (!items) return std::unexpected(items.error());
    list.items.reserve(items->row_count());
    for (std::size_t row = 0; row < items->row_count(); ++row)
        list.items.push_back(
            {items->get_int64(row, 0).value_or(0), items->get_text(row, 1).value_or("")});
    return list;
}

Result<bool> exists(db::Connection& conn, std::int64_t id) {
    auto rows = conn.execute("SELECT count(*) FROM species_lists WHERE id = ?", {id});
    if (!rows) return std::unexpected(rows.error());
    // count(*) answers with a row even when nothing matches, so the value decides, not the number
    // of rows.
    return rows->row_count() > 0 && rows->get_int64(0, 0).value_or(0) > 0;
}

Result<std::string> stored_name(std::string_view name) {
    // Trimming comes before the cut, so leading blanks do not use up any of the 80 characters.
    // `kept` is only a view, which is why a new string is returned below.
    const std::string_view kept = common::first_chars(common::trim_unicode(name), kMaxNameChars);
    if (kept.empty()) return fail(Errc::invalid_argument, std::string(kEmptyName));
    return std::string(kept);
}

std::string stored_origin(const std::optional<std::string>& origin) {
    // An empty optional equals neither text, so a missing origin falls through to "manual" and the
    // dereference happens only when a value is present.
    if (origin == "local" || origin == "gbif") return *origin;
    return "manual";
}

Result<void> write_items(db::Connection& conn, std::int64_t id, std::span<const ListItem> items) {
    // The old rows go first, so the call replaces the list's contents instead of adding to them.
    // An empty `items` therefore leaves the list with none.
    if (auto done = conn.execute("DELETE FROM species_list_items WHERE list_id = ?", {id}); !done)
        return std::unexpected(done.error());
    // Filtering happens before the split into batches, so the positions written below run without
    // gaps.
    const std::vector<ListItem> kept = unique_list_items(items);
    // With 600 kept items this sends three statements of 250, 250 and 100 rows. When nothing is
    // kept the loop does not run, which avoids an INSERT without rows.
    for (std::size_t first = 0; first < kept.size(); first += kItemsPerInsert) {
        const std::size_t end = std::min(kept.size(), first + kItemsPerInsert);
        std::string sql = "INSERT INTO species_list_items (list_id, node_id, scientific_name, "
                          "position) VALUES ";
        std::vector<db::Param> params;
        params.reserve((end - first) * 4);
        for (std::size_t i = first; i < end; ++i) {
            sql += i == first ? "(?, ?, ?, ?)" : ", (?, ?, ?, ?)";
            // The four values must follow the column order of the statement, one group for each
            // placeholder group added above.
            params.emplace_back(id);
            params.emplace_back(kept[i].node_id);
            params.emplace_back(std::string(common::trim_unicode(kept[i].scientific_name)));
            // The position counts through the whole list, not within the batch: the first row of
            // the second batch gets 250. get_list sorts by it.
            params.emplace_back(static_cast<std::int64_t>(i));
        }
        if (auto done = conn.execute(sql, params); !done) return std::unexpected(done.error());
    }
    return {};
}

Result<std::int64_t> create_list(db::Connection& conn, std::string_view name,
                                 std::span<const ListItem> items,
                                 const std::optional<std::string>& origin,
                                 const std::optional<Area>& area) {
    // The name is checked before the transaction begins, so a refused name touches nothing in the
    // database.
    auto kept_name = stored_name(name);
    if (!kept_name) return std::unexpected(kept_name.error());
    // No area is stored as SQL NULL, which summary_from_row reads back as an empty area.
    const db::Param area_param = area ? db::Param(area_text(*area)) : db::Param(std::nullopt);
    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    // RETURNING hands back the id the database assigned, which the item rows need as their
    // list_id.
    auto inserted =
        tx->execute("INSERT INTO species_lists (name, origin, area) VALUES (?, ?, ?) RETURNING id",
                    {*kept_name, stored_origin(origin), area_param});
    if (!inserted) return std::unexpected(inserted.error());
    const std::optional<std::int64_t> id =
        inserted->row_count() > 0 ? inserted->get_int64(0, 0) : std::nullopt;
    if (!id) return fail(Errc::database, "species list insert returned no id");
    // write_items takes the connection itself, and its statements belong to the transaction opened
    // on it above. Returning before the commit gives up the new list row along with its items.
    if (auto done = write_items(conn, *id, items); !done) return std::unexpected(done.error());
    if (auto done = tx->commit(); !done) return std::unexpected(done.error());
    return *id;
}

Result<bool> update_list(db::Connection& conn, std::int64_t id,
                         const std::optional<std::string>& name,
                         const std::optional<std::vector<ListItem>>& items) {
    // Existence is settled first, so an unknown id gives false even when the new name is blank.
    auto found = exists(conn, id);
    if (!found) return std::unexpected(found.error());
    if (!*found) return false;
    std::optional<std::string> kept_name;
    // The new name is validated here, ahead of the transaction, so a blank one also prevents the
    // items from being replaced.
    if (name) {
        auto kept = stored_name(*name);
        if (!kept) return std::unexpected(kept.error());
        kept_name = std::move(*kept);
    }
    // With nothing to change, the call still answers true because the list exists, and updated_at
    // keeps its value.
    if (!kept_name && !items) return true;
    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    if (kept_name) {
        auto done = tx->execute(
            "UPDATE species_lists SET name = ?, updated_at = now() WHERE id = ?", {*kept_name, id});
        if (!done) return std::unexpected(done.error());
    }
    // A present but empty vector clears the list; an absent one keeps the items as they are.
    if (items) {
        if (auto done = write_items(conn, id, *items); !done) return std::unexpected(done.error());
        // Items live in their own table, so the list's row has to be stamped explicitly when they
        // change.
        auto done = tx->execute("UPDATE species_lists SET updated_at = now() WHERE id = ?", {id});
        if (!done) return std::unexpected(done.error());
    }
    if (auto done = tx->commit(); !done) return std::unexpected(done.error());
    return true;
}

Result<bool> delete_list(db::Connection& conn, std::int64_t id) {
    auto found = exists(conn, id);
    if (!found) return std::unexpected(found.error());
    if (!*found) return false;
    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    // Both deletions run in one transaction, so the item rows and the list row disappear together.
    if (auto done = tx->execute("DELETE FROM species_list_items WHERE list_id = ?", {id}); !done)
        return std::unexpected(done.error());
    if (auto done = tx->execute("DELETE FROM species_lists WHERE id = ?", {id}); !done)
        return std::unexpected(done.error());
    // The list is gone now: whether it was the active one is read from the setting's text.
    const std::string active = database_migrations::get_setting(conn, kActiveListSetting, "");
    // Compares numbers, not text, so "+7" also matches list 7. An empty or unreadable setting
    // parses to nothing, which equals no id.
    if (parse_decimal_id(active) == id) {
        // The setting is cleared before the commit, so a failure here returns while the deletion
        // is still uncommitted.
        auto cleared = database_migrations::set_setting(conn, kActiveListSetting, "");
        if (!cleared) return std::unexpected(cleared.error());
    }
    if (auto done = tx->commit(); !done) return std::unexpected(done.error());
    return true;
}

} // namespace species_lists
