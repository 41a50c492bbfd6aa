// Kept phone uploads: one file per content and month, handed to the loose-file ingest.
#include "desktop/mobile/mobile_store.hpp"

#include "core/hash/blake3.hpp"
#include "core/platform/atomic_file.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/sources/independent_ingest.hpp"
#include "desktop/sources/scan_run.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <system_error>

namespace server {

// Stores uploaded photo bytes under the data folder and queues new photos for the ordinary ingest.
// store_upload first has keep_original write the bytes under a content-derived name in the folder
// month_folder picks, then derives the photo's id from the kept path. The file must be on disk
// before the job is queued, because the job names the photo by path and does not carry its bytes.
std::filesystem::path month_folder(const std::filesystem::path& data_dir,
                                   std::chrono::system_clock::time_point now) {
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    if (secs < 0) secs = 0;
    std::tm utc{};
    gmtime_r(&secs, &utc);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 give "2024-01".
    return data_dir / "Mobile" / fmt::format("{:04}-{:02}", utc.tm_year + 1900, utc.tm_mon + 1);
}

std::expected<std::filesystem::path, std::string>
keep_original(const ServerState& state, std::string_view bytes, std::string_view ext) {
    AppState* app = state.app();
    if (!app) return std::unexpected(std::string("the data folder is not available"));
    const std::filesystem::path folder =
        month_folder(app->thumbs_dir.parent_path(), std::chrono::system_clock::now());
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("create {}: {}", folder.string(), ec.message()));
    const std::filesystem::path path =
        folder / fmt::format("{}.{}", hash::blake3_hex(bytes).substr(0, 20), ext);
    // Equal bytes with the same extension in the same month give the same name, so a repeat ends
    // here without a write. If the test itself fails, exists() returns false and the write goes
    // ahead.
    if (std::filesystem::exists(path, ec)) return path;
    // A unique temporary name: two equal uploads stored at once never share a half-written file.
    auto written = platform::write_file_atomic_steps(path, bytes);
    if (!written)
        return std::unexpected(
            fmt::format("{}: {}", written.error().step == platform::AtomicStep::rename ? "rename" : "write",
                        written.error().cause.message));
    return path;
}

std::expected<nlohmann::json, std::string> store_upload(const ServerState& state,
                                                        std::string_view bytes,
                                                        std::string_view ext) {
    auto kept = keep_original(state, bytes, ext);
    if (!kept) return std::unexpected(kept.error());
    const std::string path = kept->string();
    const auto items = independent_items({path});
    if (items.empty()) return std::unexpected(std::string("stored file is not a supported photo"));
    const std::string& id = items.front().lr_id;
    AppState* app = state.app();
    bool known = false;
    {
        // The pooled connection is held for this lookup alone and given back before anything is
        // queued.
        auto reader = app->db.read_pool.lock();
        known = known_independent_ids(reader.conn()).contains(id);
    }
    // A known id queues nothing, yet the answer carries its photoId in both cases.
    if (!known) {
        state.enqueue_batch_in_chain("independent", std::string(kIndependentCatalog),
                                     Independent{{path}}, std::nullopt);
        try_dispatch_next(state);
    }
    return nlohmann::json{{"photoId", id}, {"status", known ? "known" : "queued"}};
}

} // namespace server
