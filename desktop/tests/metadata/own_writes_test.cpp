// Own writes into photo files and sidecars: the compare-and-set restamp, the journal notice,
// the page event, read-back by other tools, the lineage deferral and the pending mark.
#include "desktop/metadata/own_writes.hpp"

#include "core/pixel_sig/pixel_sig.hpp"
#include "core/source_scan/file_facts.hpp"
#include "core/tests/support/requirements.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/tools/image_fixtures.hpp"
#include "core/tests/tools/metadata_fixtures.hpp"
#include "core/xmp/files.hpp"
#include "desktop/tests/metadata/metadata_fixture.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <sstream>

namespace own_writes_test {

using metadata_tests::MetadataState;
using server::MetaTarget;
using Kind = server::MetaTarget::Kind;

// The read-back test looks for this exact description and the rating 4 in what other tools print,
// so a change here must be made there too.
const char* const kBody = "   <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Grey heron "
                          "fishing</rdf:li></rdf:Alt></dc:description>\n"
                          "   <xmp:Rating>4</xmp:Rating>\n";

std::string own_packet() {
    return fixtures::xmp_packet(kBody);
}

// The fixture is a vector of bytes while write_file takes a string. Building the string from a
// pair of iterators keeps zero bytes, where a C string would stop at the first one.
void write_bytes(const std::filesystem::path& path, const fixtures::Buf& bytes) {
    testing_support::write_file(path, std::string(bytes.begin(), bytes.end()));
}

// Dates the file back so that a write visibly moves its modification time.
void date_back(const std::filesystem::path& path, std::int64_t seconds = 1'000'000'000) {
    // utime sets whole seconds only, so the dated-back file has no fraction of a second. Without
    // this step a fixture written and then rewritten within the same second could show the same
    // modification time twice, and a restamp could not be told from no restamp.
    struct ::utimbuf times {};
    times.actime = seconds;
    times.modtime = seconds;
    // ASSERT_EQ returns from this helper only, not from the test that called it. That is also why
    // the helper has to return void.
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

// A missing file fails the test through EXPECT_TRUE but does not stop it. The caller then goes on
// with a default FileStat, so later comparisons may fail as a consequence.
source_scan::FileStat stat_of(const std::filesystem::path& path) {
    auto stat = source_scan::file_stat(path);
    EXPECT_TRUE(stat) << path;
    return stat.value_or(source_scan::FileStat{});
}

// Reads the journal back in the order it was written, for one photo and the metadata_written kind
// only. A row whose payload is SQL NULL becomes a JSON null instead of making the parser throw, so
// it still counts in the size checks.
std::vector<nlohmann::json> written_changes(MetadataState& fixture, const std::string& lr_id) {
    auto rows = fixture.sql("SELECT payload FROM changes WHERE lr_id = ? AND kind = "
                            "'metadata_written' ORDER BY seq",
                            {lr_id});
    std::vector<nlohmann::json> out;
    for (std::size_t r = 0; r < rows.row_count(); ++r)
        out.push_back(nlohmann::json::parse(rows.get_text(r, 0).value_or("null")));
    return out;
}

// Builds the payload from its own stat call, independent of the code under test. It has to run
// after the write and before anything else touches the file, because it describes the file as it
// is at the moment of the call.
nlohmann::json expected_payload(const std::filesystem::path& file, std::string_view role) {
    struct ::stat meta {};
    EXPECT_EQ(::stat(file.c_str(), &meta), 0);
    // Nanoseconds are cut down to whole milliseconds, not rounded: 1,000,000,000 s and 250,900,000
    // ns give 1,000,000,000,250. The cast comes before the multiplication so that the product is
    // computed in 64 bits.
    const std::int64_t ms = std::int64_t(meta.st_mtim.tv_sec) * 1000 + meta.st_mtim.tv_nsec / 1'000'000;
    // The braces matter. nlohmann reads a list of string-and-value pairs as an object and any
    // other list as an array, so this is one object whose "files" key holds an array with a single
    // object in it.
    return {{"files",
             {{{"mtime", meta.st_mtim.tv_sec},
               {"mtimeMs", ms},
               {"path", file.string()},
               {"role", std::string(role)},
               {"size", meta.st_size}}}}};
}

// Each case gives the row known values, lets the restamp write the file, and then compares the row
// with the file on disk. A second write of the same packet closes each case and must change
// nothing.
TEST(OwnWrites, PhotoRestampMovesIdentityOnlyFromTheBeforeValues) {
    MetadataState fixture;
    struct Case {
        const char* name;
        const char* file;
        Kind kind;
        bool row_holds_before; ///< false: an outside program touched the file since the scan
        // Expected outcome: true when the row should follow the file to its new state, false when
        // it should keep the values set up below.
        bool restamped;
    };
    // The first two cases share the name a.jpg. That works because every pass writes the fixture
    // afresh and uses a new photo id, so neither the packet nor the journal rows of the first case
    // reach the second.
    const Case cases[] = {{"row describes the file", "a.jpg", Kind::JpegEmbedded, true, true},
                          {"row is stale", "a.jpg", Kind::JpegEmbedded, false, false},
                          {"row describes the Photoshop file", "a.psd", Kind::PsdEmbedded, true,
                           true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = fixture.dir() / c.file;
        const MetaTarget target{c.kind, file};
        const std::string id = "photo-" + std::to_string(++n);
        fixture.add_photo(id, "Folder", "folder");
        write_bytes(file, c.kind == Kind::PsdEmbedded ? fixtures::large_flat_rgb_psd(16, 16)
                                                      : fixtures::jpeg(16, 16));
        date_back(file);
        const auto before = stat_of(file);
        // 77 and fd:before are markers that a real restamp would replace, which lets the checks
        // below tell an untouched column from a rewritten one. In the stale case the row says
        // 999,999,995 while the file says 1,000,000,000, so the comparison with the before values
        // fails and the row must stay as it is.
        fixture.sql("UPDATE images SET file_mtime = ?, file_size = ?, file_ino = 77, "
                    "file_digest = 'fd:before', pixel_sig = NULL WHERE lr_id = ?",
                    {c.row_holds_before ? before.mtime : before.mtime - 5, before.size, id});

        ASSERT_TRUE(server::restamp_after_own_write(fixture.state(), id, file, target,
                                                    own_packet()));
        const auto after = stat_of(file);
        // The packet must change the length of the file. With equal sizes the file_size check
        // below would pass even if the column had not been updated.
        ASSERT_NE(after.size, before.size);
        if (c.restamped) {
            EXPECT_EQ(fixture.column(id, "file_mtime"), std::to_string(after.mtime));
            EXPECT_EQ(fixture.column(id, "file_size"), std::to_string(after.size));
            EXPECT_EQ(fixture.column(id, "file_ino"), std::to_string(after.ino));
            // The digests of the bytes on disk, as a scan reading the file stores them.
            const std::string bytes = testing_support::read_file(file);
            const std::span<const std::uint8_t> read(
                reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            // The JPEG fixture yields a pixel signature and the PSD fixture does not. The file
            // digest is computed from the bytes together with this optional value, so the same sig
            // has to be passed on for the digests to agree.
            const std::optional<std::string> sig = pixel_sig::pixel_sig(read);
            EXPECT_EQ(sig.has_value(), c.kind == Kind::JpegEmbedded);
            EXPECT_EQ(fixture.column(id, "file_digest"), pixel_sig::file_digest(read, sig));
            // The fixture gives a NULL column as the text "NULL", hence the same word as the
            // substitute for a missing signature.
            EXPECT_EQ(fixture.column(id, "pixel_sig"), sig.value_or("NULL"));
        } else {
            // All four markers must survive. Moving only some of the columns would leave a row
            // that describes neither the old file nor the new one.
            EXPECT_EQ(fixture.column(id, "file_mtime"), std::to_string(before.mtime - 5));
            EXPECT_EQ(fixture.column(id, "file_ino"), "77");
            EXPECT_EQ(fixture.column(id, "file_digest"), "fd:before");
            EXPECT_EQ(fixture.column(id, "pixel_sig"), "NULL");
        }
        // The notice goes out whether or not the row matched.
        auto changes = written_changes(fixture, id);
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0], expected_payload(file, "master"));
        // Position 1 is directly after the opening brace of the dump. nlohmann's default object
        // sorts its keys, which puts "mtime" ahead of mtimeMs, path, role and size.
        EXPECT_EQ(changes[0].dump().find("\"files\":[{\"mtime\""), 1u) << "keys in sorted order";

        // The packet the file now holds, written again, leaves it byte-identical: nothing is
        // restamped or announced.
        const std::string row_before = fixture.column(id, "file_mtime");
        // The result has two layers: the outer one says whether reading worked, the inner one
        // whether the file holds a packet. Both are checked before the double dereference below.
        auto held = target.packet();
        ASSERT_TRUE(held && *held);
        ASSERT_TRUE(server::restamp_after_own_write(fixture.state(), id, file, target, **held));
        EXPECT_EQ(fixture.column(id, "file_mtime"), row_before);
        // The count is still the one from the first write. A second row here would mean that an
        // unchanged file had been announced.
        EXPECT_EQ(written_changes(fixture, id).size(), 1u);
    }
}

TEST(OwnWrites, FailedWriteIsReturnedAndAnnouncesNothing) {
    MetadataState fixture;
    fixture.add_photo("p", "Folder", "folder");
    // The parent folder is not created, so there is no JPEG at this path to embed a packet into
    // and the write has to fail.
    const auto file = fixture.dir() / "no-such-folder" / "a.jpg";
    auto done = server::restamp_after_own_write(fixture.state(), "p", file,
                                                MetaTarget{Kind::JpegEmbedded, file}, own_packet());
    EXPECT_FALSE(done);
    // The photo itself exists in the database, so an empty journal comes from the failed write and
    // not from an unknown id.
    EXPECT_TRUE(written_changes(fixture, "p").empty());
}

TEST(OwnWrites, SidecarSignatureMovesFromAbsentAndNullStaysNull) {
    MetadataState fixture;
    struct Case {
        const char* id;
        std::optional<std::string> sig_before;
        bool moved;
    };
    // The sidecar does not exist before either write. "absent" agrees with that state, so the
    // signature may move on to the new file. NULL matches no before value and must stay NULL,
    // although the file is written and announced just the same.
    const Case cases[] = {{"seen-absent", std::string("absent"), true},
                          {"never-read", std::nullopt, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        fixture.add_photo(c.id, "Folder", "folder");
        fixture.sql("UPDATE images SET sidecar_sig = ? WHERE lr_id = ?", {c.sig_before, c.id});
        const auto sidecar = fixture.dir() / (std::string(c.id) + ".xmp");
        ASSERT_TRUE(server::restamp_sidecar_after_own_write(
            fixture.state(), c.id, sidecar, MetaTarget{Kind::Sidecar, sidecar}, own_packet()));
        const auto stat = stat_of(sidecar);
        // A signature is the modification time in seconds, a colon and the size: a file of 512
        // bytes changed at 1,700,000,000 gives "1700000000:512".
        EXPECT_EQ(fixture.column(c.id, "sidecar_sig"),
                  c.moved ? std::to_string(stat.mtime) + ":" + std::to_string(stat.size) : "NULL");
        auto changes = written_changes(fixture, c.id);
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0], expected_payload(sidecar, "sidecar"));

        // Each pass takes one event off the channel, so the next pass sees its own event and not
        // this one. The ten seconds are an upper limit that keeps a lost event from hanging the
        // test.
        auto event = fixture.events().recv_for(std::chrono::seconds(10));
        ASSERT_TRUE(event.value) << "no files-written event";
        // The event is a variant, and get_if gives a null pointer when it holds another
        // alternative. The assertion below turns that into a failure before the pointer is used.
        auto* written = std::get_if<server::FilesWritten>(&*event.value);
        ASSERT_TRUE(written);
        EXPECT_EQ(written->lr_id, c.id);
    }
}

// What `exiftool -validate` warns about, one warning text per line.
std::string validate_warnings(const std::filesystem::path& file) {
    // Error output is merged into standard output, so a complaint from the tool itself also counts
    // as a warning and is not lost.
    auto out = testing_support::run_command("exiftool -validate -warning -a -s3 '" +
                                            file.string() + "' 2>&1");
    std::istringstream lines(out.out);
    std::string line, warnings;
    // Lines containing "Validate" or "OK" are dropped as the tool's summary. A file with nothing
    // to report therefore gives an empty string, which the sidecar check relies on.
    while (std::getline(lines, line))
        if (line.find("Validate") == std::string::npos && line.find("OK") == std::string::npos)
            warnings += line + "\n";
    return warnings;
}

TEST(OwnWrites, WrittenFilesReadBackWithOtherTools) {
    WRENLO_REQUIRE(testing_support::missing_tool("exiftool"));
    WRENLO_REQUIRE(testing_support::missing_tool("exiv2"));
    MetadataState fixture;
    fixture.add_photo("p", "Folder", "folder");
    const auto jpeg = fixture.dir() / "a.jpg";
    const auto sidecar = fixture.dir() / "b.xmp";
    write_bytes(jpeg, fixtures::jpeg(16, 16));
    // The generated JPEG may draw warnings of its own. Taking them before the write lets the test
    // demand that the packet adds none, without demanding a fixture free of warnings.
    const std::string jpeg_warnings_before = validate_warnings(jpeg);
    ASSERT_TRUE(server::restamp_after_own_write(fixture.state(), "p", jpeg,
                                                MetaTarget{Kind::JpegEmbedded, jpeg}, own_packet()));
    ASSERT_TRUE(server::restamp_sidecar_after_own_write(
        fixture.state(), "p", sidecar, MetaTarget{Kind::Sidecar, sidecar}, own_packet()));

    for (const auto& file : {jpeg, sidecar}) {
        SCOPED_TRACE(file.string());
        // With -j the output is a JSON array with one object per file, and -G1 puts the group in
        // front of each tag. That is where keys such as XMP-dc:Description below come from.
        auto out = testing_support::run_command("exiftool -j -G1 -struct '" + file.string() +
                                                "' 2>&1");
        ASSERT_EQ(out.exit_code, 0) << out.out;
        // The last argument turns exceptions off. Output that is not JSON becomes a discarded
        // value, fails the array check below and is printed with the failure.
        auto parsed = nlohmann::json::parse(out.out, nullptr, false);
        ASSERT_TRUE(parsed.is_array() && parsed.size() == 1) << out.out;
        EXPECT_EQ(parsed[0].value("XMP-dc:Description", ""), "Grey heron fishing") << out.out;
        EXPECT_EQ(parsed[0].value("XMP-xmp:Rating", 0), 4) << out.out;

        // exiv2 is a second, independent reader. Its output is searched for text only, so its
        // column layout does not matter here.
        auto exiv2 = testing_support::run_command("exiv2 -px '" + file.string() + "' 2>&1");
        EXPECT_NE(exiv2.out.find("Grey heron fishing"), std::string::npos) << exiv2.out;
        EXPECT_NE(exiv2.out.find("Xmp.xmp.Rating"), std::string::npos) << exiv2.out;
    }
    EXPECT_EQ(validate_warnings(jpeg), jpeg_warnings_before);
    // The sidecar was created by the write itself, so there is no earlier state to compare with
    // and no warning is accepted.
    EXPECT_EQ(validate_warnings(sidecar), "");
}

TEST(LineageDeferral, UnarmedWritesAtOnceArmedHoldsUntilFlushed) {
    MetadataState fixture;
    fixture.add_photo("p", "Folder", "folder");
    const auto a = fixture.dir() / "a.jpg";
    const auto b = fixture.dir() / "b.jpg";
    write_bytes(a, fixtures::jpeg(8, 8));
    write_bytes(b, fixtures::jpeg(8, 8));
    // heron and egret are aimed at the same file on purpose. They show that a later edit for a
    // file joins the earlier one in the buffer and does not replace it.
    const server::DeferredLineage heron{a, {"Birds", "Grey heron"}, "", true};
    const server::DeferredLineage egret{a, {"Birds", "Little egret"}, "", true};
    const server::DeferredLineage on_b{b, {"Birds", "Kingfisher"}, "", true};

    // No buffer is armed yet, so the call returns false: the edit was not held, and nothing of it
    // may turn up in the flush further down.
    EXPECT_FALSE(server::defer_lineage_write(heron));

    // From here on this thread collects its edits until the flush. The order of the three calls
    // below mixes the two files, which lets the take for b.jpg prove that it selects by path.
    server::arm_lineage_deferral();
    EXPECT_TRUE(server::defer_lineage_write(heron));
    EXPECT_TRUE(server::defer_lineage_write(on_b));
    EXPECT_TRUE(server::defer_lineage_write(egret));
    EXPECT_TRUE(xmp::read_keywords_jpeg(a).empty()) << "held edits are not written";

    // Another thread has no buffer of its own armed.
    bool other_deferred = true;
    // The join comes before the variable is read, so the thread has finished with both the flag
    // and the captured references.
    std::thread([&] { other_deferred = server::defer_lineage_write(heron); }).join();
    EXPECT_FALSE(other_deferred);

    // Taking removes the edits for b.jpg from the buffer and leaves the two for a.jpg, which the
    // flush below then writes.
    auto taken = server::take_deferred_lineage(b);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].keywords.back(), "Kingfisher");

    server::flush_deferred_lineage(fixture.state(), "p");
    const auto keywords = xmp::read_keywords_jpeg(a);
    EXPECT_NE(std::find(keywords.begin(), keywords.end(), "Grey heron"), keywords.end());
    EXPECT_NE(std::find(keywords.begin(), keywords.end(), "Little egret"), keywords.end());
    EXPECT_TRUE(xmp::read_keywords_jpeg(b).empty()) << "taken edits are the taker's to write";
    // Both held edits go to a.jpg, yet there are two rows: each keyword write changes the file and
    // is journalled separately, not merged per file.
    EXPECT_EQ(written_changes(fixture, "p").size(), 2u) << "one restamp per written item";
    EXPECT_FALSE(server::defer_lineage_write(heron)) << "the flush disarms the buffer";
}

