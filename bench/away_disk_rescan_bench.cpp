// A Rescan of a folder source (`server::run_source_scan`) that finds 10 new photos while a disk
// holding 10,000 of its stored photos is away (its mount point "nas" an empty folder, so their
// retirements are held), beside 15,000 unchanged photos, against `find -printf '%s %T@'` over
// the same tree right after each job ("ratio_to_paired_find", medians). Each job finds 10 new
// files of its own in a folder of its own.
#include "bench/bench_size.hpp"
#include "bench/folder_source_bed.hpp"
#include "bench/tiny_model_bed.hpp"
#include "core/db/appender.hpp"
#include "core/source_scan/plan.hpp"
#include "core/source_scan/walk.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/sources/source_scan_run.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

// In the smoke run `sized` takes a hundredth, so 10,000 away photos become 100 and 15,000 present
// ones become 150; the checks after the timing loop compare with these constants, not with fixed
// numbers.
const int kAway = bench_bed::sized<int>(10000);
const int kPresent = bench_bed::sized<int>(15000);
constexpr int kNew = 10;
constexpr int kPerFolder = 100;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One tree and one store shared by all jobs: the constructor fills both and runs an untimed job,
// and each later `scan()` adds to what the earlier ones left. `jobs` therefore counts the untimed
// job too.
struct AwayBench {
    std::filesystem::path home;
    std::filesystem::path root;
    std::optional<server::CreatedState> created;
    int jobs = 0;

    // The output goes to /dev/null, so the reference pays for the walk, the stat of each entry and
    // the formatting, but not for a terminal or a file.
    std::string find_command() const {
        return "find '" + root.string() + "' -printf '%s %T@\\n' >/dev/null";
    }

    AwayBench() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "wrenlo-bench-away-XXXXXX").string();
        // `mkdtemp` writes the chosen name over the X's in place, which is why it gets the
        // string's own mutable buffer.
        home = mkdtemp(pattern.data());
        root = home / "Photos";
        for (int i = 0; i < kPresent; ++i) {
            const auto dir = root / "here" / ("d" + std::to_string(i / kPerFolder));
            // Only the first file of each hundred creates the folder: i = 200 makes "here/d2", and
            // files 201 to 299 rely on it being there.
            if (i % kPerFolder == 0) std::filesystem::create_directories(dir);
            std::ofstream(dir / ("IMG_" + std::to_string(i) + ".jpg")).put('j');
        }
        const auto nas = root / "nas";
        std::filesystem::create_directories(nas);

        created.emplace(bench_bed::folder_source_state(home, root, [&](db::Connection& conn) {
            // The column order is a contract: both `append_row` calls give their values in this
            // order, and the `SELECT *` further down maps the columns by position.
            if (!conn.exec("CREATE TEMP TABLE bench_known (lr_id TEXT, lr_path TEXT, rel_dir TEXT, "
                           "file_mtime BIGINT, file_size BIGINT, file_ino BIGINT, file_mount_top "
                           "TEXT, file_digest TEXT)"))
                std::abort();
            auto known = db::Appender::open(conn, "bench_known");
            if (!known) std::abort();
            // The unchanged photos as a first scan left them.
            auto walked = source_scan::walk_source_checked(root, {});
            source_scan::fill_file_ids({}, walked.files);
            for (const auto& file : walked.files)
                if (!known->append_row({source_scan::ingest_of(file).lr_id, file.path, file.rel_dir,
                                        file.stat.mtime, file.stat.size, file.stat.ino, nullptr,
                                        nullptr}))
                    std::abort();
            // The away disk's photos, last seen on it.
            for (int i = 0; i < kAway; ++i) {
                // For i = 250 the row says "nas/d2/NAS_250.JPG", id "fp:nas-250", time 1700000250
                // and size 2000250. Nothing is created on disk for it; its mount top is the empty
                // "nas" folder made above.
                const std::string rel_dir = "nas/d" + std::to_string(i / kPerFolder);
                if (!known->append_row(
                        {"fp:nas-" + std::to_string(i),
                         (root / rel_dir / ("NAS_" + std::to_string(i) + ".JPG")).string(), rel_dir,
                         std::int64_t(1700000000 + i), std::int64_t(2000000 + i), std::int64_t(0),
                         nas.string(), "digest-of-nas-" + std::to_string(i)}))
                    std::abort();
            }
            // Appended rows are buffered, so the appender has to be closed before the INSERT below
            // reads the table.
            if (!known->close()) std::abort();
            // `SELECT *` supplies the first eight columns and the three literals the last three.
            // The catalog "Photos" is the name that `scan()` passes to the job.
            if (!conn.exec("INSERT INTO images (lr_id, lr_path, rel_dir, file_mtime, file_size, "
                           "file_ino, file_mount_top, file_digest, catalog, sidecar_sig, dop_sig) "
                           "SELECT *, 'Photos', 'absent', 'absent' FROM bench_known"))
                std::abort();
        }));
        // The first job stores every file's birth time: not what this measures.
        if (!scan()) std::abort();
    }
    ~AwayBench() {
        // The state goes first, so that nothing of it is still running on the folder or holding
        // its files when the tree is deleted. The error code keeps `remove_all` from throwing out
        // of a destructor.
        created.reset();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    server::AppState& app() { return *created->state.app(); }

    /// Ten new photos in a folder of their own, then one job; whether it ended done.
    bool scan() {
        // The number keeps both folder and pictures apart between jobs: job 3 writes to "new3" and
        // passes 30 to 39 to `red_photo_jpeg`. A repeated folder would overwrite files already
        // stored instead of adding ten.
        const auto dir = root / ("new" + std::to_string(jobs));
        std::filesystem::create_directories(dir);
        for (int i = 0; i < kNew; ++i)
            bench_bed::write_bytes(
                dir / ("NEW_" + std::to_string(i) + ".jpg"),
                bench_bed::red_photo_jpeg(std::size_t(jobs * kNew + i), 1200, 800, 85, 29u));
        // Counted before the job runs, so `jobs * kNew` matches the files written even when the
        // job does not end done.
        ++jobs;
        server::run_source_scan(created->state, "Photos", root.string(), false, {});
        std::lock_guard lock(app().work.batch_mutex);
        return app().work.batch.status == server::BatchStatus::done;
    }

    std::int64_t count(const char* sql) { return bench_bed::writer_count(app(), sql); }
};

