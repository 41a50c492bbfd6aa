// The download task of the terrain state: one download at a time, a pack switched into use the
// moment it is installed, and the outcome of cancelled and failed downloads.
#include "terrain/download/download.hpp"

#include "terrain/tests/download/relief_service.hpp"

#include <gtest/gtest.h>

namespace relief_download_task_test {

using relief_service::base_part;
using relief_service::ReliefService;

/// Waits for the state's download task to end; false when it never does.
bool finished(const terrain::TerrainState& state) {
    // Waits for the task itself to be gone, not for a final status, so the checks that follow do
    // not race with its last steps.
    return testing_support::wait_until([&] { return !state.downloading(); });
}

TEST(ReliefDownloadTask, InstalledPacksServeTheirLevelsWithoutARestart) {
    ReliefService service;
    auto state = terrain::TerrainState::open(service.folder.path());
    // The folder holds no pack yet, so this load fails. The same tile is requested again after the
    // installation, which shows that the failure was not kept in the cache.
    EXPECT_FALSE(state->source().tile(5, 3, 7));

    // No value means the start was accepted; a refusal returns its message.
    ASSERT_EQ(state->start_download("base", service.base()), std::nullopt);
    ASSERT_TRUE(finished(*state));
    auto status = state->status_object();
    // The expected size comes from the pack being served. A part that is not installed would
    // report its approximate 90,000,000 bytes instead.
    const std::uint64_t base_size = service.pack(base_part()).size();
    EXPECT_EQ(status["ready"], true);
    EXPECT_EQ(status["maxLevel"], 5);
    EXPECT_EQ(status["parts"][0]["installed"], true);
    EXPECT_EQ(status["parts"][0]["bytes"], base_size);
    // Comparing the whole text also catches extra keys, such as an "error" left in the object.
    EXPECT_EQ(status["download"].dump(),
              nlohmann::json({{"bytes", base_size},
                              {"done", base_size},
                              {"part", "base"},
                              {"state", "idle"},
                              {"total", base_size}})
                  .dump());
    EXPECT_TRUE(state->is_installed("base"));
    EXPECT_TRUE(state->source().tile(5, 3, 7)) << "served at once";
    EXPECT_FALSE(std::filesystem::exists(terrain::download::staging_dir(service.folder.path())));

    // Level 6 belongs to the detail part, so it fails even though the base part makes the state
    // ready.
    auto before = state->source().tile(6, 10, 20);
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().text(), "niveau de zoom non installé");
    ASSERT_EQ(state->start_download("detail", service.base()), std::nullopt);
    ASSERT_TRUE(finished(*state));
    EXPECT_EQ(state->max_level(), 7);
    EXPECT_TRUE(state->source().tile(6, 10, 20)) << "a failed level loads once installed";
    // What was installed opens again at the next start.
    auto reopened = terrain::TerrainState::open(service.folder.path());
    // The new state knows only what is in the folder, so this proves the files themselves, not the
    // packs added to the first state while it ran.
    EXPECT_EQ(reopened->max_level(), 7);
}

TEST(ReliefDownloadTask, OneDownloadAtATimeAndCancelKeepsThePartial) {
    ReliefService service;
    // The transfer is held up after 3000 bytes, which keeps the task alive while the refused
    // starts and the cancellation are tried.
    service.serve({{"mode", "cut"}, {"cut", 3000}, {"stall", 60}}, nullptr);
    auto state = terrain::TerrainState::open(service.folder.path());
    // An unknown name is refused before any task exists, so there is nothing to wait for.
    EXPECT_EQ(state->start_download("other", service.base()), "partie inconnue : other");
    EXPECT_FALSE(state->downloading());

    // Capture has to begin before the start, because the task writes its line from another thread,
    // and is read only once that task has ended.
    testing::internal::CaptureStderr();
    ASSERT_EQ(state->start_download("base", service.base()), std::nullopt);
    // Read without waiting, so the status must already name the part when start_download returns.
    EXPECT_EQ(state->download_status().part, "base");
    for (const char* part : {"base", "detail"})
        EXPECT_EQ(state->start_download(part, service.base()),
                  "un téléchargement est déjà en cours");
    // Cancelling before these bytes have arrived could leave a shorter partial file and break the
    // size check below.
    EXPECT_TRUE(testing_support::wait_until(
        [&] { return state->download_status().done == 3000; }));
    EXPECT_EQ(state->download_status().part, "base") << "the refused starts changed nothing";

    state->cancel();
    ASSERT_TRUE(finished(*state));
    const std::string err = testing::internal::GetCapturedStderr();
    // The word appears twice: first as the wording of the line, then as the error text after the
    // colon.
    EXPECT_NE(err.find("[terrain] téléchargement base annulé : annulé\n"), std::string::npos)
        << err;
    const terrain::DownloadStatus status = state->download_status();
    // A cancellation is not a failure: it changes only the state, so the error stays empty as the
    // start left it.
    EXPECT_EQ(status.state, terrain::DownloadState::cancelled);
    EXPECT_EQ(status.error, std::nullopt);
    EXPECT_EQ(std::filesystem::file_size(service.partial(base_part())), 3000u);
    EXPECT_FALSE(state->is_installed("base"));

    // The next start clears the request to stop and resumes.
    service.serve(nullptr, nullptr);
    ASSERT_EQ(state->start_download("base", service.base()), std::nullopt);
    ASSERT_TRUE(finished(*state));
    EXPECT_TRUE(state->is_installed("base"));
    // Bytes 0 to 2999 are already on disk, so the last request must begin at offset 3000 and not
    // fetch the pack from the beginning.
    EXPECT_EQ(service.ranges("/terrain/terrain-base.pack").back(), "bytes=3000-");
}

TEST(ReliefDownloadTask, FailuresEndInErrorWithTheirChain) {
    ReliefService service;
    service.serve({{"status", 404}}, nullptr);
    auto state = terrain::TerrainState::open(service.folder.path());
    struct Case {
        const char* name;
        terrain::TerrainResult<std::string> base;
        std::string error;
    };
    // Both cases run on one state, so the second also shows that a failed download does not block
    // the next and that its error replaces the earlier one.
    const Case cases[] = {
        {"no address", std::unexpected(terrain::TerrainError{"no resource service", {}}),
         "no resource service"},
        {"pack missing", service.base(), service.address("terrain-base.pack") + " : HTTP 404"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        // Even without an address the start is accepted; the reason appears in the status and on
        // stderr, not in the return value.
        ASSERT_EQ(state->start_download("base", c.base), std::nullopt) << c.name;
        ASSERT_TRUE(finished(*state)) << c.name;
        const std::string err = testing::internal::GetCapturedStderr();
        // Searches for the line instead of comparing the whole capture, so other output on stderr
        // does not fail the test.
        EXPECT_NE(err.find("[terrain] téléchargement base en échec : " + c.error + "\n"),
                  std::string::npos)
            << c.name << ": " << err;
        const terrain::DownloadStatus status = state->download_status();
        EXPECT_EQ(status.state, terrain::DownloadState::error) << c.name;
        EXPECT_EQ(status.error, c.error) << c.name;
    }
}

} // namespace relief_download_task_test
