// A photo file far larger than memory (a 200 GB sparse file) named as a JPEG, a TIFF or a
// Photoshop file, new in a folder or in place of a stored photo: the scan, the refresh, the image
// export, the high-resolution build and the detector backlog each answer or move on, the file
// is counted as "too_large", and the program stays up, also under a limit of its address space.
#include "core/inference/detector.hpp"
#include "core/pixel_sig/pixel_sig.hpp"
#include "core/platform/memory_budget.hpp"
#include "core/tests/tools/image_fixtures.hpp"
#include "desktop/ingest/refresh_known_photo.hpp"
#include "desktop/models/detector_backlog.hpp"
#include "desktop/server/perf_metrics.hpp"
#include "desktop/sources/source_scan_run.hpp"
#include "desktop/tests/models/model_loader_fixture.hpp"
#include "desktop/tests/sources/sources_fixture.hpp"
#include "desktop/tests/support/backlog_runs.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <set>

namespace huge_file_test {

namespace fs = std::filesystem;
using sources_fixture::Sources;

constexpr std::uint64_t kHuge = 200ull << 30;

/// A sparse file of `size` (200 GB unless told) at `path`: no block of it is written.
void make_huge(const fs::path& path, std::uint64_t size = kHuge) {
    fs::create_directories(path.parent_path());
    std::ofstream(path).close();
    ASSERT_EQ(::truncate(path.c_str(), off_t(size)), 0) << path;
}

struct Rig {
    Sources f;
    testing_support::TempDir files;
    std::string bytes = ingest_fixture::jpeg_of(400, 300);

