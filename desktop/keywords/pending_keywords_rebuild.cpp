// Rebuilding the pending keyword backlog over the shared table rebuild.
#include "desktop/keywords/pending_keywords_rebuild.hpp"

#include "core/database/index_repair.hpp"
#include "core/db/sql_condition.hpp"

#include <utility>

namespace server {

// The kind decides which fields count: pending_keep_condition reads ids for this one and ignores
// catalog and lr_ids, which stay empty.
PendingKeep PendingKeep::all_but_ids(std::vector<std::int64_t> ids) {
    PendingKeep keep;
    keep.kind = Kind::all_but_ids;
    keep.ids = std::move(ids);
    return keep;
}

PendingKeep PendingKeep::keep_none() {
    // A default PendingKeep already has Kind::none, whose condition "1=0" matches no row, so
    // nothing is kept.
    return PendingKeep{};
}

PendingKeep PendingKeep::all_but_catalog(std::string catalog) {
    PendingKeep keep;
    keep.kind = Kind::all_but_catalog;
    keep.catalog = std::move(catalog);
    return keep;
}

PendingKeep PendingKeep::all_but_catalog_photos(std::string catalog,
                                                std::vector<std::string> lr_ids) {
    PendingKeep keep;
    keep.kind = Kind::all_but_catalog_photos;
    keep.catalog = std::move(catalog);
    keep.lr_ids = std::move(lr_ids);
    return keep;
}

namespace {

// The condition names the rows that stay, so each kind that drops something is written as a
// negation of what it drops.
db::SqlCondition pending_keep_condition(const PendingKeep& keep) {
    switch (keep.kind) {
    case PendingKeep::Kind::none:
        return db::SqlCondition("1=0");
    case PendingKeep::Kind::all_but_catalog:
        return db::SqlCondition("catalog <> ?", {keep.catalog});
    case PendingKeep::Kind::all_but_ids: {
        if (keep.ids.empty()) return db::SqlCondition("TRUE");
        std::vector<db::Param> params(keep.ids.begin(), keep.ids.end());
        // For ids {4, 9} two placeholders are asked for and bound to 4 and 9, so those two rows
        // are the ones left behind.
        return db::SqlCondition::with_placeholders("id NOT IN (", keep.ids.size(), ")",
                                                   std::move(params));
    }
    case PendingKeep::Kind::all_but_catalog_photos: {
        if (keep.lr_ids.empty()) return db::SqlCondition("TRUE");
        // The catalog goes first because its "?" stands before the photo list in the text. It is
        // written there by hand, so the placeholder count below is lr_ids.size() alone.
        std::vector<db::Param> params{keep.catalog};
        params.insert(params.end(), keep.lr_ids.begin(), keep.lr_ids.end());
        // NOT covers both tests together: a photo with a listed lr_id in another catalog stays.
        return db::SqlCondition::with_placeholders("NOT (catalog = ? AND lr_id IN (",
                                                   keep.lr_ids.size(), "))", std::move(params));
    }
    }
    // A kind outside the enum keeps every row rather than losing the backlog.
    return db::SqlCondition("TRUE");
}

} // namespace

Result<void> rebuild_pending_keywords_keeping(db::Connection& conn, const PendingKeep& keep) {
    // An empty list drops nothing: there is nothing to rebuild.
    if ((keep.kind == PendingKeep::Kind::all_but_ids && keep.ids.empty()) ||
        (keep.kind == PendingKeep::Kind::all_but_catalog_photos && keep.lr_ids.empty()))
        return {};
    return db::rebuild_table_keeping(conn, "pending_keywords", pending_keep_condition(keep));
}

} // namespace server
