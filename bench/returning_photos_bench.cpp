// Photos brought back: 1,000 photos of a folder source kept aside, then found again at their
// paths by the next scan (`server::run_source_scan`: the restore in runs, the journal, the
// thumbnails made again from the files), against the first ingest of the same files by a scan
// in the same run. "ratio" = median restore scan / median first-ingest scan.
#include "bench/bench_size.hpp"
#include "bench/folder_source_bed.hpp"
#include "bench/tiny_model_bed.hpp"
#include "core/database/retired_photos.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/sources/source_scan_run.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

// Writes a tree of generated JPEGs once, then has each iteration scan it twice: first with nothing
// stored, then with the photos moved to the retired tables. Between scans the database rows and
// the thumbnail folder are reset, while the source files stay as they are, so both scans see the
// same input. Row counts after each scan confirm that it did the work being timed. Only the scans
// are sampled; resets and counts fall outside the two medians.
const int kPhotos = bench_bed::sized<int>(1000);

struct ReturnBench {
    std::filesystem::path home;
    std::filesystem::path root;
    std::optional<server::CreatedState> created;

    ReturnBench() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "wrenlo-bench-return-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the mutable string; the unique
        // name keeps parallel runs apart.
        home = mkdtemp(pattern.data());
        root = home / "Photos";
        for (int i = 0; i < kPhotos; ++i) {
            // A hundred photos go in each folder: photo 250 lands in d2.
            const auto dir = root / ("d" + std::to_string(i / 100));
            std::filesystem::create_directories(dir);
            bench_bed::write_bytes(dir / ("IMG_" + std::to_string(i) + ".jpg"),
                                   bench_bed::red_photo_jpeg(std::size_t(i), 1200, 800, 85, 17u));
        }
        created.emplace(bench_bed::folder_source_state(home, root));
    }
    ~ReturnBench() {
        // The state is destroyed before its folder is deleted, so nothing is removed under a
        // running state.
        created.reset();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    server::AppState& app() { return *created->state.app(); }

    void drop_thumbnails() {
        // The error code overload lets a folder that cannot be removed pass without an exception;
        // one that does not exist is no error at all.
        std::error_code ec;
        std::filesystem::remove_all(home / "thumbnails", ec);
    }

    /// Nothing stored: the next scan ingests every file.
    void forget_all() {
        {
            // The inner block frees the writer before the thumbnails are deleted and the next scan
            // starts.
            auto writer = app().db.writer.lock();
            for (const char* sql :
                 {"DELETE FROM detections", "DELETE FROM images", "DELETE FROM retired_detections",
                  "DELETE FROM retired_images", "DELETE FROM pending_thumbnails", "CHECKPOINT"})
                (void)writer->execute(sql);
        }
        drop_thumbnails();
    }

    /// Every photo kept aside as a scan that no longer found them leaves them.
    void keep_all_aside() {
        {
            auto writer = app().db.writer.lock();
            auto rows = writer->execute("SELECT lr_id FROM images WHERE catalog = 'Photos'");
            if (!rows) std::abort();
            std::vector<std::string> ids;
            for (std::size_t r = 0; r < rows->row_count(); ++r)
                ids.push_back(rows->get_text(r, 0).value_or(""));
            // Runs while the rows behind these ids are still in place; the deletes come after. A
            // failure here aborts the process, as a half-prepared library would make the restore
            // time meaningless.
            if (!database::keep_retired(*writer, ids, std::int64_t(std::time(nullptr))))
                std::abort();
            // Detections go first: their subquery finds them through the images, and would match
            // none once those were deleted.
            for (const char* sql : {"DELETE FROM detections WHERE image_id IN (SELECT id FROM "
                                    "images WHERE catalog = 'Photos')",
                                    "DELETE FROM images WHERE catalog = 'Photos'", "CHECKPOINT"})
                if (!writer->execute(sql)) std::abort();
        }
        drop_thumbnails();
    }

    /// One scan of the source; seconds.
    double scan(benchmark::State& state) {
        // The clock stops before the lock and the status check, so neither is counted. The time is
        // returned even when the scan is reported as failed.
        const auto start = std::chrono::steady_clock::now();
        server::run_source_scan(created->state, "Photos", root.string(), false, {});
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The batch status is shared state, so it is read under its mutex.
        std::lock_guard lock(app().work.batch_mutex);
        if (app().work.batch.status != server::BatchStatus::done)
            state.SkipWithError("scan did not finish");
        return s;
    }

    std::int64_t count(const char* sql) { return bench_bed::writer_count(app(), sql); }
};

void BM_ReturningPhotosAgainstTheirFirstIngest(benchmark::State& state) {
    // Static, so the JPEGs are generated once even if the library calls this function again.
    static ReturnBench b;
    std::vector<double> ingest_s, restore_s;
    for (auto _ : state) {
        // The order matters: the first scan must fill the tables before they can be set aside, and
        // this reset clears the restored photos of the previous iteration.
        b.forget_all();
        ingest_s.push_back(b.scan(state));
        if (b.count("SELECT COUNT(*) FROM images WHERE thumb_version > 0") != kPhotos)
            state.SkipWithError("the first ingest did not store every photo");
        b.keep_all_aside();
        restore_s.push_back(b.scan(state));
        // Both counts are needed: the first shows that the photos are back with thumbnails, the
        // second that no retired row was left behind.
        if (b.count("SELECT COUNT(*) FROM images WHERE thumb_version > 0") != kPhotos ||
            b.count("SELECT COUNT(*) FROM retired_images") != 0)
            state.SkipWithError("not every photo came back with its thumbnail");
    }
    state.counters["photos"] = kPhotos;
    state.counters["first_ingest_ms"] = bench_bed::median_of(ingest_s) * 1000.0;
    state.counters["restore_ms"] = bench_bed::median_of(restore_s) * 1000.0;
    // Below 1 means the restore was faster: 2 s against a 4 s ingest gives 0.5.
    state.counters["ratio"] = bench_bed::median_of(restore_s) / bench_bed::median_of(ingest_s);
}

} // namespace

// The reported time per iteration includes the resets and counts, so compare the counters instead.
BENCHMARK(BM_ReturningPhotosAgainstTheirFirstIngest)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_bed::runs(3));
