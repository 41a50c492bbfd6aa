// The readers of a stored photo path in the core: a FIFO or a link to a device in the photo's
// place is refused at once (the test returns: a blocking open would wait for a writer for good),
// and a link to a regular photo is read as the photo.
#include "core/image_source/decode.hpp"
#include "core/raw_read/raw_read.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/tools/image_fixtures.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace stored_path_test {

namespace fs = std::filesystem;

struct Reader {
    const char* name;
    std::function<bool(const fs::path&)> reads; ///< true when the photo was read
};

const Reader kReaders[] = {
    {"read_for_analysis",
     [](const fs::path& p) {
         auto read = raw_read::read_for_analysis(p);
         return read && !read->bytes.empty();
     }},
    {"display_preview",
     [](const fs::path& p) { return raw_read::display_preview(p, 64).has_value(); }},
    {"hash_file", [](const fs::path& p) { return image_source::hash_file(p).has_value(); }},
    {"decode_image_file",
     [](const fs::path& p) { return image_source::decode_image_file(p).has_value(); }},
};

TEST(StoredPhotoPath, AFifoOrADeviceIsRefusedAndALinkToAPhotoIsRead) {
    testing_support::TempDir dir;
    const fs::path photo = dir.path() / "real.jpg";
    const fixtures::Buf jpeg = fixtures::jpeg(64, 48);
    testing_support::write_file(photo, std::string(jpeg.begin(), jpeg.end()));
    const fs::path fifo = dir.path() / "fifo.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path zero = dir.path() / "zero.jpg";
    fs::create_symlink("/dev/zero", zero);
    const fs::path linked = dir.path() / "linked.jpg";
    fs::create_symlink(photo, linked);
    struct Case {
        const fs::path& path;
        bool read;
    };
    const Case cases[] = {{fifo, false}, {zero, false}, {linked, true}, {photo, true}};
    for (const Reader& reader : kReaders)
        for (const Case& c : cases)
            EXPECT_EQ(reader.reads(c.path), c.read) << reader.name << " of " << c.path.filename();
}

} // namespace stored_path_test
