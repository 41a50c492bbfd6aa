// Test fixture: writes a small catalog file and its previews folder at test time, from the SQL
// scripts under core/tests/lrcat/fixtures/, with variants (WAL or rollback journal, any folder
// name, a big mode) and helpers that add preview files.
//
// How it is built (data-driven, so later modules extend it without touching this file):
//   1. every `*.sql` of fixtures/catalog/ runs on "<stem>.lrcat" in file-name order; the tables
//      are loosely typed on purpose (ids stored as text or real in places, NULL id_global);
//   2. the XMP blobs of photos 1 to 3 are written (a 4-byte prefix + zlib, the element form,
//      an entity in an attribute);
//   3. big mode adds `big_photos` photos spread over `big_folders` folders of root 1000;
//   4. `extra_sql` runs (one test's own rows); `wal` then switches the file to WAL mode and
//      closes it, so no "-wal" or "-shm" file is left;
//   5. with `previews`: "<stem> Previews.lrdata" gets previews.db (fixtures/previews/*.sql),
//      level files, a .lrprev file (junk around two JPEG streams) and root-pixels.db.
#pragma once

#include "core/tests/support/test_support.hpp"
#include "core/tests/tools/image_fixtures.hpp"

#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

struct LrcatFixtureOptions {
    std::string stem = "Test Catalog";
    bool wal = false;
    bool previews = true;
    std::size_t big_photos = 0;
    std::size_t big_folders = 0;
    std::vector<std::string> extra_sql;
};

struct LrcatFixture {
    std::filesystem::path catalog;
    std::filesystem::path previews; ///< the previews folder (may not exist)
};

inline std::filesystem::path lrcat_fixture_scripts() {
    return source_dir() / "core/tests/lrcat/fixtures";
}

/// The real Lightroom 5 catalog of the shared test data (may be absent).
inline std::filesystem::path real_lr5_catalog() {
    return testdata_dir() / "lightroom/lr5-four-images.lrcat";
}

/// A writable SQLite connection for building fixtures; throws on any failure.
class FixtureDb {
public:
    explicit FixtureDb(const std::filesystem::path& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK)
            throw std::runtime_error("fixture open " + path.string());
    }
    ~FixtureDb() { sqlite3_close_v2(db_); }
    FixtureDb(const FixtureDb&) = delete;
    FixtureDb& operator=(const FixtureDb&) = delete;

    void exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error("fixture sql: " + msg);
        }
    }
    /// Runs one statement binding texts and blobs in order ("?" each).
    void run(const std::string& sql, const std::vector<std::vector<std::uint8_t>>& blobs,
             const std::vector<std::string>& texts_first = {}) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("fixture prepare: ") + sqlite3_errmsg(db_));
        int i = 1;
        for (const auto& t : texts_first)
            sqlite3_bind_text(st, i++, t.c_str(), int(t.size()), SQLITE_TRANSIENT);
        for (const auto& b : blobs)
            sqlite3_bind_blob(st, i++, b.data(), int(b.size()), SQLITE_TRANSIENT);
        const int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) throw std::runtime_error("fixture step");
    }
    sqlite3* handle() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

namespace lrcat_detail {

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void run_scripts(FixtureDb& db, const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> scripts;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".sql") scripts.push_back(entry.path());
    std::sort(scripts.begin(), scripts.end());
    for (const auto& s : scripts)
        db.exec(slurp(s));
}

inline void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace lrcat_detail

/// An XMP packet stored the way newer catalogs do: 4-byte big-endian length + zlib stream.
inline std::vector<std::uint8_t> compressed_xmp(const std::string& text) {
    uLongf size = compressBound(uLong(text.size()));
    std::vector<std::uint8_t> z(size);
    compress(z.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()));
    z.resize(size);
    const auto n = std::uint32_t(text.size());
    std::vector<std::uint8_t> out = {std::uint8_t(n >> 24), std::uint8_t(n >> 16),
                                     std::uint8_t(n >> 8), std::uint8_t(n)};
    out.insert(out.end(), z.begin(), z.end());
    return out;
}

/// The folder of a photo's preview files: previews / uuid[0] / uuid[0..4].
inline std::filesystem::path preview_dir(const std::filesystem::path& previews,
                                         const std::string& uuid) {
    return previews / uuid.substr(0, 1) / uuid.substr(0, 4);
}

/// Writes the level file "<uuid>-<digest>_<level>" holding a w x h JPEG.
inline std::filesystem::path write_level(const std::filesystem::path& previews,
                                         const std::string& uuid, const std::string& digest,
                                         int level, int w, int h) {
    auto path = preview_dir(previews, uuid) / (uuid + "-" + digest + "_" + std::to_string(level));
    lrcat_detail::write_file(path, fixtures::jpeg(w, h));
    return path;
}

