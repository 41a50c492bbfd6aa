// The pending keyword rebuild with its typed filters, and photos moving out of the placeholder
// catalog with their parked keywords.
#include "desktop/keywords/pending_keywords_rebuild.hpp"
#include "desktop/ingest/rehome_unclassified.hpp"

#include "desktop/ingest/identify_session.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pending_keywords_rehome_test {

// Fills pending_keywords with parked rows, then rebuilds the table through typed filters or moves
// photos out of the placeholder catalog, and reads the rows back in id order. The move copies the
// keyword rows to the new catalog first and then uses the rebuild to drop the old ones, so the two
// halves depend on each other. rebuild and Placeholder::move both take the writer lock themselves,
// so a test must release its own guard before calling them. The flag UNCLASSIFIED_MAY_HOLD is
// shared by the whole process: when it is down, a move returns without looking at the photos.
const std::string kPlaceholder(server::UNCLASSIFIED_CATALOG);

// Adds one parked row and returns its id, or -1 when no id comes back. created_at is left out on
// purpose of the column list, so it takes the table's default.
std::int64_t park(const ingest_fixture::Store& store, const std::string& lr_id,
                  const std::string& catalog, const std::string& op = "write") {
    auto r = store.sql("INSERT INTO pending_keywords (lr_id, catalog, op, keywords) VALUES "
                       "(?, ?, ?, '[\"k\"]') RETURNING id",
                       {lr_id, catalog, op});
    return r.get_int64(0, 0).value_or(-1);
}

/// (lr_id, catalog, op) of every row, by id.
std::vector<std::string> rows(const ingest_fixture::Store& store) {
    // Ids grow with each insert, so this order shows both which rows are left and the order in
    // which they were written.
    auto r = store.sql("SELECT lr_id || '|' || catalog || '|' || op FROM pending_keywords ORDER BY id");
    std::vector<std::string> out;
    for (std::size_t i = 0; i < r.row_count(); ++i)
        out.push_back(r.get_text(i, 0).value_or("?"));
    return out;
}

std::vector<std::string> table_info(const ingest_fixture::Store& store) {
    // Joining text with NULL gives NULL in SQL, so a missing default is turned into '-'; otherwise
    // the whole line for that column would be lost.
    auto r = store.sql("SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || "
                       "COALESCE(dflt_value, '-') || ' ' || pk FROM pragma_table_info('pending_keywords')");
    std::vector<std::string> out;
    for (std::size_t i = 0; i < r.row_count(); ++i)
        out.push_back(r.get_text(i, 0).value_or("?"));
    return out;
}

// Takes the writer lock for the length of the rebuild; the caller must not hold it already.
Result<void> rebuild(const ingest_fixture::Store& store, const server::PendingKeep& keep) {
    auto guard = store.app().db.writer.lock();
    return server::rebuild_pending_keywords_keeping(guard.conn(), keep);
}

TEST(PendingKeywordsRebuild, TypedFiltersBindEveryValue) {
    using server::PendingKeep;
    struct Case {
        const char* name;
        PendingKeep keep;
        std::vector<std::string> left;
    };
    // The three parked rows as rows() prints them. A filter names what is dropped:
    // all_but_catalog("Birds") leaves only b. The quotes in "it's" and "Bi'rds" would end an SQL
    // string early if values were pasted into the statement. Bound as values, "Bi'rds" simply
    // matches no row and all three stay.
    const std::string a = "a|Birds|write", quoted = "it's|Birds|write", b = "a|Bugs|write";
    // Ids are known once the rows exist: the first row is dropped by id.
    const Case cases[] = {
        {"all but ids", PendingKeep::all_but_ids({}), {quoted, b}},
        {"keep none", PendingKeep::keep_none(), {}},
        {"all but a catalog", PendingKeep::all_but_catalog("Birds"), {b}},
        {"all but a catalog named with a quote", PendingKeep::all_but_catalog("Bi'rds"), {a, quoted, b}},
        {"all but a catalog's photos",
         PendingKeep::all_but_catalog_photos("Birds", {"it's", "nobody"}),
         {a, b}},
        {"an empty photo list drops nothing", PendingKeep::all_but_catalog_photos("Birds", {}), {a, quoted, b}},
    };
    for (const auto& c : cases) {
        // Each case gets a new store, since a rebuild drops rows the next case needs.
        ingest_fixture::Store store;
        const auto first = park(store, "a", "Birds");
        park(store, "it's", "Birds");
        park(store, "a", "Bugs");
        PendingKeep keep = c.keep;
        // The table above cannot know the id, so it is put in here. 999 matches no row and must do
        // no harm, leaving quoted and b.
        if (keep.kind == PendingKeep::Kind::all_but_ids) keep.ids = {first, 999};
        auto done = rebuild(store, keep);
        ASSERT_TRUE(done) << c.name << ": " << done.error().message;
        EXPECT_EQ(rows(store), c.left) << c.name;
    }
}

