// Catch-up passes over stored analyses. Each fails silently row by row; what it leaves NULL or
// unchanged is picked up by the next run.
#include "desktop/models/analysis_backfills.hpp"

#include "core/applog/applog.hpp"
#include "core/bioclip/ranking.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/appender.hpp"
#include "core/db/transaction.hpp"
#include "core/journal/journal.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/platform/regular_file.hpp"
#include "desktop/ingest/aesthetics_store.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace server {

// Brings stored detections up to date in three independent passes: scores from thumbnails,
// taxonomy of validated species, and rescaled candidate confidences. The first two read their work
// list under the database writer, release it for the slow part and take it again to store. The
// rescale works in slices and holds the writer for a whole slice; its caller passes each returned
// id back as the next start until nothing is returned.
std::optional<inference::RgbaImage> decode_plain_thumbnail(const std::filesystem::path& thumbs_dir,
                                                           std::string_view lr_id) {
    return decode_thumbnail_file(thumb_path_for(thumbs_dir, lrcat::safe_lr_id(lr_id), false));
}

std::optional<inference::RgbaImage> decode_thumbnail_file(const std::filesystem::path& path) {
    const auto text = platform::read_regular_file(path);
    if (!text) return std::nullopt;
    // The file arrives as text while the decoder takes unsigned bytes, hence the copy.
    const std::vector<std::uint8_t> bytes(text->begin(), text->end());
    auto image = inference::decode_jpeg_bytes(bytes);
    if (!image) return std::nullopt;
    return std::move(*image);
}

// The photo ids are collected first, so the writer is free while each thumbnail is read and
// decoded, and other writers can get in between photos.
BackfillCounts run_aesthetics_backfill(const ServerState& state) {
    AppState* app = state.app();
    if (!app) return {};
    std::vector<std::string> photos;
    {
        auto writer = app->db.writer.lock();
        // DISTINCT gives one decode per photo, however many of its detections lack a score. A
        // score of 0 counts as missing.
        auto rows = writer->execute(
            "SELECT DISTINCT i.lr_id FROM images i JOIN detections d ON d.image_id = i.id "
            "WHERE d.aesthetics_score IS NULL OR d.aesthetics_score = 0");
        if (rows)
            for (std::size_t r = 0; r < rows->row_count(); ++r)
                if (auto id = rows->get_text(r, 0)) photos.push_back(std::move(*id));
    }
    BackfillCounts counts;
    for (const auto& lr_id : photos) {
        auto image = decode_plain_thumbnail(app->thumbs_dir, lr_id);
        if (!image) continue;
        std::size_t scored = 0;
        {
            auto writer = app->db.writer.lock();
            scored = store_aesthetics_for_image(writer.conn(), lr_id, image->pixels, image->width,
                                                image->height, false);
        }
        // A photo counts once if anything in it was scored: photos with 2, 0 and 1 detections
        // scored give 2 photos and 3 detections.
        if (scored > 0) ++counts.photos;
        counts.detections += scored;
    }
    return counts;
}

std::optional<std::uint64_t> run_validated_taxonomy_backfill(const ServerState& state) {
    AppState* app = state.app();
    if (!app) return std::nullopt;
    {
        // An early check that spares the query when no taxonomy is open. The mutex is released
        // before the writer is locked, so this pass never holds both.
        std::lock_guard lock(app->taxonomy_mutex);
        if (!app->taxonomy) return std::nullopt;
    }
    std::vector<std::pair<std::int64_t, std::string>> rows;
    {
        auto writer = app->db.writer.lock();
        auto found = writer->execute(
            "SELECT id, validated_species FROM detections WHERE state IN ('validated', "
            "'overridden') AND validated_species IS NOT NULL AND validated_species <> '' AND "
            "(validated_taxonomy IS NULL OR json_extract_string(validated_taxonomy, '$.species') "
            "IS NULL)");
        if (found)
            for (std::size_t r = 0; r < found->row_count(); ++r) {
                auto id = found->get_int64(r, 0);
                auto species = found->get_text(r, 1);
                if (id && species) rows.emplace_back(*id, std::move(*species));
            }
    }
    // Zero means there was nothing to do, as distinct from the empty result for no taxonomy or a
    // failed write.
    if (rows.empty()) return 0;

    // One lookup per distinct species text, under one hold of the taxonomy.
    std::map<std::string, std::optional<std::string>> taxonomy_of;
    {
        std::lock_guard lock(app->taxonomy_mutex);
        // Checked again because the mutex was free during the query, and the taxonomy may have
        // been closed since.
        if (!app->taxonomy) return std::nullopt;
        for (const auto& [id, species] : rows)
            if (!taxonomy_of.contains(species))
                taxonomy_of.emplace(species, app->taxonomy->validated_taxonomy_json(species));
    }

    // Found in memory, written in one statement: all the detections or none.
    std::vector<std::vector<db::Param>> found;
    // Every species of the list is already a key here, so the subscript inserts nothing. Rows with
    // an unknown species are left out of the update.
    for (const auto& [id, species] : rows)
        if (const auto& json = taxonomy_of[species]) found.push_back({id, *json});
    if (found.empty()) return 0;
    auto writer = app->db.writer.lock();
    auto updated = db::update_from_temp(
        writer.conn(), "validated_taxonomy_fill",
        "CREATE OR REPLACE TEMP TABLE validated_taxonomy_fill (id BIGINT, taxonomy TEXT)", found,
        "UPDATE detections SET validated_taxonomy = f.taxonomy FROM validated_taxonomy_fill f "
        "WHERE detections.id = f.id");
    if (!updated) return std::nullopt;
    return static_cast<std::uint64_t>(*updated);
}

