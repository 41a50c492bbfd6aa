// A photo file larger than any whole read (a 200 GB sparse file): every reader of a stored photo
// refuses it by its size before reading, and a read of its head still works.
#include "core/image_source/decode.hpp"
#include "core/platform/memory_budget.hpp"
#include "core/platform/regular_file.hpp"
#include "core/raw_read/raw_read.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace too_large_test {

namespace fs = std::filesystem;

TEST(TooLargePhoto, EveryWholeReadRefusesItBeforeReading) {
    const platform::MemoryFigureOverride memory(64ull << 30); // a bound of 8 GiB
    testing_support::TempDir dir;
    for (const char* name : {"huge.jpg", "huge.tif", "huge.psd", "huge.nef"}) {
        SCOPED_TRACE(name);
        const fs::path path = dir.path() / name;
        std::ofstream(path).close();
        ASSERT_EQ(::truncate(path.c_str(), off_t(200ull << 30)), 0);

        auto read = raw_read::read_for_analysis(path);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code, Errc::too_large);
        EXPECT_EQ(read.error().message,
                  "200.0 GiB, more than the 8 GiB a photo file may have to be read");
        EXPECT_FALSE(raw_read::display_preview(path, 64));
        EXPECT_FALSE(image_source::decode_image_file(path));

        errno = 0;
        EXPECT_FALSE(platform::read_regular_file(path));
        EXPECT_EQ(errno, EFBIG);
        errno = 0;
        EXPECT_FALSE(platform::read_regular_bytes(path));
        EXPECT_EQ(errno, EFBIG);

        platform::RegularFile file = platform::RegularFile::open(path);
        const auto head = file.read(20);
        ASSERT_TRUE(head);
        EXPECT_EQ(*head, std::string(20, '\0'));
    }
}

} // namespace too_large_test
