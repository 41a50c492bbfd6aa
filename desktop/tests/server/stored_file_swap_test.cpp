// A stored file swapped for a FIFO or a link to /dev/zero under each of its readers: the image
// export, the high-resolution build, the detector backlog, the refresh of a known photo and the
// species list reopen each answer or move on at once, and none is left waiting in an open; a link
// to a regular file is still read as the file.
#include "core/config/config.hpp"
#include "core/inference/detector.hpp"
#include "core/pixel_sig/pixel_sig.hpp"
#include "core/tests/support/taxonomy_fixture.hpp"
#include "desktop/ingest/refresh_known_photo.hpp"
#include "desktop/models/detector_backlog.hpp"
#include "desktop/server/perf_metrics.hpp"
#include "desktop/tests/models/model_loader_fixture.hpp"
#include "desktop/tests/sources/sources_fixture.hpp"
#include "desktop/tests/support/backlog_runs.hpp"
#include "desktop/tests/support/fifo_photo.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <set>

namespace stored_file_swap_test {

namespace fs = std::filesystem;
using sources_fixture::Sources;

/// What stands at the stored path when the reader comes.
enum class Swap { fifo, dev_zero, photo_link };

const char* swap_name(Swap swap) {
    switch (swap) {
    case Swap::fifo:
        return "a FIFO";
    case Swap::dev_zero:
        return "a link to /dev/zero";
    case Swap::photo_link:
        return "a link to the regular file";
    }
    return "?";
}

/// The state, the photo files and the rows one case needs.
struct Rig {
    Sources f;
    testing_support::TempDir files;
    std::string bytes = ingest_fixture::jpeg_of(400, 300);

