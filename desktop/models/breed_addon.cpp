// Dog breeds named after the fact: per photo from its stored thumbnail, and the backfill thread.
#include "desktop/models/breed_addon.hpp"

#include "core/applog/applog.hpp"
#include "core/bioclip/engine.hpp"
#include "core/common/text.hpp"
#include "core/db/transaction.hpp"
#include "core/inference/jpeg.hpp"
#include "desktop/models/analysis_backfills.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/ingest/breed_writeback.hpp"
#include "desktop/ingest/stored_box.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <string>
#include <thread>
#include <vector>

namespace server {

namespace {

// Clears a single-flight flag however the work ends.
struct BreedFlagRelease {
    // Names the breed of dogs already detected, working from stored thumbnails. The backfill lists
    // the photos with unnamed dogs and calls name_breeds_for_image for each, which reads the
    // boxes, asks the engine for a breed and stores the photo's results in one transaction.
    // breed_backfill_running is the shared single-flight flag: spawn_breed_backfill sets it and
    // the thread clears it through this guard. Only rows with a NULL breed are selected, so a
    // repeated pass leaves named dogs alone.
    std::atomic<bool>& flag;
    ~BreedFlagRelease() { flag.store(false); }
};

struct DogRow {
    std::int64_t id = 0;
    inference::Detection box;
    std::optional<std::string> validated;
    std::string candidates;
};

// The label the breed is asked for: a non-blank validated species, else the first candidate.
std::optional<std::string> breed_test_label(const DogRow& row) {
    // The trimming only tests for blank text; the label is returned as stored. A validated species
    // takes precedence over the candidates.
    if (row.validated && !common::trim_ascii(*row.validated).empty()) return row.validated;
    // The last argument turns exceptions off: malformed text gives a discarded value, which is not
    // an array, so the box is skipped.
    auto list = nlohmann::json::parse(row.candidates, nullptr, false);
    if (!list.is_array() || list.empty() || !list[0].is_object()) return std::nullopt;
    auto label = list[0].find("label");
    if (label == list[0].end() || !label->is_string()) return std::nullopt;
    return label->get<std::string>();
}

std::vector<DogRow> dog_rows_of(const AppState& app, std::string_view lr_id) {
    std::vector<DogRow> out;
    auto reader = app.db.read_pool.lock();
    // NULLIF turns an empty geographic list into NULL, so '[]' falls back to the plain candidates.
    // The dog filter itself looks at the plain candidates and the validated species, not at the
    // geographic list.
    auto rows = reader->execute(
        "SELECT d.id, d.bbox_x, d.bbox_y, d.bbox_w, d.bbox_h, d.validated_species, "
        "COALESCE(NULLIF(d.candidates_geo, '[]'), d.candidates) FROM detections d JOIN images i "
        "ON i.id = d.image_id WHERE i.lr_id = ? AND d.breed IS NULL AND (d.candidates LIKE "
        "'%Canis lupus%' OR d.validated_species LIKE 'Canis lupus%')",
        {lr_id});
    // A failed query gives an empty list, so the photo simply has nothing to name.
    if (!rows) return out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto box = stored_box(*rows, r);
        auto candidates = rows->get_text(r, 6);
        if (!box || !candidates) continue;
        DogRow row;
        row.id = box->id;
        // The stored confidence is not read; the box is passed on with a fixed 1.
        row.box.confidence = 1.0f;
        row.box.x1 = static_cast<float>(box->x);
        row.box.y1 = static_cast<float>(box->y);
        // Stored boxes hold a corner and a size, whereas the engine takes two corners: x 10 with
        // width 30 gives x2 40.
        row.box.x2 = static_cast<float>(box->x + box->w);
        row.box.y2 = static_cast<float>(box->y + box->h);
        row.validated = rows->get_text(r, 5);
        row.candidates = std::move(*candidates);
        out.push_back(std::move(row));
    }
    return out;
}

// Expects the running flag to be set already by spawn_breed_backfill, since the guard below clears
// it on every return after the AppState check.
void run_breed_backfill(const ServerState& state) {
    AppState* app = state.app();
    if (!app) return;
    BreedFlagRelease release{app->breed_backfill_running};
    // This copy keeps one engine alive for the whole backfill, even if the slot changes meanwhile.
    const std::shared_ptr<bioclip::BioclipEngine> engine = app->encoder.get();
    if (!engine) return;
    std::vector<std::pair<std::string, std::string>> photos;
    {
        // The list is copied into memory and the reader given back before any photo is named,
        // because naming takes a reader and the writer itself.
        auto reader = app->db.read_pool.lock();
        auto rows = reader->execute(
            "SELECT DISTINCT i.lr_id, i.thumbnail_path FROM images i JOIN detections d ON "
            "d.image_id = i.id WHERE (d.candidates LIKE '%Canis lupus%' OR d.validated_species "
            "LIKE 'Canis lupus%') AND d.breed IS NULL AND i.thumbnail_path IS NOT NULL");
        if (rows)
            for (std::size_t r = 0; r < rows->row_count(); ++r) {
                auto lr_id = rows->get_text(r, 0);
                auto thumb = rows->get_text(r, 1);
                if (lr_id && thumb) photos.emplace_back(std::move(*lr_id), std::move(*thumb));
            }
    }
    applog::durable(fmt::format("[race] reprise: {} photo(s) a nommer", photos.size()));
    std::size_t named = 0;
    for (const auto& [lr_id, thumb] : photos)
        named += name_breeds_for_image(state, *engine, lr_id, thumb);
    applog::durable(fmt::format("[race] reprise terminee: {} zone(s) nommee(s)", named));
}

} // namespace

