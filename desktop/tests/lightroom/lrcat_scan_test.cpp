// The direct catalog scan (retirement, metadata pass, refusal) and the date and place
// backfills, on fixture catalogs.
#include "desktop/lightroom/lr_backfills.hpp"
#include "desktop/lightroom/lrcat_scan.hpp"

#include "core/lrcat/catalog.hpp"
#include "core/lrcat/photos.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/tests/support/lrcat_fixture.hpp"
#include "desktop/batch/batch_resume.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/thumbnails/thumb_files.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <set>

namespace lrcat_scan_test {

namespace fs = std::filesystem;

// Runs the catalog scan and the two backfills on generated catalogs registered in a temporary
// store, then checks the database, the log on stderr and the batch state. ScanSetup links the
// parts: its constructor writes the catalog and its row, known() stores photos the app is meant to
// have seen, and scan() runs one scan and returns its log. Stored rows have to be in place before
// the scan, because retirement, refreshing and resuming all compare them with the catalog. A scan
// is finished when scan() returns, so the tests check its results at once.
[[maybe_unused]] const fs::path& home = server_tests::test_home();

/// A fixture catalog "Cat" of `photos` generated photos, registered in a fresh store.
struct ScanSetup {
    // Members are destroyed in reverse order, so the folder, declared first, outlives the store
    // and the fixture that depend on it.
    testing_support::TempDir dir;
    testing_support::LrcatFixture fixture;
    ingest_fixture::Store store;

