// The journal's row reader: optional members, payload parsing and unreadable rows.
#include "core/journal/journal.hpp"

#include "core/tests/support/migrated_template.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace journal_rows_test {

// Puts journal rows into the changes table by plain SQL, including ones with a broken payload or
// no kind, and checks what read_since and to_json make of them. Each test opens its own migrated
// in-memory store, so sequence numbers and table changes do not carry over.
db::Connection open_store() {
    auto opened = testing_support::connect_migrated_memory();
    EXPECT_TRUE(opened) << opened.error().message;
    return std::move(*opened);
}

TEST(JournalRows, OptionalMembersAndPayloads) {
    db::Connection conn = open_store();
    ASSERT_TRUE(conn.exec(
        "INSERT INTO changes (lr_id, catalog, kind, rev, payload) VALUES "
        "(NULL, NULL, 'reset', NULL, NULL), "
        "('p', 'c', 'analysis_done', 4, '{\"a'), "
        "('p', 'c', 'analysis_done', 5, '{\"reason\":\"x\"}')"));
    auto changes = journal::read_since(conn, 0, 10);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_FALSE(changes[0].photo_id || changes[0].catalog || changes[0].rev ||
                 changes[0].payload);
    // The payload of this row is JSON cut off in the middle: it alone is lost, while the row and
    // its revision 4 stay readable.
    EXPECT_EQ(changes[1].rev, 4);
    EXPECT_FALSE(changes[1].payload);
    EXPECT_TRUE(journal::to_json(changes[1]).at("payload").is_null());
    EXPECT_EQ(journal::to_json(changes[2]).at("payload"), nlohmann::json({{"reason", "x"}}));
}

TEST(JournalRows, UnreadableRowsAreSkipped) {
    db::Connection conn = open_store();
    // A journal table without the NOT NULL on kind, so that a row can lack it.
    ASSERT_TRUE(conn.exec("DROP TABLE changes; CREATE TABLE changes (seq BIGINT, changed_at "
                          "TIMESTAMP DEFAULT now(), lr_id TEXT, catalog TEXT, kind TEXT, rev "
                          "BIGINT, payload TEXT)"));
    ASSERT_TRUE(conn.exec("INSERT INTO changes (seq, kind) VALUES (3, 'reset'), (1, 'reset'), "
                          "(2, NULL)"));
    auto changes = journal::read_since(conn, 0, 10);
    // Inserted as 3, 1, 2, the rows come back by seq, and number 2, which has no kind, is left out
    // without ending the read.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].seq, 1);
    EXPECT_EQ(changes[1].seq, 3);
}

} // namespace journal_rows_test
