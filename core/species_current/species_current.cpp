// The rename table, its in-memory map and the installed copy that lookups read without a query.
#include "core/species_current/species_current.hpp"

#include "core/db/appender.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace species_current {
namespace {

using Row = std::array<std::string, 8>;

// The order here is the column order of every statement in `refresh`: index 0 is the old name that
// the rows are sorted by, and the comparison with the stored table goes by position.
Row row_of(const taxonomy::RenamedSpecies& r) {
    return {r.old_name,   r.current_name, r.kingdom, r.phylum,
            r.class_name, r.order,        r.family,  r.genus};
}

// The installed map: swapped whole under the write lock, read under the shared lock.
struct Installed {
    std::shared_mutex mutex;
    std::shared_ptr<const CurrentMap> map;
};

// The slot is a function-local static, so it is built on first use, and the language makes that
// first construction safe across threads.
Installed& installed() {
    static Installed slot;
    return slot;
}

// Copies the pointer under the shared lock and lets the lock go. The caller's copy keeps that map
// alive while it searches, even if `install` swaps in another one meanwhile.
std::shared_ptr<const CurrentMap> installed_map() {
    auto& slot = installed();
    std::shared_lock lock(slot.mutex);
    return slot.map;
}

} // namespace

Result<std::size_t> refresh(db::Connection& conn,
                            const std::vector<taxonomy::RenamedSpecies>& renames) {
    std::vector<Row> rows;
    rows.reserve(renames.size());
    for (const auto& r : renames)
        rows.push_back(row_of(r));
    // Sorted by old name to line up with the ORDER BY below, since rows are compared pairwise. A
    // differing order can only cause a needless rewrite, not a wrong result.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a[0] < b[0]; });

    auto stored = conn.query(
        "SELECT old_name, current_name, kingdom, phylum, class, order_name, family, genus\n"
        "             FROM species_current ORDER BY old_name");
    if (!stored) return std::unexpected(stored.error());
    // The row counts must match before any cell is read; this also keeps the loops within the
    // stored result. Both loops stop at the first difference.
    bool same = stored->row_count() == rows.size();
    for (std::size_t row = 0; same && row < rows.size(); ++row)
        for (std::size_t col = 0; same && col < 8; ++col)
            same = stored->get_text(row, col).value_or("") == rows[row][col];
    if (same) return std::size_t{0};

    // The new rows go through a temporary table: one statement replaces the whole table.
    std::vector<std::vector<db::Param>> params;
    params.reserve(rows.size());
    for (const auto& row : rows)
        params.push_back({row[0], row[1], row[2], row[3], row[4], row[5], row[6], row[7]});
    auto replaced = db::update_from_temp(
        conn, "species_current_fill",
        "CREATE OR REPLACE TEMP TABLE species_current_fill (old_name VARCHAR, current_name "
        "VARCHAR, kingdom VARCHAR, phylum VARCHAR, class VARCHAR, order_name VARCHAR, family "
        "VARCHAR, genus VARCHAR)",
        params, "DELETE FROM species_current", [&]() -> Result<void> {
            // SELECT * matches columns by position, so the temporary table must declare its
            // columns in the order of this list. An error returned from here makes the whole
            // replacement fail.
            auto done = conn.execute(
                "INSERT INTO species_current (old_name, current_name, kingdom, phylum, class, "
                "order_name, family, genus) SELECT * FROM species_current_fill");
            if (!done) return std::unexpected(done.error());
            return {};
        });
    if (!replaced) return std::unexpected(replaced.error());
    // This is the size of the new table, not the number of changed rows: one altered row among 200
    // returns 200, and empty `renames` return 0 here too.
    return rows.size();
}

CurrentMap CurrentMap::from_rows(const std::vector<taxonomy::RenamedSpecies>& rows) {
    CurrentMap map;
    // Assigning through the key lets a later row win: A to B followed by A to C leaves only A to
    // C. The current name goes to index 0, the ranks to 1 through 6.
    for (const auto& r : rows)
        map.by_old_name_[r.old_name] = {r.current_name, r.kingdom, r.phylum, r.class_name,
                                        r.order,        r.family,  r.genus};
    // Built from the finished first map rather than from `rows`, so a replaced row leaves no
    // trace: in the example above, B does not list A.
    for (const auto& [old_name, entry] : map.by_old_name_)
        map.by_current_name_[entry[0]].push_back(old_name);
    // The first map is unordered, so the lists are sorted to make the order of `other_names`
    // repeatable.
    for (auto& [current, old_names] : map.by_current_name_)
        std::sort(old_names.begin(), old_names.end());
    return map;
}