void BM_RescanWithNewFilesWhileADiskIsAway(benchmark::State& state) {
    // Static, so the tree is built once, on the first call and outside the timing loop, even if
    // the library calls this function again.
    static AwayBench b;
    const std::string find = b.find_command();
    std::vector<double> run_s, find_s;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const bool done = b.scan();
        // The time covers the whole of `scan()`, the writing of the ten photos included.
        run_s.push_back(seconds_since(start));
        start = std::chrono::steady_clock::now();
        // Runs after the job, so it walks the tree with that job's new folder already in it; both
        // times of a pair grow with the tree.
        if (std::system(find.c_str()) != 0) state.SkipWithError("find failed");
        find_s.push_back(seconds_since(start));
        if (!done) state.SkipWithError("scan did not finish");
    }
    // Two counts are needed: the first shows that each away row is still there with its mount top,
    // the second that no photo at all was retired.
    if (b.count("SELECT COUNT(*) FROM images WHERE file_mount_top IS NOT NULL AND lr_id LIKE "
                "'fp:nas-%'") != kAway ||
        b.count("SELECT COUNT(*) FROM retired_images") != 0)
        state.SkipWithError("the away disk's photos were not all held");
    // With five iterations `jobs` is 6, the constructor's job included, so 60 new photos are
    // expected.
    if (b.count("SELECT COUNT(*) FROM images WHERE lr_path LIKE '%/NEW_%'") != b.jobs * kNew)
        state.SkipWithError("the new photos were not all stored");
    state.counters["away_photos"] = kAway;
    state.counters["run_median_ms"] = bench_bed::median_of(run_s) * 1000.0;
    state.counters["paired_find_median_ms"] = bench_bed::median_of(find_s) * 1000.0;
    state.counters["ratio_to_paired_find"] =
        bench_bed::median_of(run_s) / bench_bed::median_of(find_s);
}

} // namespace

// The fixed count decides how many pairs the medians rest on and how far the tree grows, ten
// photos per iteration.
BENCHMARK(BM_RescanWithNewFilesWhileADiskIsAway)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_bed::runs(5));
