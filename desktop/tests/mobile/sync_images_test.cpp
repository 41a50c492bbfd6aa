// The phone's thumbnails and originals: sizes, the two caches and their names, the fallbacks to
// the preview, the original route's types, and the refusals.
#include "core/hash/siphash.hpp"
#include "core/image_source/codecs.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/pixel_sig/pixel_sig.hpp"
#include "core/source_scan/file_facts.hpp"
#include "core/tests/tools/image_fixtures.hpp"
#include "desktop/mobile/mobile_identify.hpp"
#include "desktop/mobile/sync_images.hpp"
#include "desktop/tests/mobile/sync_fixture.hpp"
#include "core/tests/support/wait.hpp"
#include "desktop/tests/support/fifo_photo.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

namespace sync_images_test {

namespace fs = std::filesystem;
using sync_tests::SyncDesk;

// The tests store a photo's row, original file and preview in a temporary desk, ask the phone's
// routes for them, and compare the answer's bytes, headers and size as well as the files left in
// the cache folders. A photo is set up in a fixed order: the original is written first, then the
// row, then the row is stamped with the file's identity. Tests that alter a file do so after that
// stamp, so the row still describes the earlier file. The desk's thumbnail folder is shared state:
// the previews are put there, and the routes keep their renditions in its "mobile-thumbs" and
// "mobile-hd" subfolders.
std::string as_string(const fixtures::Buf& bytes) {
    return {bytes.begin(), bytes.end()};
}

void write_bytes(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the bytes are on file
    // before a caller takes the file's size or time. An existing file is overwritten.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Reads the size from the header without decoding the pixels. Bytes without a readable header give
// 0, which fails the size checks instead of reading an empty optional.
std::uint32_t long_side(const std::string& jpeg) {
    auto size = server::header_size(jpeg, "jpg");
    return size ? std::max(size->first, size->second) : 0;
}

// Adds image files to the phone's desk. The base is built first, so the store already exists when
// the two folders are taken from it. Originals go into a folder of their own, apart from the
// thumbnails.
struct ImageDesk : SyncDesk {
    fs::path thumbs = store.app().thumbs_dir;
    fs::path files = store.db.dir.path() / "photos";

    /// A photo of the extract with a display image of `width` x `height` (none when 0) and an
    /// original of `original` bytes (none when empty) named `file`.
    std::string preview(const std::string& lr_id, std::uint32_t width, std::uint32_t height,
                        const std::string& file = "", const std::string& original = "") {
        std::string path;
        if (!file.empty()) {
            path = (files / file).string();
            write_bytes(path, original);
        }
        // The row has to exist before stamp(), which updates it by lr_id. With an empty path its
        // lr_path is NULL and there is no file to stamp. The photo gets a shown detection too, as
        // the routes refuse one whose only detection is rejected.
        shown_photo(lr_id, path);
        if (!path.empty()) stamp(lr_id, path);
        std::string jpeg;
        if (width != 0) {
            jpeg = ingest_fixture::jpeg_of(width, height);
            // File names use the safe form of the id, in which "fp:a" becomes "fp_a".
            write_bytes(server::thumb_path_for(thumbs, lrcat::safe_lr_id(lr_id), true), jpeg);
        }
        // The exact bytes of the preview, for tests that compare an answer with them or hash them;
        // empty when no preview was written.
        return jpeg;
    }

    /// Records the file's identity and pixel signature in the photo's row, as a scan does.
    void stamp(const std::string& lr_id, const fs::path& path) {
        auto facts = source_scan::file_stat(path);
        // A failed ASSERT leaves only this function, which has to return void for it; the caller
        // carries on with a row that has no stamp.
        ASSERT_TRUE(facts) << path;
        const std::string bytes = testing_support::read_file(path);
        auto sig = pixel_sig::pixel_sig(
            {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        // A file without a pixel signature gets NULL in that column, while its size, time and
        // inode number are still recorded.
        store.sql("UPDATE images SET file_size = ?, file_mtime = ?, file_ino = ?, pixel_sig = ?, "
                  "file_birth_ns = ? WHERE lr_id = ?",
                  {static_cast<std::int64_t>(facts->size), facts->mtime,
                   static_cast<std::int64_t>(facts->ino),
                   sig ? db::Param(*sig) : db::Param(nullptr), facts->birth_ns, lr_id});
    }

    bool hd_cached(const std::string& lr_id) const {
        const fs::path folder = thumbs / "mobile-hd";
        // The folder may not exist yet, and iterating over a missing one would throw.
        if (!fs::exists(folder)) return false;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().starts_with(lrcat::safe_lr_id(lr_id) + "_"))
                return true;
        return false;
    }
};

// A body that is not a JSON object is returned as it is, so a failed comparison prints what the
// route really sent.
std::string error_code(const server::Response& answer) {
    auto body = nlohmann::json::parse(answer.body, nullptr, false);
    return body.is_object() ? body["error"]["code"].get<std::string>() : answer.body;
}

TEST(SyncThumb, SizeTextIsReadAndClamped) {
    struct Case {
        std::optional<std::string> text;
        std::uint32_t size;
    };
    // Text that is not a number gives the default of 512, while a number out of range is moved to
    // the nearest limit: 10 becomes 64 and 99999 becomes 2048. 4294967296 is 2^32, one more than
    // 32 bits can hold, and counts as unreadable: it gives 512, not 2048.
    const Case cases[] = {{std::nullopt, 512}, {"x", 512},      {"-5", 512},   {"+", 512},
                          {"10", 64},          {"99999", 2048}, {"+300", 300}, {"4294967296", 512}};
    for (const Case& c : cases)
        EXPECT_EQ(server::thumb_size(c.text), c.size) << c.text.value_or("<absent>");
}

TEST(SyncThumb, LargePreviewIsRenderedOnceAndCached) {
    ImageDesk desk;
    // Larger than the 512 asked for, so the preview alone is enough to shrink from; this photo has
    // no original.
    const std::string display = desk.preview("fp:a", 1600, 1067);
    auto first = desk.get("/v1/mobile/sync/thumb/fp:a?size=512");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.header("content-type"), "image/jpeg");
    EXPECT_EQ(first.header("cache-control"), "private, max-age=86400");
    EXPECT_EQ(long_side(first.body), 512u);

    // The name holds the safe id, the size and a hash of the preview's bytes as 16 hex digits. A
    // preview with other bytes therefore leads to another name, and the old rendition is not used
    // for it.
    const fs::path cached =
        desk.thumbs / "mobile-thumbs" /
        fmt::format("fp_a_512_{:016x}.jpg", hash::siphash13_length_prefixed(display));
    ASSERT_TRUE(fs::exists(cached));
    // Text that no rendering could produce: getting it back shows that the second request was
    // answered from this file and the image was not rendered again.
    write_bytes(cached, "from the cache");
    EXPECT_EQ(desk.get("/v1/mobile/sync/thumb/fp:a?size=512").body, "from the cache");
}

TEST(SyncThumb, LargeOriginalIsRenderedUprightAndCachedByItsStamp) {
    ImageDesk desk;
    // The preview's long side is 1024, too small for the 2048 asked for below, so the rendition
    // has to come from the 6000-pixel original.
    desk.preview("fp:b", 1024, 683, "b.jpg", as_string(fixtures::jpeg(6000, 400)));
    auto answer = desk.get("/v1/mobile/sync/thumb/fp:b?size=2048");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(long_side(answer.body), 2048u);
    const fs::path original = desk.files / "b.jpg";
    // The cache name carries the original's size in bytes and its modification time in whole
    // seconds, so the test reads both from the file itself.
    struct stat info {};
    ASSERT_EQ(::stat(original.c_str(), &info), 0);
    const fs::path cached =
        desk.thumbs / "mobile-hd" / fmt::format("fp_b_2048_{}-{}.jpg", info.st_size, info.st_mtime);
    EXPECT_TRUE(fs::exists(cached)) << cached;

    // A touched original gets a new stamp, hence a new rendition.
    fs::last_write_time(original, fs::last_write_time(original) - std::chrono::hours(1));
    // The row still holds the earlier time, yet the original is used again: its pixels are the
    // same. An hour's shift is sure to change the whole seconds in the name.
    ASSERT_EQ(desk.get("/v1/mobile/sync/thumb/fp:b?size=2048").status, 200);
    ASSERT_EQ(::stat(original.c_str(), &info), 0);
    EXPECT_TRUE(fs::exists(desk.thumbs / "mobile-hd" /
                           fmt::format("fp_b_2048_{}-{}.jpg", info.st_size, info.st_mtime)));

    // The original is turned upright by its EXIF orientation before it is shrunk.
    fixtures::ExifSpec turned;
    // Orientation 6 means the stored image needs a quarter turn to be shown, so 6000x400 becomes
    // 400x6000. Shrunk to 2048 on the long side, the width is 400 * 2048 / 6000, about 137, hence
    // the limit of 200 below.
    turned.orientation = 6;
    desk.preview("fp:turned", 1024, 683, "turned.jpg",
                 as_string(fixtures::jpeg(6000, 400, fixtures::exif_tiff(turned))));
    auto upright = desk.get("/v1/mobile/sync/thumb/fp:turned?size=2048");
    ASSERT_EQ(upright.status, 200) << upright.body;
    auto upright_size = server::header_size(upright.body, "jpg");
    ASSERT_TRUE(upright_size);
    EXPECT_EQ(upright_size->second, 2048u);
    EXPECT_LT(upright_size->first, 200u);

    // Transparent parts of a PNG original come out white.
    fixtures::Buf clear(3000 * 100 * 4, 0);
    // All four channels are 0, that is, transparent black. Dropping the alpha channel without a
    // white background would give a black image.
    desk.preview("fp:png", 1024, 34, "clear.png", as_string(fixtures::png(3000, 100, clear, 4)));
    auto white = desk.get("/v1/mobile/sync/thumb/fp:png?size=2048");
    ASSERT_EQ(white.status, 200) << white.body;
    auto decoded = image_source::codecs::decode_general(
        {reinterpret_cast<const std::uint8_t*>(white.body.data()), white.body.size()},
        image_source::codecs::kLimit512M, 0);
    ASSERT_TRUE(decoded);
    const auto& px = decoded->image.pixels;
    ASSERT_GE(px.size(), 3u);
    // JPEG is lossy, so a white pixel may come back slightly below 255.
    EXPECT_GE(std::min({px[0], px[1], px[2]}), 250) << int(px[0]);
}

TEST(SyncThumb, OtherwiseThePreviewAtItsOwnSizeAndNothingCached) {
    ImageDesk desk;
    const std::string big = as_string(fixtures::jpeg(6000, 400));
    struct Case {
        const char* id;
        const char* file;
        std::string original;
    };
    // Each case has its own reason to stay with the preview: a raw file, an original smaller than
    // the preview (800 against 1024), an "ap:" id and a HEIC file. The "ap:" photo has a
    // 6000-pixel JPEG that would be large enough, so its size is not what rules it out.
    const Case cases[] = {
        {"fp:raw", "c.nef", "not a photo this route sends"},
        {"fp:small", "small.jpg", as_string(fixtures::jpeg(800, 600))},
        {"ap:apple", "apple.jpg", big},
        {"fp:heic", "f.heic", "....ftypheic...."},
    };
    for (const Case& c : cases) {
        desk.preview(c.id, 1024, 683, c.file, c.original);
        auto answer = desk.get(std::string("/v1/mobile/sync/thumb/") + c.id + "?size=2048");
        ASSERT_EQ(answer.status, 200) << c.id << ": " << answer.body;
        // 2048 was asked for, but the preview is sent at its own 1024 and not enlarged.
        EXPECT_EQ(long_side(answer.body), 1024u) << c.id;
        EXPECT_FALSE(desk.hd_cached(c.id)) << c.id;
    }
}

TEST(SyncOriginal, SendsTheFileOrThePreviewAsRead) {
    ImageDesk desk;
    // Not a decodable image. That is enough here, because the route sends the file's bytes
    // unchanged.
    const std::string heic = "....ftypheic.... original bytes";
    const std::string png = as_string(fixtures::png(4, 4, fixtures::Buf(4 * 4 * 4, 9), 4));
    const std::string big = as_string(fixtures::jpeg(6000, 400));
    struct Case {
        const char* id;
        const char* file;
        std::string original;
        const char* type;
        const char* which;
    };
    // HEIC and PNG files go out as they are, also with an upper-case extension. The raw file and
    // the "ap:" photo are answered with the preview, and the type is then that of the preview,
    // image/jpeg.
    const Case cases[] = {
        {"fp:heic", "f.heic", heic, "image/heic", "original"},
        {"fp:png", "p.PNG", png, "image/png", "original"},
        {"fp:raw", "r.nef", "raw bytes", "image/jpeg", "preview"},
        {"ap:apple", "a.jpg", big, "image/jpeg", "preview"},
    };
    for (const Case& c : cases) {
        const std::string display = desk.preview(c.id, 1024, 683, c.file, c.original);
        auto answer = desk.get(std::string("/v1/mobile/sync/original/") + c.id);
        ASSERT_EQ(answer.status, 200) << c.id << ": " << answer.body;
        EXPECT_EQ(answer.header("content-type"), c.type) << c.id;
        // This header tells the phone which of the two it got; the status is 200 in both cases.
        EXPECT_EQ(answer.header("x-wrenlo-original"), c.which) << c.id;
        EXPECT_EQ(answer.body, std::string(c.which) == "original" ? c.original : display) << c.id;
    }
}

// The phone gets a library file only while it is still the photo of the row, reached without a
// link: otherwise the preview, never what the path now leads to.
TEST(SyncOriginal, SendsOnlyTheFileItsRowDescribes) {
    ImageDesk desk;
    const std::string photo = as_string(fixtures::jpeg(40, 30));
    const std::string secret = "wrn_a private token, not a photo";
    const fs::path secret_file = desk.store.db.dir.path() / "private" / "token";
    write_bytes(secret_file, secret);
    // The old file is removed first: a symlink cannot be created over an existing name, and
    // writing into the old file would keep its inode.
    const auto replace = [](const fs::path& file, const std::function<void()>& make) {
        fs::remove(file);
        make();
    };
    struct Case {
        const char* id;
        const char* file;
        // Runs after the row was stamped and before the request, so the row describes the file as
        // it was before the change.
        std::function<void(const fs::path&)> change;
        const char* which;
    };
    const Case cases[] = {
        {"fp:kept", "kept.jpg", [](const fs::path&) {}, "original"},
        {"fp:touched", "touched.jpg",
         [](const fs::path& file) {
             // Only the time differs from the row; the pixels are untouched, so this is still the
             // same photo.
             fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(3));
         },
         "original"},
        {"fp:link", "link.jpg",
         [&](const fs::path& file) {
             replace(file, [&] { fs::create_symlink(secret_file, file); });
         },
         "preview"},
        {"fp:folder-link", "sub/inner.jpg",
         [&](const fs::path& file) {
             // The same file, reached through a folder that became a link.
             const fs::path real = file.parent_path().parent_path() / "sub-real";
             // The file keeps its inode, size and time through the rename. The link in the middle
             // of its path is all that changed, and that alone is enough to get the preview.
             fs::rename(file.parent_path(), real);
             fs::create_directory_symlink(real, file.parent_path());
         },
         "preview"},
        {"fp:swapped", "swapped.jpg",
         [&](const fs::path& file) { replace(file, [&] { write_bytes(file, secret); }); },
         "preview"},
        // Another file that took the photo's number, size and time once it was deleted: only its
        // birth time differs (the row is made to hold another one, the pixels to differ).
        {"fp:reborn", "reborn.jpg",
         [&](const fs::path&) {
             // The row is altered instead of the file, whose birth time a test cannot set at will.
             desk.store.sql("UPDATE images SET file_birth_ns = file_birth_ns + 1, pixel_sig = "
                            "'other pixels' WHERE lr_id = 'fp:reborn'");
         },
         "preview"},
    };
    for (const Case& c : cases) {
        const std::string display = desk.preview(c.id, 1024, 683, c.file, photo);
        // Without birth times the column is NULL, and NULL + 1 is still NULL in SQL, so the case
        // could not make the two differ.
        if (std::string_view(c.id) == "fp:reborn" &&
            !source_scan::file_stat(desk.files / c.file)->birth_ns) {
            std::fprintf(stderr, "fp:reborn left out: this file system keeps no birth times\n");
            continue;
        }
        c.change(desk.files / c.file);
        auto answer = desk.get(std::string("/v1/mobile/sync/original/") + c.id);
        ASSERT_EQ(answer.status, 200) << c.id << ": " << answer.body;
        EXPECT_EQ(answer.header("x-wrenlo-original"), c.which) << c.id;
        // Compared inside EXPECT_TRUE, so a failure prints the id and not the bytes of two images.
        EXPECT_TRUE(answer.body == (std::string(c.which) == "original" ? photo : display)) << c.id;
    }
}

// A photo whose file was replaced by a FIFO: its original, its thumbnail and a page of changes
// naming it are answered at once (from the preview), not held until someone writes into it.
TEST(SyncImages, APhotoReplacedByAFifoIsAnsweredWithoutWaiting) {
    ImageDesk desk;
    const std::string display =
        desk.preview("fp:fifo", 1024, 683, "fifo.jpg", as_string(fixtures::jpeg(40, 30)));
    // No size stored: the page reads it from the file's header.
    desk.store.sql("UPDATE images SET master_name = NULL, master_w = NULL, master_h = NULL, "
                   "frame_w = NULL, frame_h = NULL WHERE lr_id = 'fp:fifo'");
    // Put in place only after preview() has stamped the row, since stamp() reads the whole file
    // and would itself wait on a FIFO.
    test_support::FifoPhoto fifo(desk.files / "fifo.jpg");
    ASSERT_TRUE(fifo.made());
    struct Case {
        const char* target;
        const char* original; // the x-wrenlo-original header, when the answer has one
    };
    const Case cases[] = {
        {"/v1/mobile/sync/original/fp:fifo", "preview"},
        {"/v1/mobile/sync/thumb/fp:fifo?size=2048", nullptr},
        {"/v1/mobile/sync/changes", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // Opening a FIFO for reading normally blocks until a writer opens it, so the request runs
        // on a thread of its own and the test can put a limit on the wait.
        auto answer = std::async(std::launch::async, [&] { return desk.get(c.target); });
        if (answer.wait_for(testing_support::kGenerousWait) != std::future_status::ready) {
            ADD_FAILURE() << "still waiting on the FIFO";
            // The future still has to be collected below, and even its destructor would wait for
            // the thread. Releasing the readers lets a blocked request end, so the test fails
            // instead of hanging.
            fifo.let_readers_go();
        }
        const server::Response res = answer.get();
        EXPECT_EQ(res.status, 200) << res.body;
        if (c.original) {
            EXPECT_EQ(res.header("x-wrenlo-original"), c.original);
            EXPECT_TRUE(res.body == display);
        }
    }
}

TEST(SyncImages, Refusals) {
    ImageDesk desk;
    // A shown photo with neither preview nor original: it passes the check on the id, and then
    // there is nothing to send.
    desk.preview("fp:bare", 0, 0);
    desk.detection(desk.photo("fp:rejected"), "rejected");
    // The rejected photo does have a preview on disk, so its 404 comes from the rejected detection
    // and not from a missing file.
    write_bytes(server::thumb_path_for(desk.thumbs, "fp_rejected", true),
                ingest_fixture::jpeg_of(64, 64));
    struct Case {
        const char* target;
        const char* code;
    };
    // A photo the phone may see gets a code that names what is missing. A rejected photo and an
    // unknown id share one code, so the answer does not tell them apart.
    const Case cases[] = {
        {"/v1/mobile/sync/thumb/fp:bare", "thumbnail_missing"},
        {"/v1/mobile/sync/original/fp:bare", "original_unavailable"},
        {"/v1/mobile/sync/thumb/fp:rejected", "photo_not_found"},
        {"/v1/mobile/sync/original/fp:rejected", "photo_not_found"},
        {"/v1/mobile/sync/original/fp:unknown", "photo_not_found"},
    };
    for (const Case& c : cases) {
        auto answer = desk.get(c.target);
        EXPECT_EQ(answer.status, 404) << c.target;
        EXPECT_EQ(error_code(answer), c.code) << c.target;
    }

    // A thumbnail request counts as the phone's progress even for an id it may not see.
    SyncDesk fresh;
    // Asked on a new desk, because the thumbnail requests above have already counted as progress
    // on the first one.
    auto unknown = fresh.get("/v1/mobile/sync/thumb/fp:unknown");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(error_code(unknown), "photo_not_found");
    EXPECT_EQ(fresh.sync_progress()["phase"], "thumbnails");
}

TEST(SyncImages, CacheWritesAreWholeAndSilent) {
    testing_support::TempDir dir;
    const fs::path target = dir.path() / "a" / "b" / "x_512_00.jpg";
    // Neither "a" nor "b" exists yet; the call makes the missing folders itself.
    server::write_cache(target, "jpeg bytes");
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "jpeg bytes");
    for (const auto& entry : fs::directory_iterator(target.parent_path()))
        EXPECT_EQ(entry.path(), target); // no temporary left behind

    // A folder that cannot be made (a file stands in its way) changes nothing.
    write_bytes(dir.path() / "blocked", "file");
    // The parent of this path is a regular file, so no folder can be made there. The call has to
    // return quietly, as an exception would fail the test.
    server::write_cache(dir.path() / "blocked" / "x.jpg", "bytes");
    EXPECT_FALSE(fs::exists(dir.path() / "blocked" / "x.jpg"));
}

} // namespace sync_images_test