TEST(PendingKeywordsRebuild, KeepNoneKeepsTheTableShapeAndTheSequence) {
    ingest_fixture::Store store;
    // Recorded before the rebuild, because the table is replaced by a new one that must have the
    // same columns, types, defaults and keys.
    const auto before = table_info(store);
    park(store, "a", "Birds");
    const auto last = park(store, "b", "Birds");
    ASSERT_TRUE(rebuild(store, server::PendingKeep::keep_none()));
    EXPECT_TRUE(rows(store).empty());
    EXPECT_EQ(table_info(store), before);
    // Row "b" is gone, but its id must not be given out again.
    EXPECT_GT(park(store, "c", "Birds"), last) << "the id sequence goes on";
    // Only "c" is left, and park never sets created_at, so a filled value proves that the default
    // survived the rebuild.
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM pending_keywords WHERE created_at IS NOT NULL"), 1);
}

TEST(PendingKeywordsRebuild, FailureBeforeTheRenameKeepsEveryRow) {
    ingest_fixture::Store store;
    park(store, "a", "Birds");
    park(store, "b", "Bugs");
    // An object in the way of the scratch table makes the rebuild fail at its first step.
    store.sql("CREATE VIEW pending_keywords_rb AS SELECT 1 AS x");
    auto done = rebuild(store, server::PendingKeep::keep_none());
    ASSERT_FALSE(done);
    // The message names the step that failed, which tells it apart from a failure later in the
    // rebuild.
    EXPECT_NE(done.error().message.find("create pending_keywords_rb"), std::string::npos)
        << done.error().message;
    // keep_none would have dropped both rows; they are still there because the original table is
    // untouched until the scratch table is ready.
    EXPECT_EQ(rows(store), (std::vector<std::string>{"a|Birds|write", "b|Bugs|write"}));
}

// A store with one session under the placeholder catalog and the flag raised, which is the state a
// move needs before it does any work.
struct Placeholder {
    ingest_fixture::Store store;
    std::int64_t session = 0;

    Placeholder() {
        session = store.sql("INSERT INTO sessions (catalog) VALUES (?) RETURNING id", {kPlaceholder})
                      .get_int64(0, 0)
                      .value_or(-1);
        // An earlier test in the same process may have left the flag down, and then move would
        // return 0 at once.
        server::UNCLASSIFIED_MAY_HOLD.store(true);
    }
    // The photo joins the placeholder's session whatever its catalog.
    void photo(const std::string& lr_id, const std::string& catalog) {
        store.sql("INSERT INTO images (lr_id, catalog, session_id) VALUES (?, ?, ?)",
                  {lr_id, catalog, session});
    }
    // Returns the number of photos moved, not the number of keyword rows.
    std::uint64_t move(const std::vector<std::string>& ids, std::string_view catalog) {
        auto guard = store.app().db.writer.lock();
        return server::rehome_unclassified(guard.conn(), ids, catalog);
    }
};

TEST(RehomeUnclassified, NoCatalogOrThePlaceholderMovesNothing) {
    // Neither an empty name nor the placeholder itself is a real destination, so photo, keywords
    // and flag must stay as they were.
    for (const std::string& catalog : {std::string(), kPlaceholder}) {
        Placeholder p;
        p.photo("a", kPlaceholder);
        park(p.store, "a", kPlaceholder);
        EXPECT_EQ(p.move({"a"}, catalog), 0u);
        EXPECT_EQ(rows(p.store), (std::vector<std::string>{"a|" + kPlaceholder + "|write"}));
        EXPECT_TRUE(server::UNCLASSIFIED_MAY_HOLD.load());
    }
}