TEST(LineageDeferral, FailedWriteIsPrintedAndMarksThePhoto) {
    MetadataState fixture;
    fixture.add_photo("p", "Folder", "folder");
    // A directory stands where the JPEG is expected. The path exists, so the failure comes from
    // trying to treat it as a file and not from a missing name.
    const auto folder = fixture.dir() / "where-the-jpeg-should-be.jpg";
    std::filesystem::create_directories(folder);
    const auto good = fixture.dir() / "good.jpg";
    write_bytes(good, fixtures::jpeg(8, 8));

    // The capture covers just this one call, and it has to be ended by reading it back before the
    // checks, whose own messages would otherwise be swallowed too.
    testing::internal::CaptureStderr();
    server::write_lineage_now(fixture.state(), "p",
                              {{folder, {"Birds", "Heron"}, "", true},
                               {good, {"Birds", "Heron"}, "", true}});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[wrenlo] folder keyword write " + folder.string() + ": "),
              std::string::npos)
        << err;
    EXPECT_TRUE(server::file_sync_is_pending(fixture.state(), "p"));
    // The failing item comes first in the list, so this shows that the loop goes on after an
    // error. The path of two levels gives one keyword here, not two.
    EXPECT_EQ(xmp::read_keywords_jpeg(good).size(), 1u) << "later items are still written";
}