CurrentMap CurrentMap::load(db::Connection& conn) {
    std::vector<taxonomy::RenamedSpecies> rows;
    auto result = conn.query(
        "SELECT old_name, current_name, kingdom, phylum, class, order_name, family, genus FROM "
        "species_current");
    if (!result) return CurrentMap{};
    for (std::size_t row = 0; row < result->row_count(); ++row) {
        auto old_name = result->get_text(row, 0);
        auto current = result->get_text(row, 1);
        // Both names are needed to form an entry; a null in a rank column does not drop the row.
        if (!old_name || !current) continue;
        auto rank = [&](std::size_t col) { return result->get_text(row, col).value_or(""); };
        rows.push_back({std::move(*old_name), std::move(*current), rank(2), rank(3), rank(4),
                        rank(5), rank(6), rank(7)});
    }
    return from_rows(rows);
}

// Makes a single lookup and does not look up the result again: with A to B and B to C stored, A
// gives B.
std::string CurrentMap::name(std::string name) const {
    auto it = by_old_name_.find(name);
    return it == by_old_name_.end() ? std::move(name) : it->second[0];
}

RankChain CurrentMap::chain(RankChain chain) const {
    auto it = by_old_name_.find(chain[6]);
    if (it == by_old_name_.end()) return chain;
    // The entry is shifted by one against the chain because it starts with the current name: entry
    // 1 is the kingdom for chain 0, entry 6 the genus for chain 5. An empty rank keeps the
    // caller's value.
    for (std::size_t rank = 0; rank < 6; ++rank)
        if (!it->second[rank + 1].empty()) chain[rank] = it->second[rank + 1];
    chain[6] = it->second[0];
    return chain;
}

std::vector<std::string> CurrentMap::other_names(const std::string& name) const {
    // Resolving first lets a former and a current name reach the same list. With A and B both
    // renamed to C, asking for A gives B, C and asking for C gives A, B; an unknown name gives an
    // empty list.
    const std::string current = this->name(name);
    std::vector<std::string> out;
    if (auto it = by_current_name_.find(current); it != by_current_name_.end()) out = it->second;
    if (current != name) out.push_back(current);
    std::erase(out, name);
    return out;
}

void install(CurrentMap map) {
    auto fresh = std::make_shared<const CurrentMap>(std::move(map));
    auto& slot = installed();
    // Declared outside the block so that it outlives the lock: freeing a large map under the write
    // lock would hold up every lookup.
    std::shared_ptr<const CurrentMap> previous;
    {
        std::unique_lock lock(slot.mutex);
        previous = std::exchange(slot.map, std::move(fresh));
    }
    // The previous map is freed here, outside the lock.
}

std::string current_name(std::string name) {
    auto& slot = installed();
    // The lock is held during the lookup instead of copying the pointer; `install` cannot swap the
    // map until the result string has been made.
    std::shared_lock lock(slot.mutex);
    return slot.map ? slot.map->name(std::move(name)) : std::move(name);
}

RankChain current_chain(RankChain chain) {
    auto map = installed_map();
    return map ? map->chain(std::move(chain)) : chain;
}

std::vector<std::string> other_names(const std::string& name) {
    auto map = installed_map();
    return map ? map->other_names(name) : std::vector<std::string>{};
}

namespace {

// `expr` is pasted twice, the second time as the fallback when no row matches. Inside the subquery
// an unqualified column such as `genus` would bind to `species_current`, so callers should qualify
// their columns. The parentheses keep operators in `expr` together.
std::string current_species_of(std::string_view e) {
    const std::string expr(e);
    return "COALESCE((SELECT sc_cur_.current_name FROM species_current sc_cur_ WHERE "
           "sc_cur_.old_name = (" +
           expr + ")), (" + expr + "))";
}

} // namespace

std::string current_species_sql(db::SqlText expr) {
    return current_species_of(expr.view());
}

std::string current_species_sql(const db::ComposedSql& expr) {
    return current_species_of(expr.str());
}

} // namespace species_current