TEST(RehomeUnclassified, PendingKeywordsMoveOnceAndKeepTheirOrder) {
    Placeholder p;
    for (const char* id : {"a", "it's", "stay"})
        p.photo(id, kPlaceholder);
    // Asked for in the move below, but already under a real catalog, so it is not counted: "a" and
    // "it's" give 2.
    p.photo("filed", "Other");
    park(p.store, "a", kPlaceholder, "write");
    park(p.store, "it's", kPlaceholder, "remove");
    park(p.store, "stay", kPlaceholder, "write");
    park(p.store, "a", kPlaceholder, "fields");
    // Same photo id under another catalog: this row is not the placeholder's and must stay.
    park(p.store, "a", "Other", "write");
    // The live mark has to follow its photo to the new catalog along with the parked rows.
    p.store.sql("INSERT INTO keyword_live_marks VALUES (1, 'a', ?, 'write', '[]')", {kPlaceholder});

    EXPECT_EQ(p.move({"a", "it's", "filed"}, "Birds"), 2u) << "a photo under a real catalog stays";
    // Moved rows are written again with new ids, so they come after the two rows that stayed.
    // Among themselves they keep the order they were parked in: write, remove, fields.
    EXPECT_EQ(rows(p.store), (std::vector<std::string>{"stay|" + kPlaceholder + "|write",
                                                      "a|Other|write", "a|Birds|write",
                                                      "it's|Birds|remove", "a|Birds|fields"}));
    EXPECT_EQ(p.store.count("SELECT COUNT(*) FROM keyword_live_marks WHERE catalog = 'Birds'"), 1);
    EXPECT_EQ(p.store.count("SELECT COUNT(*) FROM images WHERE catalog = 'Other'"), 1);
    EXPECT_TRUE(server::UNCLASSIFIED_MAY_HOLD.load()) << "one photo is still under the placeholder";
}

TEST(RehomeUnclassified, FailedRebuildLeavesBothCopiesAndSaysSo) {
    Placeholder p;
    p.photo("a", kPlaceholder);
    park(p.store, "a", kPlaceholder);
    p.store.sql("CREATE VIEW pending_keywords_rb AS SELECT 1 AS x");
    testing::internal::CaptureStderr();
    // The photo itself has moved and is counted, although dropping the old keyword row fails.
    EXPECT_EQ(p.move({"a"}, "Birds"), 1u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[wrenlo] rehome pending keywords: create pending_keywords_rb"),
              std::string::npos)
        << err;
    // The copy is written before the old row is dropped, so a failure between the two leaves a
    // double and never loses keywords.
    EXPECT_EQ(rows(p.store),
              (std::vector<std::string>{"a|" + kPlaceholder + "|write", "a|Birds|write"}));
}

TEST(RehomeUnclassified, ThousandAndOnePhotosAndThenTheFlagClears) {
    Placeholder p;
    std::vector<std::string> ids;
    {
        auto guard = p.store.app().db.writer.lock();
        // range(1001) yields 0 to 1000, so the photos are p0 to p1000, the same names the loop
        // below puts in ids.
        ASSERT_TRUE(guard->execute(
            "INSERT INTO images (lr_id, catalog, session_id) SELECT 'p' || i, ?, ? FROM range(1001) t(i)",
            {kPlaceholder, p.session}));
        ASSERT_TRUE(guard->execute(
            "INSERT INTO pending_keywords (lr_id, catalog, op, keywords) SELECT 'p' || i, ?, "
            "'write', '[]' FROM range(1001) t(i)",
            {kPlaceholder}));
    }
    for (int i = 0; i < 1001; ++i)
        ids.push_back("p" + std::to_string(i));
    std::vector<std::size_t> chunks;
    // The hook receives the size of each chunk and writes to a local vector, so it is removed
    // again before the test ends.
    server::rehome_chunk_for_tests = [&](std::size_t n) { chunks.push_back(n); };
    testing::internal::CaptureStderr();
    EXPECT_EQ(p.move(ids, "Birds"), 1001u);
    const std::string err = testing::internal::GetCapturedStderr();
    server::rehome_chunk_for_tests = nullptr;
    // 1001 is one more than two full chunks of 500, so the last chunk holds a single photo.
    EXPECT_EQ(chunks, (std::vector<std::size_t>{500, 500, 1}));
    EXPECT_NE(err.find("[wrenlo] 1001 photo(s) moved from « Non classé » to « Birds »\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(p.store.count("SELECT COUNT(*) FROM pending_keywords WHERE catalog = 'Birds'"), 1001);
    // The total equals the count under Birds, so no placeholder copy is left and no chunk was
    // copied twice.
    EXPECT_EQ(p.store.count("SELECT COUNT(*) FROM pending_keywords"), 1001);
    // The chunks share one new session; they do not open one each.
    EXPECT_EQ(p.store.count("SELECT COUNT(*) FROM sessions WHERE catalog = 'Birds'"), 1);
    // No photo is left under the placeholder, so the flag goes down and later moves can skip the
    // search.
    EXPECT_FALSE(server::UNCLASSIFIED_MAY_HOLD.load());

    // A photo filed under the placeholder without the identify road raising the flag again is
    // left alone: the call returns at once.
    p.photo("late", kPlaceholder);
    EXPECT_EQ(p.move({"late"}, "Birds"), 0u);
    // Raised again because the flag outlives this test.
    server::UNCLASSIFIED_MAY_HOLD.store(true);
}

} // namespace pending_keywords_rehome_test
