// The loose-file ingest run.
#include "desktop/sources/independent_ingest.hpp"

#include "desktop/ingest/skip_log.hpp"
#include "desktop/tests/sources/sources_fixture.hpp"

#include <fstream>

namespace independent_ingest_test {

using sources_fixture::Sources;
namespace fs = std::filesystem;

// Runs the loose-file ingest against a fixture store and reads the outcome back with SQL. One
// database carries this test through three runs (a mixed drop, an unchanged repeat, an edited
// repeat), so every count builds on the rows the earlier runs left.
TEST(IndependentIngest, StoresNewFilesOnceSkipsUnsupportedAndRereadsEditedOnes) {
    Sources f;
    const fs::path photo = f.dir() / "drop.jpg";
    Sources::jpeg(photo);
    {
        // Each temporary stream closes at the end of its statement, so both files are complete on
        // disk before the ingest reads them.
        std::ofstream(f.dir() / "notes.txt") << "text";
        std::ofstream(f.dir() / ".hidden.txt") << "text";
    }
    const std::vector<std::string> paths = {photo.string(), (f.dir() / "notes.txt").string(),
                                            (f.dir() / ".hidden.txt").string(),
                                            f.dir().string()};
    server::run_independent_ingest(f.state(), paths);
    EXPECT_EQ(f.batch().status, server::BatchStatus::done);
    EXPECT_EQ(f.batch().kind, "independent");
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE catalog = '__independent_files__' AND "
                      "lr_id LIKE 'if:%' AND lr_path = ?",
                      {photo.string()}),
              1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sessions WHERE source = 'independent_drop' AND "
                      "image_count = 1"),
              1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM catalogs WHERE name = '__independent_files__' AND "
                      "kind = 'independent' AND path = ''"),
              1);
    // Four paths went in, but just the visible text file earns this reason: the hidden file and
    // the directory leave no unsupported_format row.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM analysis_skips WHERE reason = 'unsupported_format'"),
              1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM analysis_skips WHERE reason = 'unsupported_format' "
                      "AND lr_id = ?",
                      {(f.dir() / "notes.txt").string()}),
              1);
    // The photo is stored and also gets a skip row, so a skip row does not mean that the image row
    // is absent.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM analysis_skips WHERE reason = 'no_detection'"), 1)
        << "no detector is loaded";
    EXPECT_FALSE(f.app().scan_progress.get().running);

    // The same unchanged file again: nothing new, no session.
    server::run_independent_ingest(f.state(), {photo.string()});
    EXPECT_EQ(f.batch().status, server::BatchStatus::done);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sessions"), 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images"), 1);

    // Edited in place: re-read under its old identifier.
    const std::string id = f.sql("SELECT lr_id FROM images").get_text(0, 0).value_or("");
    Sources::jpeg(photo, 1000, 700);
    // Moving the time five seconds on makes the edit visible even if both writes fall within one
    // tick of the file system's clock.
    fs::last_write_time(photo, fs::last_write_time(photo) + std::chrono::seconds(5));
    server::run_independent_ingest(f.state(), {photo.string()});
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images"), 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_id = ?", {id}), 1);
    // The edited photo stays in its first session; a re-read opens no second one.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sessions"), 1);
}

TEST(IndependentIngest, NothingStoredLeavesNoSessionAndNoCatalog) {
    Sources f;
    const fs::path broken = f.dir() / "broken.jpg";
    // The name passes as a JPEG while the content cannot be decoded, so the run has a candidate
    // file but nothing to store.
    std::ofstream(broken) << "not a jpeg";
    server::run_independent_ingest(f.state(), {broken.string()});
    // An unreadable file does not fail the batch: it still ends as done.
    EXPECT_EQ(f.batch().status, server::BatchStatus::done);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sessions"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM catalogs"), 0);
}

} // namespace independent_ingest_test
