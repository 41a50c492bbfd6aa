// The local mirror of the cloud library listing (`lrcloud_assets`) and its cursor
// (`lrcloud_cursor`): a catalog is listed in full until one listing completes, and from then on
// only what changed since the greatest update time seen.
#include "core/db/transaction.hpp"
#include "desktop/lrcloud/cloud_source.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"

#include <algorithm>
#include <utility>
#include <map>

namespace server {
namespace {

// Where a listing resumes; an empty `since` asks for the full listing.
struct ListingCursor {
    std::optional<std::string> since;
};

// The since-time of an incremental listing; nothing for a full one.
ListingCursor read_cursor(db::Connection& conn, const std::string& catalog_id) {
    auto rows = conn.execute("SELECT updated_since, COALESCE(complete, FALSE) FROM lrcloud_cursor "
                             "WHERE catalog_id = ?",
                             {catalog_id});
    if (!rows || rows->row_count() == 0) return {};
    auto since = rows->get_text(0, 0);
    // A time without the complete flag is not enough: resuming from it could skip assets that a
    // full listing has not reached yet.
    if (!since || !rows->get_bool(0, 1).value_or(false)) return {};
    return ListingCursor{std::move(since)};
}

// Joins the rendition names with commas, the form `mirror_row` splits again; no renditions give an
// empty string.
std::string rendition_names(const CloudAsset& asset) {
    std::string out;
    for (auto kind : asset.renditions) {
        if (!out.empty()) out += ',';
        out += path_name(kind);
    }
    return out;
}

// Ends at VALUES so that `insert_sql` can append one group per row. OR REPLACE lets a changed
// asset overwrite its earlier row.
constexpr std::string_view STORE_ASSET_SQL =
    "INSERT OR REPLACE INTO lrcloud_assets (catalog_id, asset_id, updated, deleted, capture_date, "
    "file_name, file_size, width, height, latitude, longitude, city, country, iso_country, "
    "camera_make, camera_model, lens, rating, develop_sig, renditions) VALUES ";
// One place per column, twenty in all. The column list, `asset_row` and the reserve in
// `insert_rows` must change together with it.
constexpr std::string_view ROW_PLACES = "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
/// Rows per statement: one execution per hundred rows instead of one per row.
constexpr std::size_t ROWS_PER_STATEMENT = 100;

// Two rows give "VALUES (...),(...)". Zero rows would leave the statement without values, so
// callers pass at least one.
std::string insert_sql(std::size_t rows) {
    std::string sql(STORE_ASSET_SQL);
    for (std::size_t i = 0; i < rows; ++i) {
        if (i > 0) sql += ',';
        sql += ROW_PLACES;
    }
    return sql;
}

// The mirror row of one asset, in the column order of STORE_ASSET_SQL.
std::vector<db::Param> asset_row(std::string_view catalog_id, const CloudAsset& asset) {
    std::optional<std::int64_t> size;
    if (asset.file_size) size = static_cast<std::int64_t>(*asset.file_size);
    std::optional<std::int64_t> width, height, rating;
    if (asset.width) width = *asset.width;
    if (asset.height) height = *asset.height;
    if (asset.rating) rating = *asset.rating;
    // An asset that is not an image is stored as deleted, which keeps it out of `load_assets` and
    // the library total while its row still exists.
    return {catalog_id,          asset.id,           asset.updated,
            asset.deleted || !asset.is_image,        asset.capture_date,
            asset.file_name,     size,               width,
            height,              asset.latitude,     asset.longitude,
            asset.city,          asset.country,      asset.iso_country,
            asset.camera_make,   asset.camera_model, asset.lens,
            rating,              asset.develop_sig,  rendition_names(asset)};
}

// Rows of distinct assets in one statement per hundred; false when one fails.
bool insert_rows(db::Connection& conn, std::string_view catalog_id,
                 const std::vector<CloudAsset>& page) {
    // A page of 250 goes out as 100, 100 and 50; an empty page runs no statement and counts as
    // success.
    for (std::size_t from = 0; from < page.size(); from += ROWS_PER_STATEMENT) {
        const std::size_t count = std::min(ROWS_PER_STATEMENT, page.size() - from);
        std::vector<db::Param> params;
        params.reserve(count * 20);
        for (std::size_t i = from; i < from + count; ++i)
            for (auto& value : asset_row(catalog_id, page[i]))
                params.push_back(std::move(value));
        if (!conn.execute(insert_sql(count), params)) return false;
    }
    return true;
}

// Reads an integer column into a narrower field. NULL gives nothing and is no error, while a value
// out of range, such as -1 for an unsigned width, also sets `bad`. The flag is never cleared here,
// so one flag can cover several columns.
template <typename Narrow>
std::optional<Narrow> narrow_int(const db::QueryResult& rows, std::size_t r, std::size_t c,
                                 bool& bad) {
    auto value = rows.get_int64(r, c);
    if (!value) return std::nullopt;
    if (!std::in_range<Narrow>(*value)) {
        bad = true;
        return std::nullopt;
    }
    return static_cast<Narrow>(*value);
}

// One mirror row as an asset; nothing when a column does not fit its field.
std::optional<CloudAsset> mirror_row(const db::QueryResult& rows, std::size_t r) {
    CloudAsset a;
    auto id = rows.get_text(r, 0);
    if (!id) return std::nullopt;
    a.id = std::move(*id);
    bool bad = false;
    a.updated = rows.get_text(r, 1);
    a.capture_date = rows.get_text(r, 2);
    a.file_name = rows.get_text(r, 3);
    a.file_size = narrow_int<std::uint64_t>(rows, r, 4, bad);
    a.width = narrow_int<std::uint32_t>(rows, r, 5, bad);
    a.height = narrow_int<std::uint32_t>(rows, r, 6, bad);
    a.latitude = rows.get_double(r, 7);
    a.longitude = rows.get_double(r, 8);
    a.city = rows.get_text(r, 9);
    a.country = rows.get_text(r, 10);
    a.iso_country = rows.get_text(r, 11);
    a.camera_make = rows.get_text(r, 12);
    a.camera_model = rows.get_text(r, 13);
    a.lens = rows.get_text(r, 14);
    a.rating = narrow_int<std::int32_t>(rows, r, 15, bad);
    a.develop_sig = rows.get_text(r, 16);
    if (bad) return std::nullopt;
    const std::string names = rows.get_text(r, 17).value_or("");
    // Splits at the commas: "ab,c" yields "ab", then "c" from position 3, and ends when `from`
    // reaches 5. An empty string makes one pass with an empty name.
    for (std::size_t from = 0; from <= names.size();) {
        std::size_t comma = names.find(',', from);
        if (comma == std::string::npos) comma = names.size();
        // A name that `from_path` does not recognise is skipped without losing the asset.
        if (auto kind = from_path(std::string_view(names).substr(from, comma - from)))
            a.renditions.push_back(*kind);
        from = comma + 1;
    }
    // Holds for the rows `load_assets` selects, because other assets are stored as deleted.
    a.is_image = true;
    // The mirror keeps only the original `updated` text, so the UTC form is worked out again on
    // reading.
    a.updated_utc = a.updated ? utc_instant(*a.updated) : std::nullopt;
    return a;
}

} // namespace

// Writes one page to the mirror, all at once if possible. The caller holds the writer.
void store_assets(db::Connection& conn, std::string_view catalog_id,
                  const std::vector<CloudAsset>& page) {
    // One statement cannot replace the same key twice: a page that repeats an asset keeps its
    // last entry.
    std::vector<CloudAsset> distinct;
    // The keys view the ids inside `page`, which stays put; views into `distinct` would dangle
    // when it grows.
    std::map<std::string_view, std::size_t> at;
    for (const auto& asset : page) {
        // For entries a, b and a newer a, the third finds index 0 and overwrites it, leaving the
        // newer a and b.
        auto [it, fresh] = at.try_emplace(asset.id, distinct.size());
        if (fresh)
            distinct.push_back(asset);
        else
            distinct[it->second] = asset;
    }
    // If no transaction can be begun, the page goes straight to the row-by-row path.
    if (auto transaction = db::Transaction::begin(conn)) {
        if (insert_rows(conn, catalog_id, distinct) && transaction->commit()) return;
        // Undoes the statements of this page that did succeed, so the retry below starts from the
        // earlier state.
        transaction->rollback();
    }
    // A failing row sends the page through row by row, so that only that row is lost.
    for (const auto& asset : distinct)
        store_asset(conn, catalog_id, asset);
}

// The catalog's photos from the mirror, latest capture first and undated ones last. A failed query
// is an error, but a single row that does not fit its fields is left out, so the result can be
// shorter than the row count.
Result<std::vector<CloudAsset>> load_assets(db::Connection& conn,
                                                       std::string_view catalog_id) {
    auto rows = conn.execute(
        "SELECT asset_id, updated, capture_date, file_name, file_size, width, height, latitude, "
        "longitude, city, country, iso_country, camera_make, camera_model, lens, rating, "
        "develop_sig, COALESCE(renditions,'') FROM lrcloud_assets WHERE catalog_id = ? AND NOT "
        "COALESCE(deleted, FALSE) ORDER BY capture_date DESC NULLS LAST",
        {std::string(catalog_id)});
    if (!rows) return std::unexpected(rows.error());
    std::vector<CloudAsset> out;
    out.reserve(rows->row_count());
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        if (auto asset = mirror_row(*rows, r)) out.push_back(std::move(*asset));
    return out;
}

// The outcome is dropped on purpose: `store_assets` relies on one bad row not stopping the rest.
void store_asset(db::Connection& conn, std::string_view catalog_id,
                 const CloudAsset& asset) {
    (void)conn.execute(insert_sql(1), asset_row(catalog_id, asset));
}

// Brings the mirror up to date page by page. The cursor moves only after the whole listing
// succeeds, so a cancelled or failed run is repeated from the old point, and rows it had already
// stored are simply replaced.
ApiResult<void> sync_listing(const ServerState& state,
                                           const Client& client,
                                           const std::string& catalog_id,
                                           const CancelCheck& cancel,
                                           const PageCallback& on_page) {
    AppState* app = state.app();
    if (app == nullptr)
        return std::unexpected(ApiError::unexpected("no database"));
    ListingCursor cursor;
    {
        // Released before the listing starts, since the page callback takes the same lock for each
        // page.
        auto writer = app->db.writer.lock();
        cursor = read_cursor(writer.conn(), catalog_id);
    }
    // The greatest update time seen, as UTC instants (byte order is time order).
    std::optional<std::string> running = cursor.since;
    std::uint64_t listed = 0;
    auto paged = client.assets(catalog_id, cursor.since, cancel,
                               [&](std::vector<CloudAsset> page) {
                                   listed += page.size();
                                   {
                                       // The greatest time is searched for across the page, so the
                                       // result does not depend on the order in which assets
                                       // arrive.
                                       for (const auto& asset : page)
                                           if (asset.updated_utc &&
                                               (!running || *asset.updated_utc > *running))
                                               running = asset.updated_utc;
                                       auto writer = app->db.writer.lock();
                                       store_assets(writer.conn(), catalog_id, page);
                                   }
                                   // The callback is optional, as `count_albums` passes none. It
                                   // runs after the page is stored and the writer released, and
                                   // `listed` is the running total over all pages so far, deleted
                                   // assets included.
                                   if (on_page) on_page(listed, page);
                               });
    if (!paged) return paged;
    // With no usable update time, `running` is NULL here, and `read_cursor` then asks for a full
    // listing again despite the complete flag.
    auto writer = app->db.writer.lock();
    (void)writer->execute("INSERT OR REPLACE INTO lrcloud_cursor (catalog_id, updated_since, "
                          "complete) VALUES (?, ?, TRUE)",
                          {catalog_id, running});
    return {};
}

} // namespace server
