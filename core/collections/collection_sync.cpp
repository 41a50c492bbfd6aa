// The collection sync: the stored ids of the catalog, their members cleared, the rows no longer
// posted deleted, then each posted row and its members written, all in one transaction.
#include "core/collections/collection_sync.hpp"

#include "core/db/transaction.hpp"

#include <algorithm>
#include <set>

namespace collections {
namespace {

// Replaces the stored collections of one catalog with the posted ones, so that a failure at any
// step leaves the earlier state in place. sync_collections works out the posted ids, lets
// clear_stored make room, then writes the collection rows while gathering their members as pairs.
// The pairs pass through a temporary table and reach the member table in one statement, before the
// commit.
constexpr std::string_view UPSERT_COLLECTION_SQL =
    "INSERT OR REPLACE INTO lr_collections (id, catalog, lr_local_id, name, set_path, kind, "
    "photo_count, synced_at) VALUES (?, ?, ?, ?, ?, ?, ?, now())";
// The posted members are staged in a temporary table of the writer, then written in one
// statement: one insert per member grows slower with every row the transaction holds.
constexpr std::string_view STAGE_TABLE_SQL =
    "CREATE TEMP TABLE IF NOT EXISTS collection_sync_members (collection_id TEXT, lr_id TEXT); "
    "DELETE FROM collection_sync_members";
// DISTINCT folds a photo posted twice in one collection into one row, and OR IGNORE passes over a
// pair that is already stored.
constexpr std::string_view INSERT_MEMBERS_SQL =
    "INSERT OR IGNORE INTO lr_collection_members (collection_id, lr_id) SELECT DISTINCT "
    "collection_id, lr_id FROM collection_sync_members";
// Each staged row takes two parameters, so a full batch binds 1000 values.
constexpr std::size_t STAGE_BATCH = 500;

/// Stages (collection id, member) pairs, `STAGE_BATCH` rows per statement.
Result<void> stage_members(db::Transaction& tx,
                           const std::vector<std::pair<std::string, std::string>>& members) {
    // For 1100 pairs this sends batches of 500, 500 and 100.
    for (std::size_t at = 0; at < members.size(); at += STAGE_BATCH) {
        const std::size_t end = std::min(members.size(), at + STAGE_BATCH);
        std::string sql = "INSERT INTO collection_sync_members VALUES ";
        std::vector<db::Param> binds;
        binds.reserve(2 * (end - at));
        for (std::size_t k = at; k < end; ++k) {
            sql += k == at ? "(?, ?)" : ", (?, ?)";
            binds.emplace_back(members[k].first);
            binds.emplace_back(members[k].second);
        }
        if (auto staged = tx.execute(sql, binds); !staged)
            return std::unexpected(std::move(staged.error()));
    }
    return {};
}

Result<void> clear_stored(db::Transaction& tx, const std::string& catalog,
                          const std::set<std::string>& posted) {
    auto stored = tx.execute("SELECT id FROM lr_collections WHERE catalog = ?", {catalog});
    if (!stored) return std::unexpected(std::move(stored.error()));
    for (std::size_t r = 0; r < stored->row_count(); ++r) {
        auto id = stored->get_text(r, 0);
        if (!id) continue;
        // Members are cleared for collections that are still posted too. The later insert only
        // adds rows, so a photo taken out of a collection would otherwise remain a member.
        auto members = tx.execute("DELETE FROM lr_collection_members WHERE collection_id = ?", {*id});
        if (!members) return std::unexpected(std::move(members.error()));
        // A posted row stays here because the upsert replaces it.
        if (posted.contains(*id)) continue;
        auto row = tx.execute("DELETE FROM lr_collections WHERE id = ?", {*id});
        if (!row) return std::unexpected(std::move(row.error()));
    }
    return {};
}

} // namespace

// The catalog prefix keeps equal local ids apart: "12" in catalog "A" becomes "A:12". The posted
// set and the written rows must both use this form, or clear_stored would not recognise the rows
// to keep.
std::string collection_id(const std::string& catalog, const std::string& lr_local_id) {
    return catalog + ":" + lr_local_id;
}

Result<SyncCounts> sync_collections(db::Connection& conn, const std::string& catalog,
                                    const std::vector<CollectionInput>& collections) {
    // The guard rolls the whole sync back at the first failure, or when it is left uncommitted.
    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::unexpected(std::move(tx.error()));
    // Filled before anything is cleared. An empty post leaves this set empty, so each stored
    // collection of the catalog is removed and the sync commits with zero counts.
    std::set<std::string> posted;
    for (const CollectionInput& input : collections)
        posted.insert(collection_id(catalog, input.lr_local_id));
    if (auto cleared = clear_stored(*tx, catalog, posted); !cleared)
        return std::unexpected(std::move(cleared.error()));

    SyncCounts counts;
    std::vector<std::pair<std::string, std::string>> members;
    for (const CollectionInput& input : collections) {
        const std::string id = collection_id(catalog, input.lr_local_id);
        auto row = tx->execute(UPSERT_COLLECTION_SQL,
                               {id, catalog, input.lr_local_id, input.name, input.set_path,
                                input.kind, static_cast<std::int64_t>(input.lr_ids.size())});
        if (!row) return std::unexpected(std::move(row.error()));
        for (const std::string& lr_id : input.lr_ids)
            members.emplace_back(id, lr_id);
        // Counts the entries as posted, before duplicates are folded: three entries with one
        // repeated add 3 here but give two member rows. The stored photo_count is taken the same
        // way.
        counts.members += input.lr_ids.size();
        ++counts.collections;
    }
    // Without members there is nothing to stage, so the temporary table is not touched.
    if (!members.empty()) {
        if (auto staged = tx->exec(STAGE_TABLE_SQL); !staged)
            return std::unexpected(std::move(staged.error()));
        if (auto staged = stage_members(*tx, members); !staged)
            return std::unexpected(std::move(staged.error()));
        if (auto written = tx->execute(INSERT_MEMBERS_SQL); !written)
            return std::unexpected(std::move(written.error()));
        // Dropped inside the transaction, so the connection does not keep the staged rows after
        // the commit.
        if (auto dropped = tx->exec("DROP TABLE collection_sync_members"); !dropped)
            return std::unexpected(std::move(dropped.error()));
    }
    // The counts are returned only after the commit has succeeded.
    if (auto committed = tx->commit(); !committed)
        return std::unexpected(std::move(committed.error()));
    return counts;
}

} // namespace collections