    /// A stored photo at `path` whose file is now the huge one (of `size`).
    void store_huge(const std::string& lr_id, const fs::path& path, std::uint64_t size = kHuge) {
        const auto sig = pixel_sig::pixel_sig(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        f.sql("INSERT INTO images (lr_id, lr_path, pixel_sig) VALUES (?, ?, ?)",
              {lr_id, path.string(), sig.value_or("")});
        make_huge(path, size);
    }
    std::string skip_reason(const std::string& lr_id) {
        auto rows = f.sql("SELECT reason FROM analysis_skips WHERE lr_id = ?", {lr_id});
        return rows.row_count() ? rows.get_text(0, 0).value_or("?") : "no skip";
    }
};

using test_support::BacklogRuns;

std::string scan_summary(
    Rig& rig, const std::string& ext, std::uint64_t size = kHuge,
    const std::string& reason = "200.0 GiB, more than the 8 GiB a photo file may have to be read") {
    const fs::path root = rig.files.path() / "Shots";
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        Sources::jpeg(root / name);
    make_huge(root / ("huge." + ext), size);
    rig.f.sql("INSERT OR IGNORE INTO catalogs (name, path, kind) VALUES ('Shots', ?, 'folder')",
              {root.string()});
    server::run_source_scan(rig.f.state(), "Shots", root.string(), false, {});
    const server::BatchState batch = rig.f.batch();
    auto detail = rig.f.sql("SELECT reason, detail FROM analysis_skips WHERE label LIKE '%huge%'");
    return std::string(server::status_word(batch.status)) + ", " +
           std::to_string(rig.f.count("SELECT COUNT(*) FROM images WHERE catalog = 'Shots'")) +
           " stored, " + std::to_string(batch.skipped) +
           " skipped: " + (detail.row_count() ? detail.get_text(0, 0).value_or("?") : "none") +
           (detail.row_count() && detail.get_text(0, 1).value_or("") == reason
                ? " (its size)"
                : " (" + (detail.row_count() ? detail.get_text(0, 1).value_or("?") : "") + ")");
}

std::string refresh_summary(Rig& rig, const std::string& ext, std::uint64_t size = kHuge) {
    const fs::path path = rig.files.path() / ("stored." + ext);
    rig.store_huge("fp:huge", path, size);
    source_scan::RefreshItem item;
    item.lr_id = "fp:huge";
    item.path = path.string();
    item.sidecar_sig = "1:1";
    item.dop_sig = "absent";
    item.mtime = 1700000000;
    item.size = size;
    item.content_changed = true;
    const auto outcome = server::refresh_known_photo_with(rig.f.state(), item, false);
    return std::string(outcome == server::RefreshOutcome::NotDone ? "not done" : "done") + ", " +
           rig.skip_reason("fp:huge") + ", " +
           std::to_string(rig.f.count("SELECT COUNT(*) FROM images WHERE lr_id = 'fp:huge'")) +
           " kept";
}

std::string export_summary(Rig& rig, const std::string& ext) {
    rig.store_huge("fp:huge", rig.files.path() / ("stored." + ext));
    const server::Response answer = rig.f.get("/export-image/fp:huge?edge=1600");
    return std::to_string(answer.status) + " " + answer.body;
}

std::string hires_summary(Rig& rig, const std::string& ext) {
    rig.store_huge("fp:huge", rig.files.path() / ("stored." + ext));
    const auto answer = nlohmann::json::parse(
        rig.f.post("/thumbnail/fp:huge/local-hires", "{}").body, nullptr, false);
    if (answer.value("ok", false)) return "ok";
    return "not ok: " + answer.value("reason", "?");
}

// The huge photo waits first in the backlog, a readable one behind it.
std::string backlog_summary(Rig& rig, const std::string& ext) {
    rig.store_huge("fp:huge", rig.files.path() / ("stored." + ext));
    testing_support::write_file(rig.files.path() / "next.jpg", rig.bytes);
    rig.f.sql("INSERT INTO images (lr_id, lr_path) VALUES ('fp:next', ?)",
              {(rig.files.path() / "next.jpg").string()});
    model_loader_fixture::write_detector_pack(rig.files.path() / "models");
    auto loaded =
        inference::load_rtdetr_from_file(rig.files.path() / "models" / "01ef96.pak", false);
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message);
    if (loaded) rig.f.app().detector.set(*loaded);
    BacklogRuns runs;
    const bool ran = server::run_detector_backlog(rig.f.state());
    std::lock_guard lock(runs.mutex);
    std::string out = ran ? "ran" : "did not run";
    for (const char* id : {"fp:huge", "fp:next"})
        out += std::string(", ") + id + (runs.ids.contains(id) ? " detected" : " skipped");
    return out;
}

struct Reader {
    const char* name;
    std::function<std::string(Rig&, const std::string&)> run;
    const char* expected;
};

const Reader kReaders[] = {
    {"folder scan", [](Rig& rig, const std::string& ext) { return scan_summary(rig, ext); },
     "done, 3 stored, 1 skipped: too_large (its size)"},
    {"known photo refresh",
     [](Rig& rig, const std::string& ext) { return refresh_summary(rig, ext); },
     "not done, too_large, 1 kept"},
    {"image export", export_summary, R"(404 {"error":"no_larger_source"})"},
    {"high-resolution build", hires_summary, "not ok: unavailable"},
    {"detector backlog", backlog_summary, "ran, fp:huge skipped, fp:next detected"},
};

TEST(HugeFile, EachReaderMovesOnAndCountsTheFileAsTooLarge) {
    const platform::MemoryFigureOverride memory(64ull << 30); // a bound of 8 GiB
    for (const Reader& reader : kReaders)
        for (const std::string ext : {"jpg", "tif", "psd"}) {
            SCOPED_TRACE(std::string(reader.name) + " of huge." + ext);
            Rig rig;
            EXPECT_EQ(reader.run(rig, ext), reader.expected);
        }
}

/// The scan of a `size` file named huge.`ext` with `memory` usable, under an address space of
/// 6 GiB, far below the file: the file is passed over by its size, never by a failed
/// allocation. Ends the process: 0 when the scan said so.
[[noreturn]] void scan_under_address_limit(std::uint64_t memory, const std::string& ext,
                                           std::uint64_t size, const std::string& reason) {
    const platform::MemoryFigureOverride figure(memory);
    const rlimit limit{rlim_t(6) << 30, rlim_t(6) << 30};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    const std::string said = [&] {
        Rig rig;
        return scan_summary(rig, ext, size, reason);
    }();
    std::fprintf(stderr, "scan: %s\n", said.c_str());
    std::_Exit(said == "done, 3 stored, 1 skipped: too_large (its size)" ? 0 : 1);
}

TEST(HugeFile, TheScanStaysWithinAnAddressSpaceFarBelowTheFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(scan_under_address_limit(64ull << 30, "tif", kHuge,
                                         "200.0 GiB, more than the 8 GiB a photo file may have "
                                         "to be read"),
                testing::ExitedWithCode(0),
                "scan: done, 3 stored, 1 skipped: too_large \\(its size\\)");
}

// A photo stored before, now above the bound of a machine of 8 GiB: it stays with its work.
TEST(HugeFile, AStoredPhotoAboveTheMemoryBoundStaysAsItIs) {
    const platform::MemoryFigureOverride memory(8ull << 30);
    Rig rig;
    EXPECT_EQ(refresh_summary(rig, "tif", 3ull << 30), "not done, too_large, 1 kept");
    auto detail = rig.f.sql("SELECT detail FROM analysis_skips WHERE lr_id = 'fp:huge'");
    ASSERT_EQ(detail.row_count(), 1u);
    EXPECT_EQ(detail.get_text(0, 0),
              "3.0 GiB, more than the 2 GiB a photo file may have to be read");
}

// A machine of 8 GiB (a bound of 2 GiB) and a 7 GiB photo, under the bound of every machine but
// far above this one's, and above the address space: passed over by its size, the bound named.
TEST(HugeFile, AFileAboveAQuarterOfTheMemoryIsSkippedWithTheBoundNamed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(scan_under_address_limit(8ull << 30, "jpg", 7ull << 30,
                                         "7.0 GiB, more than the 2 GiB a photo file may have to "
                                         "be read"),
                testing::ExitedWithCode(0),
                "scan: done, 3 stored, 1 skipped: too_large \\(its size\\)");
}

// Sound pictures of 2000 x 2000 in a few hundred KB (a Photoshop file, a TIFF) on a machine whose
// bound is 4 MiB: read, then passed over as undecodable with their decoded size and the bound
// named.
TEST(HugeFile, ASoundPictureAboveTheBoundIsSkippedWithTheBoundNamed) {
    struct Case {
        const char* name;
        fixtures::Buf file;
    };
    const Case cases[] = {{"big.psd", fixtures::large_flat_rgb_psd(2000, 2000)},
                          {"big.tif", fixtures::large_flat_rgb_tiff(2000, 2000)}};
    const platform::MemoryFigureOverride memory(16ull << 20);
    Rig rig;
    const fs::path root = rig.files.path() / "Shots";
    Sources::jpeg(root / "a.jpg");
    for (const Case& c : cases)
        testing_support::write_file(root / c.name, std::string(c.file.begin(), c.file.end()));
    rig.f.sql("INSERT OR IGNORE INTO catalogs (name, path, kind) VALUES ('Shots', ?, 'folder')",
              {root.string()});
    server::run_source_scan(rig.f.state(), "Shots", root.string(), false, {});
    EXPECT_EQ(rig.f.count("SELECT COUNT(*) FROM images WHERE catalog = 'Shots'"), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto skip = rig.f.sql("SELECT reason, detail FROM analysis_skips WHERE label LIKE ?",
                              {std::string("%") + c.name + "%"});
        ASSERT_EQ(skip.row_count(), 1u);
        EXPECT_EQ(skip.get_text(0, 0), "decode_error");
        EXPECT_EQ(skip.get_text(0, 1), "could not decode image " + (root / c.name).string() +
                                           ": the decoded picture (2000 × 2000, 15 MiB) is larger "
                                           "than the memory bound of 4 MiB");
    }
}

} // namespace huge_file_test