std::size_t name_breeds_for_image(const ServerState& state, const bioclip::BioclipEngine& engine,
                                  std::string_view lr_id,
                                  std::optional<std::string_view> thumbnail_path) {
    AppState* app = state.app();
    if (!app) return 0;
    // Decoded before the database is read, so a photo with an unreadable thumbnail costs no query.
    const auto image =
        decode_thumbnail_file(thumb_read_path(app->thumbs_dir, lr_id, thumbnail_path));
    if (!image) return 0;

    std::vector<BreedRow> named;
    for (const auto& row : dog_rows_of(*app, lr_id)) {
        auto label = breed_test_label(row);
        // A box without a label, a guess or a record is left out alone; the photo's other boxes
        // are still named.
        if (!label) continue;
        auto guesses = engine.breed_for(image->pixels, image->width, image->height, row.box,
                                        *label, 3);
        if (!guesses) continue;
        auto record = breed_record(*guesses);
        if (!record) continue;
        named.push_back({row.id, std::move(*record)});
    }
    // The slow classification is finished by now, so the writer lock below is held for the write
    // only and is not taken when there is nothing to store.
    if (named.empty()) return 0;

    // All of the photo or nothing: a failed statement rolls back and the rows stay NULL.
    auto writer = app->db.writer.lock();
    auto tx = db::Transaction::begin(writer.conn());
    if (!tx) return 0;
    if (!store_breeds(writer.conn(), named)) {
        tx->rollback();
        return 0;
    }
    // The number is reported only after a successful commit, so the backfill's total holds stored
    // breeds.
    if (!tx->commit()) return 0;
    return named.size();
}

void spawn_breed_backfill(const ServerState& state) {
    AppState* app = state.app();
    // The flag is claimed here and not in the thread, so two quick calls cannot both start one.
    // With no AppState the exchange is not reached.
    if (!app || app->breed_backfill_running.exchange(true)) return;
    try {
        std::thread([state] { run_breed_backfill(state); }).detach();
    } catch (const std::system_error&) {
        // The thread never ran, so its guard never existed. Without this line the flag would stay
        // set and block every later backfill.
        app->breed_backfill_running.store(false);
    }
}

bool breed_module_loaded(const ServerState& state) {
    AppState* app = state.app();
    if (!app) return false;
    const auto engine = app->encoder.get();
    return engine && engine->breed_loaded();
}

} // namespace server
