// The orphan scan and the orphan removal's database work.
#include "desktop/sources/orphans.hpp"

#include "core/db/duckdb_connection.hpp"
#include "core/lrcat/catalog.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <unordered_set>

namespace server {
namespace {

/// The photo identifiers of the catalog file; empty when it cannot be opened or read.
std::unordered_set<std::string> orphan_catalog_ids(const std::filesystem::path& file) {
    std::unordered_set<std::string> ids;
    auto catalog = lrcat::open_sqlite_immutable(file);
    if (!catalog) return ids;
    auto statement = catalog->prepare("SELECT id_global FROM Adobe_images WHERE id_global IS NOT NULL");
    if (!statement) return ids;
    (void)statement->each([&](const lrcat::Row& row) {
        if (auto id = row.text(0)) ids.insert(std::move(*id));
    });
    return ids;
}

// "a/b.jpg" gives "b.jpg"; "a/b/" ends without a last component and gives nothing.
std::optional<std::string> orphan_filename(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    std::string name = std::filesystem::path(*path).filename().string();
    if (name.empty()) return std::nullopt;
    return name;
}

} // namespace

nlohmann::ordered_json orphan_json(const Orphan& orphan) {
    nlohmann::ordered_json out;
    out["lrId"] = orphan.lr_id;
    // An absent path or filename is written as JSON null, so the key is present either way.
    out["lrPath"] = orphan.lr_path ? nlohmann::ordered_json(*orphan.lr_path) : nullptr;
    out["filename"] = orphan.filename ? nlohmann::ordered_json(*orphan.filename) : nullptr;
    out["detections"] = orphan.detections;
    return out;
}

// Runs in two stages: the identifiers of the catalog file are collected first, then the stored
// photos are compared against that set. Each early return before the second stage leaves readable
// false.
OrphanScan compute_orphans(db::Connection& conn, std::string_view catalog) {
    OrphanScan scan;
    auto row = conn.execute("SELECT path FROM catalogs WHERE name = ?", {std::string(catalog)});
    if (!row || row->row_count() == 0) return scan;
    const std::optional<std::string> path = row->get_text(0, 0);
    if (!path || path->empty()) return scan;
    const std::unordered_set<std::string> ids = orphan_catalog_ids(*path);
    // An empty set also stands for a file that did not open. Compared against it, 500 stored
    // photos would come out as 500 orphans.
    if (ids.empty()) return scan;
    // Set before the stored photos are queried, so a scan can be readable and still carry
    // store_error.
    scan.readable = true;

    auto photos = conn.execute("SELECT i.lr_id, i.lr_path, (SELECT COUNT(*) FROM detections d "
                               "WHERE d.image_id = i.id) FROM images i WHERE i.catalog = ?",
                               {std::string(catalog)});
    if (!photos) {
        scan.store_error = photos.error().message;
        return scan;
    }
    for (std::size_t r = 0; r < photos->row_count(); ++r) {
        std::optional<std::string> lr_id = photos->get_text(r, 0);
        // A row without an lr_id can't be matched, so it is passed over and not reported. The
        // lookup has to come before the move below empties lr_id.
        if (!lr_id || ids.contains(*lr_id)) continue;
        Orphan orphan;
        orphan.lr_id = std::move(*lr_id);
        orphan.lr_path = photos->get_text(r, 1);
        orphan.filename = orphan_filename(orphan.lr_path);
        orphan.detections = photos->get_int64(r, 2).value_or(0);
        scan.orphans.push_back(std::move(orphan));
    }
    return scan;
}

Result<Removed> remove_orphan_rows(db::Connection& conn, std::span<const std::string> lr_ids,
                                   const std::filesystem::path& data_dir) {
    // Returns zero counts before the sweep and the checkpoint, so an empty list leaves the
    // database untouched.
    if (lr_ids.empty()) return Removed{};
    auto removed = remove_images_by_lr_ids(conn, lr_ids, data_dir);
    if (!removed) {
        constexpr std::string_view shared_prefix = "delete images: ";
        Error error = removed.error();
        // Only the photo delete's error carries this prefix: "delete images: disk full" becomes
        // "delete orphan images: disk full", and other errors pass through unchanged.
        if (error.message.starts_with(shared_prefix))
            error.message = "delete orphan images: " + error.message.substr(shared_prefix.size());
        return std::unexpected(std::move(error));
    }
    (void)conn.exec("DELETE FROM detections WHERE image_id NOT IN (SELECT id FROM images)");
    (void)conn.exec("CHECKPOINT");
    // The counts come from the shared removal; detections swept afterwards are not added, and a
    // failed sweep or checkpoint does not turn the result into an error.
    return removed;
}

} // namespace server