    explicit ScanSetup(std::size_t photos, std::vector<std::string> extra_sql = {}) {
        testing_support::LrcatFixtureOptions options;
        options.stem = "Cat";
        options.big_photos = photos;
        options.big_folders = 3;
        // These statements change the catalog while it is being generated, so a test can give
        // single photos odd values before any scan reads them.
        options.extra_sql = std::move(extra_sql);
        fixture = testing_support::make_lrcat_fixture(dir.path(), options);
        store.sql("INSERT INTO catalogs (name, path, kind) VALUES ('Cat', ?, 'lightroom')",
                  {fixture.catalog.string()});
    }
    /// Stores photos BIG-<from>..BIG-<to-1> and GONE-0..GONE-<gone-1>.
    void known(std::size_t from, std::size_t to, std::size_t gone) {
        // DuckDB's range leaves out its upper end, so known(0, 10, ...) stores BIG-0 to BIG-9.
        // Each row starts with a position and a country, which lets a test see whether a scan
        // cleared or kept them.
        store.sql("INSERT INTO images (lr_id, catalog, lat, lon, country) SELECT 'BIG-' || i, "
                  "'Cat', 45.0, 5.0, 'France' FROM range(?, ?) t(i)",
                  {static_cast<std::int64_t>(from), static_cast<std::int64_t>(to)});
        // The GONE ids do not occur in the generated catalog, so to a scan they look like photos
        // deleted from Lightroom.
        if (gone > 0)
            store.sql("INSERT INTO images (lr_id, catalog) SELECT 'GONE-' || i, 'Cat' FROM "
                      "range(?) t(i)",
                      {static_cast<std::int64_t>(gone)});
    }
    // The capture is opened and closed here, so a test must not have one of its own running when
    // it calls this.
    std::string scan(const std::string& work) {
        testing::internal::CaptureStderr();
        server::run_lrcat_scan(store.state(), "Cat", fixture.catalog.string(), work, {});
        return testing::internal::GetCapturedStderr();
    }
    std::int64_t count(const std::string& sql) { return store.count(sql); }
};

TEST(LrcatScan, RetirementGuardAndConsistentReads) {
    // The guard works on the share of stored photos that are absent. 10 of 20 is half and counts
    // as a mass loss, so all 20 stay; 9 of 19 is just under half, so 19 - 9 = 10 stay. The last
    // two cases repeat the 9 of 19 and show that a journal or a name clash alone prevents the
    // retirement.
    struct Case {
        const char* name;
        std::size_t gone;
        bool journal;
        bool clash; // the name once named another catalog file
        std::int64_t left;
        const char* line;
    } cases[] = {
        {"ten of twenty", 10, false, false, 20, "MassLoss { lost: 10, known: 20 }"},
        {"nine of nineteen", 9, false, false, 10, "retired 9 photo(s) deleted from Lightroom"},
        {"journal beside", 9, true, false, 19, "nothing retired"},
        {"name clash", 9, false, true, 19,
         "9 photo(s) absent from the catalog but this name named another catalog file — nothing "
         "retired"},
    };
    for (const Case& c : cases) {
        // The catalog has 12 photos but only 10 of them are stored, so the two unknown ones also
        // show that this mode adds no rows.
        ScanSetup setup(12);
        setup.known(0, 10, c.gone);
        // SQLite keeps its rollback journal under this name beside the database. Its presence
        // means the catalog may be in the middle of a write, so an absent photo is no proof of a
        // deletion.
        if (c.journal) std::ofstream(setup.fixture.catalog.string() + "-journal") << "junk";
        if (c.clash)
            setup.store.sql("INSERT INTO settings (key, value) VALUES "
                            "('lr_catalog_name_clash_v1:Cat', '1')");
        // A thumbnail for one of the absent photos, placed where the app would look for it, to see
        // whether it shares the fate of its row.
        const fs::path thumb = server::thumb_path_for(setup.store.app().thumbs_dir,
                                                      lrcat::safe_lr_id("GONE-0"), false);
        fs::create_directories(thumb.parent_path());
        std::ofstream(thumb) << "jpeg";
        const std::string err = setup.scan("metadata");
        EXPECT_EQ(setup.count("SELECT COUNT(*) FROM images"), c.left) << c.name;
        EXPECT_NE(err.find(c.line), std::string::npos) << c.name << "\n" << err;
        // Only the retiring case leaves 10 rows, so this expects the thumbnail to be gone there
        // and kept in the three others.
        EXPECT_EQ(fs::exists(thumb), c.left != 10) << c.name;
        // The metadata pass runs over the 10 photos still present in every case; declining to
        // retire does not stop it.
        EXPECT_NE(err.find("lrcat metadata \"Cat\": 10 known photo(s)"), std::string::npos) << err;
        EXPECT_EQ(setup.count("SELECT COUNT(*) FROM source_coverage WHERE catalog = 'Cat'"), 1);
        std::lock_guard lock(setup.store.app().work.batch_mutex);
        EXPECT_EQ(setup.store.app().work.batch.kind, "lrcat");
        EXPECT_EQ(setup.store.app().work.batch.status, server::BatchStatus::done);
    }
}

TEST(LrcatScan, MetadataModeRefreshesInTranchesAndClearsLostPositions) {
    // Image 3000000 + i is the photo BIG-i, so these three are BIG-5, BIG-6 and BIG-7, which lose
    // their position in the catalog while the store still has one.
    ScanSetup setup(2100, {"UPDATE AgHarvestedExifMetadata SET gpsLatitude = NULL, gpsLongitude "
                           "= NULL, hasGPS = 0 WHERE image IN (3000005, 3000006, 3000007)"});
    setup.known(0, 2100, 0);
    setup.store.sql("UPDATE images SET location_manual = TRUE WHERE lr_id = 'BIG-6'");
    // Empties the queue of earlier events, so the count below covers the scan alone.
    setup.store.drain_events();
    const std::string err = setup.scan("metadata");
    std::size_t changed = 0;
    for (const auto& [name, payload] : setup.store.drain_events())
        if (name == "wrenlo://data-changed") ++changed;
    EXPECT_EQ(changed, 4u); // three tranches and the end of the scan
    // Three photos lost their position in the catalog, but BIG-6 was placed by hand and keeps its
    // own, which leaves 2.
    EXPECT_EQ(setup.count("SELECT COUNT(*) FROM images WHERE lat IS NULL AND lon IS NULL"), 2)
        << err;
    EXPECT_EQ(setup.count("SELECT COUNT(*) FROM images WHERE lr_id = 'BIG-6' AND lat = 45"), 1);
    EXPECT_NE(err.find("2100 known photo(s)"), std::string::npos) << err;
    EXPECT_EQ(err.find("[audit]"), std::string::npos);
    std::lock_guard lock(setup.store.app().work.batch_mutex);
    // Total and done both reach the number of known photos, so progress ends at 100 % across the
    // tranches.
    EXPECT_EQ(setup.store.app().work.batch.total, 2100u);
    EXPECT_EQ(setup.store.app().work.batch.done, 2100u);
}

TEST(LrcatScan, MetadataModeAppliesCatalogPlacesExceptToManualLocations) {
    // Every generated photo has the IPTC city " Arles ", the placeholder location "Unnamed
    // Road", the state "Provence", the country "France" and the code "fr"; some are changed here.
    ScanSetup setup(6, {
        "INSERT INTO AgInternedIptcCountry VALUES (2, '  '), (3, 'francia')",
        "UPDATE AgHarvestedIptcMetadata SET cityRef = 2 WHERE image IN (3000002, 3000003)",
        "UPDATE AgHarvestedExifMetadata SET gpsLatitude = NULL, gpsLongitude = NULL, hasGPS = 0 "
        "WHERE image = 3000002",
        "UPDATE AgHarvestedIptcMetadata SET countryRef = 2 WHERE image = 3000003",
        "UPDATE AgHarvestedIptcMetadata SET countryRef = 3 WHERE image = 3000004",
    });
    // The rows differ in what the scan may overwrite. BIG-1 is marked as placed by hand, while the
    // NULL mark on BIG-5 must count as not manual. BIG-2 and BIG-3 carry an old location that the
    // catalog no longer supports.
    setup.store.sql(
        "INSERT INTO images (lr_id, catalog, lat, lon, country, country_code, location, "
        "location_manual) VALUES "
        "('BIG-0', 'Cat', 45, 5, 'France', NULL, NULL, FALSE), "
        "('BIG-1', 'Cat', 45, 5, 'Italy', 'IT', 'Mine', TRUE), "
        "('BIG-2', 'Cat', 45, 5, 'France', NULL, 'Old', FALSE), "
        "('BIG-3', 'Cat', 45, 5, 'Allemagne', NULL, 'Old', FALSE), "
        "('BIG-4', 'Cat', 45, 5, 'Allemagne', 'FR', NULL, FALSE), "
        "('BIG-5', 'Cat', 45, 5, 'France', 'XX', NULL, NULL)");
    // Boxes reference the photos, as they do once a catalog has been analysed.
    setup.store.sql("INSERT INTO detections (image_id) SELECT id FROM images");
    const std::string err = setup.scan("metadata");
    // The order by lr_id fixes the sequence, and '-' stands for NULL, so an empty field shows up
    // in the text compared below.
    auto rows = setup.store.sql("SELECT lr_id, COALESCE(location, '-'), COALESCE(country, '-'), "
                                "COALESCE(country_code, '-'), lat IS NULL FROM images ORDER BY "
                                "lr_id");
    std::string dump;
    for (std::size_t r = 0; r < rows.row_count(); ++r)
        dump += rows.get_text(r, 0).value_or("?") + " " + rows.get_text(r, 1).value_or("?") +
                " / " + rows.get_text(r, 2).value_or("?") + " / " +
                rows.get_text(r, 3).value_or("?") +
                (rows.get_bool(r, 4).value_or(false) ? " / no position" : "") + "\n";
    // BIG-2 and BIG-3 both have a blank city. Only BIG-2, which has no position, takes the state;
    // BIG-3 still has one, so its old location is cleared and nothing replaces it. A blank country
    // in the catalog leaves the stored "Allemagne" alone, while the code is still filled in. The
    // padded " Arles " is trimmed, and the placeholder "Unnamed Road" appears nowhere.
    EXPECT_EQ(dump, "BIG-0 Arles / France / FR\n"                  // code filled, upper case
                    "BIG-1 Mine / Italy / IT\n"                    // placed by hand: untouched
                    "BIG-2 Provence / France / FR / no position\n" // no position: the state
                    "BIG-3 - / Allemagne / FR\n"                   // no usable place; blank country
                    "BIG-4 Arles / France / FR\n"                  // "francia", made canonical
                    "BIG-5 Arles / France / XX\n")                 // a stored code is kept
        << err;
}

TEST(LrcatScan, ResumedScanWithEverythingAnalysedStartsNoWorker) {
    ScanSetup setup(12);
    std::set<std::string> ids;
    {
        // The ids are read from the catalog itself, so that every photo the scan will meet is
        // stored, whatever its id looks like. The block closes the connection before the scan
        // opens the file.
        auto conn = lrcat::open_catalog(setup.fixture.catalog.string());
        ASSERT_TRUE(conn.has_value());
        auto photos = lrcat::enumerate_photos(*conn);
        ASSERT_TRUE(photos.has_value());
        for (const lrcat::LrcatPhoto& p : *photos)
            ids.insert(p.id_global);
    }
    ASSERT_FALSE(ids.empty());
    // An interrupted request began a minute ago; every photo has been analysed since.
    const auto now = static_cast<std::int64_t>(server::unix_seconds_now());
    {
        // The writer lock ends with this block, before the inserts and the scan use the database.
        auto writer = setup.store.app().db.writer.lock();
        nlohmann::json work = {{"name", "Cat"}, {"scope", "all"}};
        // The key is built from the same catalog name and scope as the scan below, so that the
        // scan recognises this request as its own. The start lies 60 seconds back, and the rows
        // stored next are analysed at `now`, so all of them fall after it.
        const auto begun = server::begin_since(
            writer.conn(), server::lrcat_key("Cat", "all", {}), "lrcat", work,
            server::model_key(setup.store.state()), now - 60);
        ASSERT_FALSE(begun.second);
    }
    for (const std::string& id : ids)
        setup.store.sql("INSERT INTO images (lr_id, catalog, analyzed_at) VALUES (?, 'Cat', "
                        "CAST(to_timestamp(?) AS TIMESTAMP))",
                        {id, now});
    const std::string err = setup.scan("all");
    const std::regex resumed(R"(resumed — (\d+)/(\d+) already analysed since the request started)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, resumed)) << err;
    EXPECT_EQ(m[1].str(), m[2].str()) << err;
    // The equality above would also hold for 0/0, so this makes sure that photos were really
    // counted as done.
    EXPECT_NE(m[1].str(), "0");
    // One number fills both places, so the closing line must report the same total as the resume
    // line, with nothing skipped.
    EXPECT_NE(err.find(fmt::format("complete: {0}/{0} analyzed, 0 skipped", m[1].str())),
              std::string::npos)
        << err;
    // With nothing left to analyse, no worker is started and no original is read.
    EXPECT_NE(err.find("0 master reads (0 workers)"), std::string::npos) << err;
    std::lock_guard lock(setup.store.app().work.batch_mutex);
    EXPECT_EQ(setup.store.app().work.batch.status, server::BatchStatus::done);
    EXPECT_EQ(std::to_string(setup.store.app().work.batch.resumed_from), m[1].str());
}

TEST(LrcatScan, UnreadableCatalogIsRefusedWithoutThePlugin) {
    ScanSetup setup(3);
    { std::ofstream(setup.fixture.catalog, std::ios::trunc) << "this is not a database at all"; }
    // The catalog's row was stored before its file was overwritten, so the scan still finds the
    // path and fails on the content.
    const std::string err = setup.scan("all");
    EXPECT_NE(err.find("REFUSÉ — catalogue illisible (source_io_error: "), std::string::npos)
        << err;
    std::lock_guard lock(setup.store.app().work.batch_mutex);
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(setup.store.app().work.batch.halted.rfind("source_io_error: ", 0), 0u);
    // A refused scan also ends as done; the reason is kept in `halted`, and the batch does not
    // hang as running.
    EXPECT_EQ(setup.store.app().work.batch.status, server::BatchStatus::done);
}

TEST(LrcatScan, UnreadableCatalogGoesToTheConnectedPlugin) {
    ScanSetup setup(3);
    { std::ofstream(setup.fixture.catalog, std::ios::trunc) << "this is not a database at all"; }
    // The name and the fresh last-seen time are all that differs from the test before: Lightroom
    // has this very catalog open, so the plugin can do what the file read cannot.
    setup.store.app().lr_open_catalog.set(std::string("Cat"));
    setup.store.app().lr_last_seen.set(static_cast<std::int64_t>(server::unix_seconds_now()));
    setup.scan("all");
    {
        // The batch changes from a direct scan to a plugin run and is still running, because the
        // plugin has yet to act. The block releases this lock before the one on the pending
        // actions is taken.
        std::lock_guard lock(setup.store.app().work.batch_mutex);
        EXPECT_EQ(setup.store.app().work.batch.kind, "lr");
        EXPECT_EQ(setup.store.app().work.batch.status, server::BatchStatus::running);
    }
    std::lock_guard lock(setup.store.app().pending_mutex);
    ASSERT_EQ(setup.store.app().pending_actions.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<server::PendingAction::AnalyzeCatalog>(
        setup.store.app().pending_actions[0].kind));
}

TEST(LrBackfills, DatesFilledOnceAndMovedCatalogsSkipped) {
    ScanSetup setup(1201);
    setup.store.sql("INSERT INTO images (lr_id, catalog) SELECT 'BIG-' || i, 'Cat' FROM "
                    "range(1201) t(i)");
    // The file does not exist, so this catalog can give no dates and must not disturb the filling
    // of the other.
    setup.store.sql("INSERT INTO catalogs (name, path, kind) VALUES ('Moved', ?, NULL)",
                    {(setup.dir / "gone.lrcat").string()});
    // Each chunk is its own transaction: its dates are there for everyone once it ends.
    std::vector<std::pair<std::size_t, std::int64_t>> chunks; // (photos, dates filled so far)
    // The hook is a global that captures locals by reference, so it has to be reset before this
    // test ends.
    server::after_backfill_chunk_for_tests = [&](std::size_t photos) {
        chunks.emplace_back(
            photos, setup.count("SELECT COUNT(*) FROM images WHERE captured_at IS NOT NULL"));
    };
    EXPECT_EQ(server::run_lr_date_backfill(setup.store.state()), 1201u);
    server::after_backfill_chunk_for_tests = nullptr;
    // 1201 photos make chunks of 500, 500 and 201. The second number is the running total seen
    // after each chunk, which would lag behind if the dates were held back until the end.
    EXPECT_EQ(chunks, (std::vector<std::pair<std::size_t, std::int64_t>>{
                          {500, 500}, {500, 1000}, {201, 1201}}));
    EXPECT_EQ(setup.count("SELECT COUNT(*) FROM images WHERE captured_at IS NULL"), 0);
    EXPECT_EQ(setup.store.count("SELECT COUNT(*) FROM settings WHERE key = ? AND value = '1'",
                                {server::lr_dates_done_key("Cat")}),
              1);
    // The catalog that could not be read gets no done mark, so it remains open for a later run.
    EXPECT_EQ(setup.store.count("SELECT COUNT(*) FROM settings WHERE key = ?",
                                {server::lr_dates_done_key("Moved")}),
              0);
    // The done mark makes a second run fill nothing.
    EXPECT_EQ(server::run_lr_date_backfill(setup.store.state()), 0u);
}

TEST(LrBackfills, PlacesAppliedExceptToManualLocations) {
    ScanSetup setup(5);
    // The expression i = 0 is stored as the manual mark, so BIG-0 alone is placed by hand and 5 -
    // 1 = 4 photos can take a place.
    setup.store.sql("INSERT INTO images (lr_id, catalog, location_manual) SELECT 'BIG-' || i, "
                    "'Cat', i = 0 FROM range(5) t(i)");
    EXPECT_EQ(server::run_lr_place_backfill(setup.store.state()), 4u);
    // The catalog is marked done although one photo was passed over, since a manual location is
    // meant to stay.
    EXPECT_EQ(setup.store.count("SELECT COUNT(*) FROM settings WHERE key = ? AND value = '1'",
                                {server::lr_places_done_key("Cat")}),
              1);
}

} // namespace lrcat_scan_test