// No photo is added in this test. The pending mark is kept by id alone and does not need a row in
// images.
TEST(FileSyncPending, MarkTwiceKeepsOneRowWithTheFirstSince) {
    MetadataState fixture;
    EXPECT_FALSE(server::file_sync_is_pending(fixture.state(), "p"));
    server::clear_file_sync_pending(fixture.state(), "p"); // harmless
    server::mark_file_sync_pending(fixture.state(), "p");
    // Replaces the time of the first mark by a known one. If the second mark rewrote the row, the
    // current time would appear here instead; if it added a row, the count below would be two.
    fixture.sql("UPDATE file_sync_pending SET since = TIMESTAMP '2020-01-02 03:04:05'");
    server::mark_file_sync_pending(fixture.state(), "p");
    auto rows = fixture.sql("SELECT CAST(since AS VARCHAR) FROM file_sync_pending WHERE lr_id = 'p'");
    ASSERT_EQ(rows.row_count(), 1u);
    EXPECT_EQ(rows.get_text(0, 0), "2020-01-02 03:04:05");
    EXPECT_TRUE(server::file_sync_is_pending(fixture.state(), "p"));
    server::clear_file_sync_pending(fixture.state(), "p");
    EXPECT_FALSE(server::file_sync_is_pending(fixture.state(), "p"));
}

} // namespace own_writes_test

