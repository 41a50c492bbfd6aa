// Atomic file replacement: content, permissions kept, no temporary file left on failure.
#include "core/platform/atomic_file.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

} // namespace
