// Regular files opened without waiting: only a regular file (or a link to one) opens, a FIFO
// nobody writes to and a device are refused at once, and a read stops at the size the file had
// when it was opened.
#include "core/platform/regular_file.hpp"

#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <functional>

namespace regular_file_test {

namespace fs = std::filesystem;

/// What stands at the path opened.
struct Kind {
    const char* name;
    std::function<void(const fs::path& at, const fs::path& photo)> make;
    bool opens;
};

const Kind kKinds[] = {
    {"a regular file", [](const fs::path& at, const fs::path& photo) { fs::copy_file(photo, at); },
     true},
    {"a link to a regular file",
     [](const fs::path& at, const fs::path& photo) { fs::create_symlink(photo, at); }, true},
    {"a FIFO",
     [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, false},
    {"a link to a FIFO",
     [](const fs::path& at, const fs::path&) {
         const fs::path fifo = at.string() + ".fifo";
         ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         fs::create_symlink(fifo, at);
     },
     false},
    {"a link to /dev/zero",
     [](const fs::path& at, const fs::path&) { fs::create_symlink("/dev/zero", at); }, false},
    {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, false},
    {"nothing", [](const fs::path&, const fs::path&) {}, false},
};

// Every way in refuses the same paths; none waits, so the test returns (a blocking open of a
// FIFO that nobody opens for writing never would).
TEST(RegularFile, OnlyARegularFileOrALinkToOneOpens) {
    testing_support::TempDir dir;
    const fs::path photo = dir.path() / "photo.jpg";
    testing_support::write_file(photo, "photo bytes");
    int index = 0;
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const fs::path at = dir.path() / ("at" + std::to_string(index++));
        kind.make(at, photo);

        platform::RegularFile file = platform::RegularFile::open(at);
        EXPECT_EQ(file.ok(), kind.opens);
        const auto read = file.read();
        EXPECT_EQ(read, kind.opens ? std::optional<std::string>("photo bytes") : std::nullopt);
        EXPECT_EQ(platform::read_regular_file(at), read);
        EXPECT_EQ(platform::opens_as_regular_file(at), kind.opens);
        platform::RegularStream stream = platform::open_regular_stream(at);
        EXPECT_EQ(stream != nullptr, kind.opens);
        if (stream) {
            char buffer[32] = {};
            EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, stream.get()), 11u);
            EXPECT_EQ(std::string(buffer), "photo bytes");
        }
    }
}

TEST(RegularFile, ANonRegularFileIsRefusedAsInvalid) {
    testing_support::TempDir dir;
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    errno = 0;
    EXPECT_FALSE(platform::RegularFile::open(fifo).ok());
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_FALSE(platform::RegularFile::open(dir.path() / "missing").ok());
    EXPECT_EQ(errno, ENOENT);
}

// A file still being written when it is read: the read ends at the size it had when opened.
TEST(RegularFile, AReadStopsAtTheSizeTheFileHadWhenOpened) {
    testing_support::TempDir dir;
    const fs::path path = dir.path() / "growing.jpg";
    testing_support::write_file(path, "0123456789");
    platform::RegularFile file = platform::RegularFile::open(path);
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file.size(), 10u);
    {
        std::ofstream more(path, std::ios::binary | std::ios::app);
        more << "appended after the open";
    }
    EXPECT_EQ(file.read(), std::optional<std::string>("0123456789"));
    // A smaller bound still holds.
    platform::RegularFile again = platform::RegularFile::open(path);
    EXPECT_EQ(again.read(4), std::optional<std::string>("0123"));
    EXPECT_EQ(again.read(), std::optional<std::string>("456789appended after the open"));
}

} // namespace regular_file_test