// Slices follow ascending ids. With ids 3, 7 and 9 to do and a limit of 2, a start at 0 covers 3
// and 7 and returns 7, a start at 7 returns 9, and a start at 9 finds no row, writes the setting
// and returns nothing.
Result<std::optional<std::int64_t>> rescale_stored_confidences_slice(const ServerState& state,
                                                                     std::int64_t after_id,
                                                                     std::uint64_t limit) {
    AppState* app = state.app();
    // This has to be an error, since an empty success tells the caller that the rescale is
    // finished.
    if (!app) return fail(Errc::unavailable, "no database");
    auto writer = app->db.writer.lock();
    db::Connection& conn = writer.conn();
    // The setting marks a finished rescale, so later calls end here without touching a row.
    if (database_migrations::get_setting(conn, "species_softmax_temperature", "1") == "0.5")
        return std::optional<std::int64_t>{};

    // The slice's last id first, from the ids alone: a read that carried the candidate lists
    // through the join held every remaining list at once (over a gigabyte on a large library).
    constexpr std::string_view kSliceRows =
        "FROM detections d JOIN images i ON i.id = d.image_id WHERE d.id > ? AND d.candidates IS "
        "NOT NULL AND d.candidates <> '[]'";
    auto bounds = conn.execute(fmt::format("SELECT max(id) FROM (SELECT d.id {} ORDER BY d.id "
                                           "LIMIT ?)",
                                           kSliceRows),
                               {after_id, static_cast<std::int64_t>(limit)});
    // A failed query is not the end of the rescale: the next start tries again.
    if (!bounds) return std::unexpected(bounds.error());
    // max over no rows still yields one row, holding NULL; that leaves this empty and means no
    // candidates remain above the start id.
    const std::optional<std::int64_t> slice_end =
        bounds->row_count() == 1 ? bounds->get_int64(0, 0) : std::nullopt;
    if (!slice_end) {
        (void)database_migrations::set_setting(conn, "species_softmax_temperature", "0.5");
        applog::durable(
            fmt::format("[bioclip] stored confidences now at softmax temperature {}", 0.5));
        return std::optional<std::int64_t>{};
    }
    // No LIMIT is needed: the upper id bounds the slice, and the writer is held since that id was
    // found.
    auto rows = conn.execute(
        fmt::format("SELECT d.id, d.candidates, i.lr_id {} AND d.id <= ? ORDER BY d.id",
                    kSliceRows),
        {after_id, *slice_end});
    if (!rows) return std::unexpected(rows.error());

    std::int64_t last = after_id;
    std::set<std::string> touched;
    std::vector<std::vector<db::Param>> rescaled_rows;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_int64(r, 0);
        auto candidates = rows->get_text(r, 1);
        auto lr_id = rows->get_text(r, 2);
        if (!id) continue;
        // Advanced before the skips below, so a row that cannot be rescaled still moves the slice
        // forward and is not met again by the next one.
        last = std::max(last, *id);
        if (!candidates || !lr_id) continue;
        auto rescaled = bioclip::rescale_candidates_json(*candidates);
        if (!rescaled) continue;
        rescaled_rows.push_back({*id, std::move(*rescaled)});
        // A set, so a photo with several rescaled detections gets a single journal row.
        touched.insert(*lr_id);
    }
    // The slice's rows go in one statement of the slice's transaction.
    const auto drop = [&] { (void)conn.exec("DROP TABLE IF EXISTS rescale_fill"); };
    if (auto filled = db::fill_temp_table(
            conn, "CREATE OR REPLACE TEMP TABLE rescale_fill (id BIGINT, candidates TEXT)",
            "rescale_fill", rescaled_rows);
        !filled) {
        drop();
        return std::unexpected(filled.error());
    }
    auto tx = db::Transaction::begin(conn);
    if (!tx) {
        drop();
        return std::unexpected(tx.error());
    }
    // Clearing candidates_geo in the same statement means no rewritten row keeps a value stored
    // beside its old candidates.
    if (auto updated = tx->execute("UPDATE detections SET candidates = f.candidates, "
                                   "candidates_geo = NULL FROM rescale_fill f WHERE "
                                   "detections.id = f.id");
        !updated) {
        drop();
        return std::unexpected(updated.error());
    }
    const nlohmann::json payload{{"reason", "softmax_temperature"}};
    // The journal rows share the transaction with the update: if one fails, the new confidences
    // are undone too, and no change is stored without its journal row.
    for (const auto& lr_id : touched)
        if (!journal::record_change(conn, lr_id, journal::detections_changed, &payload)) {
            tx->rollback();
            drop();
            return fail(Errc::database, "journal row of the confidence rescale failed");
        }
    // The outcome is kept while the table is dropped, so the cleanup runs whether or not the
    // commit succeeded. The id is returned only after a successful commit.
    auto committed = tx->commit();
    drop();
    if (!committed) return std::unexpected(committed.error());
    return std::optional<std::int64_t>{last};
}

} // namespace server