    /// A stored photo at `stored`, its real file written at `real`.
    void store_photo(const std::string& lr_id, const fs::path& stored, const fs::path& real) {
        fs::create_directories(real.parent_path());
        testing_support::write_file(real, bytes);
        const auto sig = pixel_sig::pixel_sig(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        f.sql("INSERT INTO images (lr_id, lr_path, pixel_sig) VALUES (?, ?, ?)",
              {lr_id, stored.string(), sig.value_or("")});
    }
};

/// The files of one reader: the stored path it opens and the regular file a link points to.
struct Placed {
    fs::path stored;
    fs::path real;
};

using test_support::BacklogRuns;

Placed place_photo(Rig& rig) {
    const Placed placed{rig.files.path() / "stored.jpg", rig.files.path() / "real" / "bird.jpg"};
    rig.store_photo("fp:swapped", placed.stored, placed.real);
    return placed;
}

std::string export_summary(Rig& rig) {
    const server::Response answer = rig.f.get("/export-image/fp:swapped?edge=800");
    if (answer.status != 200) return std::to_string(answer.status) + " " + answer.body;
    return "200 long edge " + std::string(answer.header("x-wrenlo-long-edge").value_or("none"));
}

std::string hires_summary(Rig& rig) {
    const auto answer = nlohmann::json::parse(
        rig.f.post("/thumbnail/fp:swapped/local-hires", "{}").body, nullptr, false);
    if (answer.value("ok", false)) return "ok, long edge " + answer["longEdge"].dump();
    return "not ok: " + answer.value("reason", "?");
}

// The swapped photo waits first in the backlog, a readable one behind it.
Placed place_backlog(Rig& rig) {
    const Placed placed = place_photo(rig);
    rig.store_photo("fp:next", rig.files.path() / "next.jpg", rig.files.path() / "next.jpg");
    model_loader_fixture::write_detector_pack(rig.files.path() / "models");
    auto loaded =
        inference::load_rtdetr_from_file(rig.files.path() / "models" / "01ef96.pak", false);
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message);
    if (loaded) rig.f.app().detector.set(*loaded);
    return placed;
}

std::string backlog_summary(Rig& rig) {
    BacklogRuns runs;
    const bool ran = server::run_detector_backlog(rig.f.state());
    const auto attempts =
        rig.f.count("SELECT COALESCE(detector_attempts, 0) FROM images WHERE lr_id = 'fp:swapped'");
    std::lock_guard lock(runs.mutex);
    std::string out = ran ? "ran" : "did not run";
    out += ", swapped attempts " + std::to_string(attempts);
    for (const char* id : {"fp:swapped", "fp:next"})
        out += std::string(", ") + id + (runs.ids.contains(id) ? " detected" : " skipped");
    return out;
}

std::string refresh_summary(Rig& rig) {
    source_scan::RefreshItem item;
    item.lr_id = "fp:swapped";
    item.path = (rig.files.path() / "stored.jpg").string();
    item.sidecar_sig = "1:1";
    item.dop_sig = "absent";
    item.mtime = 1700000000;
    item.size = rig.bytes.size();
    item.content_changed = true;
    switch (server::refresh_known_photo_with(rig.f.state(), item, false)) {
    case server::RefreshOutcome::Refreshed:
        return "refreshed";
    case server::RefreshOutcome::Reanalysed:
        return "reanalysed";
    case server::RefreshOutcome::NotDone:
        return "not done";
    }
    return "?";
}

void clear_resources_root() {
    std::error_code ec;
    for (const char* name : {"taxonomy.duckdb", "taxonomy.duckdb.wal", "geo.duckdb"})
        fs::remove(config::resources_root() / name, ec);
}

Placed place_species_list(Rig& rig) {
    clear_resources_root();
    fs::create_directories(config::resources_root());
    auto written = testing_support::write_taxonomy_fixture(rig.files.path() / "list", {});
    EXPECT_TRUE(written) << (written ? "" : written.error().message);
    return {config::resources_root() / "taxonomy.duckdb",
            rig.files.path() / "list" / "taxonomy.duckdb"};
}

std::string reopen_summary(Rig& rig) {
    const auto answer = rig.f.post_json("/taxonomy/reopen", nlohmann::json::object());
    std::string out = answer.value("outcome", "?");
    if (answer["reason"].is_string()) out += ": " + answer["reason"].get<std::string>();
    return out;
}

struct Reader {
    const char* name;
    std::function<Placed(Rig&)> place;
    std::function<std::string(Rig&)> run;
    const char* refused; ///< the summary for a FIFO or /dev/zero
    const char* linked;  ///< the summary for a link to the regular file
};

const Reader kReaders[] = {
    {"image export", place_photo, export_summary, R"(404 {"error":"no_larger_source"})",
     "200 long edge 400"},
    {"high-resolution build", place_photo, hires_summary, "not ok: unavailable",
     "ok, long edge 400"},
    {"detector backlog", place_backlog, backlog_summary,
     "ran, swapped attempts 1, fp:swapped skipped, fp:next detected",
     "ran, swapped attempts 1, fp:swapped detected, fp:next detected"},
    {"known photo refresh", place_photo, refresh_summary, "not done", "refreshed"},
    {"species list reopen", place_species_list, reopen_summary,
     "unreadable: the species list file could not be opened as a database", "opened"},
};

TEST(StoredFileSwap, EachReaderAnswersAtOnceAndStillFollowsALinkToARegularFile) {
    for (const Reader& reader : kReaders)
        for (Swap swap : {Swap::fifo, Swap::dev_zero, Swap::photo_link}) {
            SCOPED_TRACE(std::string(reader.name) + " of " + swap_name(swap));
            Rig rig;
            const Placed placed = reader.place(rig);
            std::optional<test_support::FifoPhoto> fifo;
            if (swap == Swap::fifo) {
                fifo.emplace(placed.stored);
                ASSERT_TRUE(fifo->made());
            } else {
                std::error_code ec;
                fs::remove(placed.stored, ec);
                fs::create_symlink(swap == Swap::dev_zero ? fs::path("/dev/zero") : placed.real,
                                   placed.stored);
            }
            auto answer = std::async(std::launch::async, [&] { return reader.run(rig); });
            // A refused file is refused at once; reading a regular one may take its time.
            const auto bound = swap == Swap::photo_link ? testing_support::kGenerousWait
                                                        : std::chrono::milliseconds(1000);
            EXPECT_EQ(answer.wait_for(bound), std::future_status::ready)
                << "still in the open or reading after the bound";
            if (fifo) fifo->release(); // a reader still waiting for a writer goes on
            EXPECT_EQ(answer.get(), swap == Swap::photo_link ? reader.linked : reader.refused);
        }
    clear_resources_root();
}

} // namespace stored_file_swap_test
