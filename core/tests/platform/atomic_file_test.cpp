// Atomic file replacement: content, permissions kept, no temporary file left on failure, nor
// after a crash between the write and the rename once the next start has run.
#include "core/platform/atomic_file.hpp"
#include "core/tests/support/child_test.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/unprivileged.hpp"
#include "core/tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace {

using testing_support::TempDir;

std::size_t entries(const std::filesystem::path& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(AtomicFile, CreatesAndReplacesKeepingMode) {
    TempDir dir;
    const auto file = dir / "config.json";
    ASSERT_TRUE(platform::write_file_atomic(file, "first", 0600));
    EXPECT_EQ(testing_support::read_file(file), "first");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ::chmod(file.c_str(), 0640);
    ASSERT_TRUE(platform::write_file_atomic(file, std::string("second\0x", 8)));
    EXPECT_EQ(testing_support::read_file(file), std::string("second\0x", 8));
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "an existing file keeps its permissions";
    EXPECT_EQ(entries(dir.path()), 1u) << "no temporary file is left behind";
}

TEST(AtomicFile, FailureLeavesTargetAndNoTemporary) {
    TempDir dir;
    const auto file = dir / "keep.txt";
    ASSERT_TRUE(platform::write_file_atomic(file, "old"));
    ::chmod(dir.path().c_str(), 0555); // readable, not writable
    // As an ordinary user: root would write into the read-only folder anyway.
    const std::string outcome = testing_support::run_unprivileged([&]() -> std::string {
        auto r = platform::write_file_atomic(file, "new");
        if (r) return "written";
        return r.error().code == Errc::io ? "io error" : "other error: " + r.error().message;
    });
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(outcome, "io error");
    EXPECT_EQ(testing_support::read_file(file), "old");
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, NewFileIsWrittenOnlyUnderAFreeName) {
    TempDir dir;
    const auto photo = dir / "DSC_0203.png";
    testing_support::write_file(photo, "the original");
    struct Case {
        std::string name;
        bool free;
    };
    const Case cases[] = {{"DSC_0203.png", false}, {"card.png", true}};
    for (const Case& c : cases) {
        auto written = platform::write_new_file_atomic(dir / c.name, "the card", 0600);
        if (c.free) {
            ASSERT_TRUE(written) << written.error().message;
            EXPECT_EQ(testing_support::read_file(dir / c.name), "the card");
            struct stat st {};
            ASSERT_EQ(::stat((dir / c.name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        } else {
            ASSERT_FALSE(written) << c.name;
            EXPECT_EQ(written.error().code, Errc::already_exists);
        }
    }
    EXPECT_EQ(testing_support::read_file(photo), "the original");
    EXPECT_EQ(entries(dir.path()), 2u) << "no temporary file is left behind";
}

TEST(AtomicFile, MissingFolderIsAnErrorNamingThePath) {
    TempDir dir;
    auto r = platform::write_file_atomic(dir / "no" / "such" / "file", "x");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("no/such"), std::string::npos) << r.error().message;
}

TEST(AtomicFile, RenameOntoAFolderFailsCleanly) {
    TempDir dir;
    std::filesystem::create_directories(dir / "occupied" / "child");
    auto r = platform::write_file_atomic(dir / "occupied", "x");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("cannot replace"), std::string::npos) << r.error().message;
    EXPECT_EQ(entries(dir.path()), 1u);
}

// Runs only inside the child started by the next test: stops for good between the write of a
// temporary file (an atomic write's, or a backup copy's ".partial") and its rename, after telling
// the parent its name.
TEST(AtomicFileChild, StopsBeforeTheRename) {
    const char* target = std::getenv("WRENLO_TEST_ATOMIC_TARGET");
    const char* intents = std::getenv("WRENLO_TEST_ATOMIC_INTENTS");
    const char* kind = std::getenv("WRENLO_TEST_ATOMIC_KIND");
    if (!target || !intents || !kind) GTEST_SKIP() << "runs as the child of KilledWriter...";
    platform::record_temporaries_in(intents);
    static const auto stop = [](const std::filesystem::path& temp) {
        testing_support::write_file(temp.parent_path() / "written.mark", temp.filename().string());
        for (;;)
            ::pause();
    };
    if (std::string_view(kind) == "partial") {
        const std::filesystem::path partial = std::string(target) + ".partial";
        const platform::TemporaryIntent listed(partial);
        testing_support::write_file(partial, std::string(1 << 20, 'n'));
        stop(partial);
    }
    platform::set_before_rename_hook_for_testing(
        [](const std::filesystem::path& temp) { stop(temp); });
    (void)platform::write_file_atomic(target, std::string(1 << 20, 'n'));
}

// A real child killed between write and rename leaves its full temporary copy beside the photo
// (or the backup); the next start removes it, and only the listed ones, and the file is the old
// one.
TEST(AtomicFile, KilledWriterLeavesNoCopyAfterTheNextStart) {
    for (const char* kind : {"photo", "partial"}) {
        TempDir dir;
        const auto photos = dir / "photos";
        const auto data = dir / "data";
        std::filesystem::create_directories(photos);
        std::filesystem::create_directories(data);
        const auto photo = photos / "bird.jpg";
        const auto intents = data / "pending-writes";
        testing_support::write_file(photo, "the photo as it was");
        // Not ours to remove: temporary-shaped names no write of ours listed.
        const std::vector<std::string> foreign = {".other.jpg.abcdefghij.tmp", "other.partial"};
        for (const auto& name : foreign)
            testing_support::write_file(photos / name, "someone else's");

        const pid_t pid = testing_support::spawn_test_child(
            "AtomicFileChild.StopsBeforeTheRename",
            {"WRENLO_TEST_ATOMIC_TARGET=" + photo.string(),
             "WRENLO_TEST_ATOMIC_INTENTS=" + intents.string(),
             std::string("WRENLO_TEST_ATOMIC_KIND=") + kind, "HOME=" + dir.path().string(),
             // The killed child's own temporary folders go with this test's folder.
             "TMPDIR=" + dir.path().string()});
        ASSERT_GT(pid, 0);
        const auto mark = photos / "written.mark";
        std::string temp;
        const bool stopped = testing_support::wait_until([&] {
            temp = std::filesystem::exists(mark) ? testing_support::read_file(mark) : "";
            return !temp.empty() && std::filesystem::exists(photos / temp);
        });
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(stopped) << kind << ": the child never reached the rename";
        EXPECT_TRUE(WIFSIGNALED(status)) << kind;
        std::filesystem::remove(mark);
        ASSERT_EQ(testing_support::read_file(photos / temp).size(), 1u << 20)
            << kind << ": the killed write left its whole copy";

        // The next start.
        EXPECT_EQ(platform::remove_abandoned_temporaries(intents), 1u) << kind;
        EXPECT_FALSE(std::filesystem::exists(photos / temp)) << kind << " " << temp;
        for (const auto& name : foreign)
            EXPECT_TRUE(std::filesystem::exists(photos / name)) << kind << " " << name;
        EXPECT_EQ(testing_support::read_file(photo), "the photo as it was") << kind;
        EXPECT_EQ(platform::remove_abandoned_temporaries(intents), 0u) << "the list was emptied";
    }
}

// A stale temporary of the same target (from a run before the list existed) goes with the next
// write of that target; other names stay.
TEST(AtomicFile, WriteRemovesAStaleTemporaryOfItsTarget) {
    TempDir dir;
    const auto photo = dir / "bird.jpg";
    testing_support::write_file(photo, "old");
    const auto stale = dir / ".bird.jpg.0123456789.tmp";
    const std::vector<std::string> kept = {".bird.jpg.01234.tmp", ".bird.jpeg.0123456789.tmp",
                                           "bird.jpg.0123456789.tmp"};
    testing_support::write_file(stale, "a whole copy");
    for (const auto& name : kept)
        testing_support::write_file(dir / name, "x");
    ASSERT_TRUE(platform::write_file_atomic(photo, "new"));
    EXPECT_FALSE(std::filesystem::exists(stale));
    for (const auto& name : kept)
        EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    EXPECT_EQ(testing_support::read_file(photo), "new");
}

} // namespace