namespace own_writes_test {

// Times before 1970 are negative. They are journalled as null, while the path, role and size are
// still recorded.
TEST(AnnounceFileWritten, FileDatedBefore1970HasNullTimes) {
    MetadataState fixture;
    fixture.add_photo("p", "Folder", "folder");
    const auto file = fixture.dir() / "old.jpg";
    testing_support::write_file(file, "abc");
    date_back(file, -100);
    {
        // The inner block limits how long the writer is held: it is released before the journal is
        // read below.
        auto writer = fixture.state().app()->db.writer.lock();
        server::announce_file_written(*writer, "p", file, "master");
        // Two calls that must leave no trace: one for a file that is not there, one for a photo
        // the database does not know. Both use the same writer as the valid call, so that one must
        // remain unaffected.
        server::announce_file_written(*writer, "p", fixture.dir() / "gone.jpg", "master");
        server::announce_file_written(*writer, "no-such-photo", file, "master");
    }
    auto changes = written_changes(fixture, "p");
    ASSERT_EQ(changes.size(), 1u) << "a missing file records nothing";
    // The whole text is compared, which pins the key order and the nulls as well as the values.
    // Size 3 is the length of "abc". The path is inserted as it is, so it must not contain
    // characters that JSON would escape.
    EXPECT_EQ(changes[0].dump(),
              R"({"files":[{"mtime":null,"mtimeMs":null,"path":")" + file.string() +
                  R"(","role":"master","size":3}]})");
    EXPECT_TRUE(written_changes(fixture, "no-such-photo").empty());
}

} // namespace own_writes_test
