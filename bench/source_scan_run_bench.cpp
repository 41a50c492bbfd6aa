// The folder-scan job end to end (`server::run_source_scan`) on an unchanged source of 100,000
// photo files in 1,000 folders: reconciliation, stored-photo load, probe, walk, identities,
// plan, summary and finish, against `find -printf '%s %T@'` over the same tree in the same run:
// once while the fixture is built ("ratio_to_find") and again right after each job, so that both
// see the same load ("ratio_to_paired_find", medians). The stored rows carry no birth times, as
// after an upgrade: the first job stores them all ("first_run_ms"), the later ones find nothing
// to write.
#include "bench/bench_size.hpp"
#include "bench/folder_source_bed.hpp"
#include "core/db/appender.hpp"
#include "core/source_scan/plan.hpp"
#include "core/source_scan/walk.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/sources/source_scan_run.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kFolders = 1000;
const int kPhotos = bench_bed::sized<int>(100000);

struct RunBench {
    std::filesystem::path home;
    std::filesystem::path root;
    double find_seconds = 0;
    std::optional<double> first_job_s; ///< the first job of the process, over rows of no birth time
    std::optional<server::CreatedState> created;

    std::string find_command() const {
        return "find '" + root.string() + "' -printf '%s %T@\\n' >/dev/null";
    }

    RunBench() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "wrenlo-bench-run-XXXXXX").string();
        home = mkdtemp(pattern.data());
        root = home / "Photos";
        for (int d = 0; d < kFolders; ++d) {
            const auto dir =
                root / ("y" + std::to_string(2000 + d / 100)) / ("d" + std::to_string(d % 100));
            std::filesystem::create_directories(dir);
            for (int p = 0; p < kPhotos / kFolders; ++p)
                std::ofstream(dir / ("IMG_" + std::to_string(p) + ".jpg")).put('j');
        }
        for (int i = 0; i < 4; ++i) {
            const auto start = std::chrono::steady_clock::now();
            if (std::system(find_command().c_str()) != 0) std::abort();
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (i > 0 && (find_seconds == 0 || s < find_seconds)) find_seconds = s;
        }

        created.emplace(bench_bed::folder_source_state(home, root, [&](db::Connection& conn) {
            // The stored photos as a first scan would have left them.
            auto walked = source_scan::walk_source_checked(root, {});
            source_scan::fill_file_ids({}, walked.files);
            if (!conn.exec("CREATE TEMP TABLE bench_known (lr_id TEXT, lr_path TEXT, rel_dir "
                           "TEXT, file_mtime BIGINT, file_size BIGINT, file_ino BIGINT)"))
                std::abort();
            auto known = db::Appender::open(conn, "bench_known");
            if (!known) std::abort();
            for (const auto& file : walked.files)
                if (!known->append_row({source_scan::ingest_of(file).lr_id, file.path, file.rel_dir,
                                        file.stat.mtime, file.stat.size, file.stat.ino}))
                    std::abort();
            if (!known->close()) std::abort();
            if (!conn.exec("INSERT INTO images (lr_id, lr_path, rel_dir, file_mtime, file_size, "
                           "file_ino, catalog, sidecar_sig, dop_sig) SELECT *, 'Photos', 'absent', "
                           "'absent' FROM bench_known"))
                std::abort();
        }));
    }
    ~RunBench() {
        created.reset();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
};

RunBench& bench() {
    static RunBench b;
    return b;
}

void BM_UnchangedRescanRun(benchmark::State& state) {
    RunBench& b = bench();
    const std::string find = b.find_command();
    double seconds = 0;
    std::size_t runs = 0;
    std::vector<double> run_s, find_s;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        server::run_source_scan(b.created->state, "Photos", b.root.string(), false, {});
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        seconds += s;
        run_s.push_back(s);
        if (!b.first_job_s) b.first_job_s = s;
        ++runs;
        start = std::chrono::steady_clock::now();
        if (std::system(find.c_str()) != 0) state.SkipWithError("find failed");
        find_s.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        const server::BatchState batch = [&] {
            std::lock_guard lock(b.created->state.app()->work.batch_mutex);
            return b.created->state.app()->work.batch;
        }();
        if (batch.status != server::BatchStatus::done) state.SkipWithError("scan did not finish");
    }
    const double per_run = seconds / double(runs);
    state.counters["ms_per_10k_files"] = per_run * 1000.0 * 10000.0 / kPhotos;
    state.counters["find_ms_per_10k_files"] = b.find_seconds * 1000.0 * 10000.0 / kPhotos;
    state.counters["ratio_to_find"] = per_run / b.find_seconds;
    state.counters["run_median_ms"] = bench_bed::median_of(run_s) * 1000.0;
    state.counters["paired_find_median_ms"] = bench_bed::median_of(find_s) * 1000.0;
    state.counters["ratio_to_paired_find"] =
        bench_bed::median_of(run_s) / bench_bed::median_of(find_s);
    if (b.first_job_s) state.counters["first_run_ms"] = *b.first_job_s * 1000.0;
}

} // namespace

BENCHMARK(BM_UnchangedRescanRun)->Unit(benchmark::kMillisecond)->MinTime(bench_bed::min_time(2.0));