/// Writes "<uuid>-<digest>.lrprev": a header, then each JPEG between junk bytes.
inline std::filesystem::path write_lrprev(const std::filesystem::path& previews,
                                          const std::string& uuid, const std::string& digest,
                                          const std::vector<std::pair<int, int>>& sizes) {
    std::vector<std::uint8_t> bytes = {'A', 'g', 'H', 'g', 0, 0, 0, 0x20, 1, 2, 3};
    for (auto [w, h] : sizes) {
        fixtures::append(bytes, std::string_view("level_2 junk\x01\x02"));
        fixtures::append(bytes, fixtures::jpeg(w, h));
        fixtures::append(bytes, std::string_view("\0\0\0AgHg tail", 12));
    }
    auto path = preview_dir(previews, uuid) / (uuid + "-" + digest + ".lrprev");
    lrcat_detail::write_file(path, bytes);
    return path;
}

/// Adds a row to previews/root-pixels.db (created when missing) with a w x h JPEG.
inline void write_root_pixels(const std::filesystem::path& previews, const std::string& uuid,
                              const std::string& digest, int w, int h) {
    std::filesystem::create_directories(previews);
    FixtureDb db(previews / "root-pixels.db");
    db.exec("CREATE TABLE IF NOT EXISTS RootPixels (uuid, digest, jpegData)");
    db.run("INSERT INTO RootPixels VALUES (?, ?, ?)", {fixtures::jpeg(w, h)}, {uuid, digest});
}

/// Builds the catalog (and previews folder) in `folder`, which is created; throws on failure.
inline LrcatFixture make_lrcat_fixture(const std::filesystem::path& folder,
                                       const LrcatFixtureOptions& options = {}) {
    std::filesystem::create_directories(folder);
    LrcatFixture out;
    out.catalog = folder / (options.stem + ".lrcat");
    out.previews = folder / (options.stem + " Previews.lrdata");
    {
        FixtureDb db(out.catalog);
        db.exec("BEGIN");
        lrcat_detail::run_scripts(db, lrcat_fixture_scripts() / "catalog");
        db.run("INSERT INTO Adobe_AdditionalMetadata VALUES (1, ?)",
               {compressed_xmp("<x:xmpmeta><rdf:Description tiff:Make=\"Canon\" "
                               "tiff:Model=\"EOS R5\"/></x:xmpmeta>")});
        const std::string nikon =
            "  <x:xmpmeta><tiff:Make>NIKON CORPORATION</tiff:Make></x:xmpmeta>";
        db.run("INSERT INTO Adobe_AdditionalMetadata VALUES (2, ?)",
               {std::vector<std::uint8_t>(nikon.begin(), nikon.end())});
        db.exec("INSERT INTO Adobe_AdditionalMetadata VALUES "
                "(3, '<x:xmpmeta tiff:Make=\"AT&amp;T\"/>'), (4, NULL)");
        if (options.big_photos > 0) {
            const auto n = std::to_string(options.big_photos);
            const auto folders = std::to_string(std::max<std::size_t>(1, options.big_folders));
            db.exec(
                "INSERT INTO AgLibraryRootFolder VALUES (1000, 'Big', 'F:/Big/');"
                "WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n + 1 < " +
                folders +
                ") INSERT INTO AgLibraryFolder SELECT 1000000 + n, 1000, 'f' || n || '/' FROM k;"
                "WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n + 1 < " +
                n + ") INSERT INTO AgLibraryFile SELECT 2000000 + n, 1000000 + n % " + folders +
                ", 'IMG_' || n || '.NEF' FROM k;"
                "WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n + 1 < " +
                n +
                ") INSERT INTO Adobe_images SELECT 3000000 + n, 'BIG-' || n, 2000000 + n, NULL,"
                " 0, n % 6, NULL, '2024-01-01T00:00:00', 'AB', 6000, 4000 FROM k;"
                "INSERT INTO AgHarvestedExifMetadata SELECT id_local, 45.0, 5.0, 1, 400, 5, 8,"
                " 400, 1, 1 FROM Adobe_images WHERE id_local >= 3000000;"
                "INSERT INTO AgHarvestedIptcMetadata SELECT id_local, 1, 1, 1, 1, 1 FROM"
                " Adobe_images WHERE id_local >= 3000000;");
        }
        for (const auto& sql : options.extra_sql)
            db.exec(sql);
        db.exec("COMMIT");
        if (options.wal) db.exec("PRAGMA journal_mode=WAL");
    }
    if (options.previews) {
        std::filesystem::create_directories(out.previews);
        {
            FixtureDb db(out.previews / "previews.db");
            lrcat_detail::run_scripts(db, lrcat_fixture_scripts() / "previews");
        }
        write_level(out.previews, "ABCD-1111", "d1", 256, 256, 171);
        write_level(out.previews, "ABCD-1111", "d1", 1024, 1024, 683);
        lrcat_detail::write_file(preview_dir(out.previews, "ABCD-1111") / "ABCD-1111-d1_1024.jpg",
                                 {1, 2, 3});
        write_lrprev(out.previews, "ABCD-1111", "d1", {{120, 80}, {512, 341}});
        write_level(out.previews, "EFGH-2222", "d2", 300, 300, 200);
        write_lrprev(out.previews, "EFGH-2222", "d2", {{64, 48}, {200, 100}});
        write_root_pixels(out.previews, "ABCD-1111", "d1", 320, 213);
        write_root_pixels(out.previews, "G-6", "d6", 64, 64);
    }
    return out;
}

} // namespace testing_support
