// One folder scan run over a bench's files, as the folder source's workers do it: the benches
// that time a scan share it.
#pragma once

#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/sources/scan_run.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace bench_bed {

/// Runs the folder workers over `files` under fresh identifiers (`serial` keeps runs apart) in
/// catalog "Bench", session 1, which the caller made; milliseconds of wall time.
inline double run_folder_scan(const server::ServerState& state,
                              const std::vector<std::filesystem::path>& files,
                              std::uint64_t serial) {
    server::AppState& app = *state.app();
    {
        std::lock_guard lock(app.work.batch_mutex);
        app.work.batch.run_id = 1000 + serial;
        app.work.batch.status = server::BatchStatus::running;
        app.work.batch.control = server::BatchControl::run;
    }
    server::FolderScanRun run;
    run.state = state;
    run.batch_id = 1000 + serial;
    run.catalog = "Bench";
    run.session_id = 1;
    for (std::size_t i = 0; i < files.size(); ++i) {
        source_scan::IngestItem item;
        item.lr_id = "fp:bench-" + std::to_string(serial) + "-" + std::to_string(i);
        item.path = files[i].string();
        item.rel_dir = "photos";
        run.items.push_back(std::move(item));
    }
    run.exclusions.refreshed = std::chrono::steady_clock::now();
    const auto start = std::chrono::steady_clock::now();
    server::run_folder_workers(run);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace bench_bed
