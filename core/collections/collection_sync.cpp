// The collection sync: the stored ids of the catalog, their members cleared, the rows no longer
// posted deleted, then each posted row and its members written, all in one transaction.
#include "core/collections/collection_sync.hpp"

#include "core/db/transaction.hpp"

#include <set>

namespace collections {
namespace {

constexpr std::string_view UPSERT_COLLECTION_SQL =
    "INSERT OR REPLACE INTO lr_collections (id, catalog, lr_local_id, name, set_path, kind, "
    "photo_count, synced_at) VALUES (?, ?, ?, ?, ?, ?, ?, now())";
constexpr std::string_view INSERT_MEMBER_SQL =
    "INSERT OR IGNORE INTO lr_collection_members (collection_id, lr_id) VALUES (?, ?)";

Result<void> clear_stored(db::Transaction& tx, const std::string& catalog,
                          const std::set<std::string>& posted) {
    auto stored = tx.execute("SELECT id FROM lr_collections WHERE catalog = ?", {catalog});
    if (!stored) return std::unexpected(std::move(stored.error()));
    for (std::size_t r = 0; r < stored->row_count(); ++r) {
        auto id = stored->get_text(r, 0);
        if (!id) continue;
        auto members = tx.execute("DELETE FROM lr_collection_members WHERE collection_id = ?", {*id});
        if (!members) return std::unexpected(std::move(members.error()));
        if (posted.contains(*id)) continue;
        auto row = tx.execute("DELETE FROM lr_collections WHERE id = ?", {*id});
        if (!row) return std::unexpected(std::move(row.error()));
    }
    return {};
}

} // namespace

std::string collection_id(const std::string& catalog, const std::string& lr_local_id) {
    return catalog + ":" + lr_local_id;
}

Result<SyncCounts> sync_collections(db::Connection& conn, const std::string& catalog,
                                    const std::vector<CollectionInput>& collections) {
    // The guard rolls the whole sync back at the first failure, or when it is left uncommitted.
    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::unexpected(std::move(tx.error()));
    std::set<std::string> posted;
    for (const CollectionInput& input : collections)
        posted.insert(collection_id(catalog, input.lr_local_id));
    if (auto cleared = clear_stored(*tx, catalog, posted); !cleared)
        return std::unexpected(std::move(cleared.error()));

    // One prepared statement per table, bound afresh for each row; a failure ends the guard.
    auto upsert = conn.prepare(UPSERT_COLLECTION_SQL);
    if (!upsert) return std::unexpected(std::move(upsert.error()));
    auto insert = conn.prepare(INSERT_MEMBER_SQL);
    if (!insert) return std::unexpected(std::move(insert.error()));
    auto run = [&](db::Statement& statement, const std::vector<db::Param>& binds) -> Result<void> {
        if (auto bound = statement.bind_all(binds); !bound) return bound;
        if (auto done = statement.execute(); !done) return std::unexpected(std::move(done.error()));
        return {};
    };
    SyncCounts counts;
    for (const CollectionInput& input : collections) {
        const std::string id = collection_id(catalog, input.lr_local_id);
        if (auto row = run(*upsert, {id, catalog, input.lr_local_id, input.name, input.set_path,
                                     input.kind, static_cast<std::int64_t>(input.lr_ids.size())});
            !row)
            return std::unexpected(std::move(row.error()));
        for (const std::string& lr_id : input.lr_ids) {
            if (auto member = run(*insert, {id, lr_id}); !member)
                return std::unexpected(std::move(member.error()));
            ++counts.members;
        }
        ++counts.collections;
    }
    if (auto committed = tx->commit(); !committed)
        return std::unexpected(std::move(committed.error()));
    return counts;
}

} // namespace collections
