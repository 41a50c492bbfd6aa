// A group's journal notes, written in one go after its commit or inside its transaction, leave
// the same revisions and the same rows as the photos' changes recorded one by one after each
// commit.
#include "core/journal/journal.hpp"

#include "core/db/writer_db.hpp"
#include "core/tests/support/migrated_template.hpp"
#include "core/tests/support/wait.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <thread>
#include <vector>

namespace journal_grouped_test {

/// One change a photo's write journals.
struct Change {
    std::string lr_id;
    std::string_view kind;
    std::optional<nlohmann::json> payload;
};
using PhotoWrite = std::vector<Change>;

db::WriterDb open_writer() {
    auto opened = testing_support::connect_migrated_memory();
    EXPECT_TRUE(opened) << opened.error().message;
    EXPECT_TRUE(opened->exec(
        "INSERT INTO images (lr_id, catalog, rev) VALUES ('p1', 'Main', NULL), ('p2', NULL, 7), "
        "('p3', 'Trip''s', 0); INSERT INTO changes (lr_id, kind) VALUES ('p3', 'reset')"));
    return db::WriterDb(std::move(*opened), std::make_shared<db::DataGen>(std::nullopt));
}

/// The way each photo was journalled before groups did it: its own changes in its
/// `after_commit`, one photo after the other.
void write_one_by_one(const db::WriterDb& writer, const std::vector<PhotoWrite>& photos) {
    for (const PhotoWrite& photo : photos) {
        db::GroupedWrite write;
        write.write = [](db::Connection&) -> Result<void> { return {}; };
        write.after_commit = [&photo](db::Connection& conn) {
            for (const Change& change : photo)
                (void)journal::record_change(conn, change.lr_id, change.kind,
                                             change.payload ? &*change.payload : nullptr);
        };
        EXPECT_TRUE(writer.write_grouped(write));
    }
}

/// Every photo's write queued at once, so that they share one group and its journal (written
/// inside the group's transaction with `in_transaction`).
void write_grouped(const db::WriterDb& writer, const std::vector<PhotoWrite>& photos,
                   bool in_transaction = false) {
    std::vector<db::GroupedWrite> writes(photos.size());
    for (std::size_t i = 0; i < photos.size(); ++i) {
        writes[i].write = [](db::Connection&) -> Result<void> { return {}; };
        for (const Change& change : photos[i])
            journal::note_change(writes[i], change.lr_id, change.kind,
                                 change.payload ? &*change.payload : nullptr);
        if (in_transaction)
            writes[i].changes_in_transaction = &journal::noted_changes_in_transaction;
    }
    std::vector<std::thread> threads;
    bool queued = true;
    {
        auto held = writer.lock();
        for (std::size_t i = 0; i < writes.size() && queued; ++i) {
            threads.emplace_back([&, i] { EXPECT_TRUE(writer.write_grouped(writes[i])); });
            queued = testing_support::wait_until([&] { return writer.grouped_waiting() >= i + 1; });
        }
    }
    for (auto& t : threads)
        t.join();
    if (!queued) ADD_FAILURE() << "a photo's write never queued behind the held writer";
}

/// The journal rows (without their time) and the photos' revisions, as text.
std::string journal_state(const db::WriterDb& writer) {
    auto guard = writer.lock();
    std::string out;
    for (const journal::Change& c : journal::read_since(guard.conn(), 0, 100)) {
        nlohmann::json row = journal::to_json(c);
        row.erase("at");
        out += row.dump() + "\n";
    }
    auto revs = guard->query("SELECT lr_id || '=' || COALESCE(CAST(rev AS VARCHAR), 'null') "
                             "FROM images ORDER BY lr_id");
    EXPECT_TRUE(revs);
    for (std::size_t r = 0; revs && r < revs->row_count(); ++r)
        out += revs->get_text(r, 0).value_or("?") + "\n";
    return out;
}

TEST(JournalGrouped, NotesOfAGroupMatchTheChangesRecordedOneByOne) {
    const nlohmann::json reason = {{"reason", "threshold"}, {"note", "é"}};
    const struct {
        const char* name;
        std::vector<PhotoWrite> photos;
    } cases[] = {
        {"one photo", {{{"p1", journal::analysis_done, std::nullopt}}}},
        {"one photo with a payload and a quoted catalog",
         {{{"p3", journal::analysis_done, reason}}}},
        {"three photos",
         {{{"p1", journal::detections_changed, std::nullopt}},
          {{"p2", journal::analysis_done, std::nullopt}},
          {{"p3", journal::analysis_done, reason}}}},
        {"photos noted out of their rows' order",
         {{{"p3", journal::analysis_done, reason}},
          {{"p1", journal::analysis_done, std::nullopt}},
          {{"p2", journal::detections_changed, std::nullopt}}}},
        {"a photo noted twice",
         {{{"p1", journal::detections_changed, std::nullopt}},
          {{"p2", journal::analysis_done, std::nullopt}},
          {{"p1", journal::analysis_done, std::nullopt}}}},
        {"a photo without a row",
         {{{"p2", journal::analysis_done, std::nullopt}},
          {{"gone", journal::analysis_done, std::nullopt}},
          {{"p3", journal::detections_changed, std::nullopt}}}},
        {"a write with several changes",
         {{{"p3", journal::detections_changed, std::nullopt},
           {"p3", journal::analysis_done, reason},
           {"p1", journal::analysis_done, std::nullopt}},
          {{"p2", journal::location_changed, std::nullopt}}}},
    };
    for (const auto& c : cases)
        for (const bool in_transaction : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (in_transaction ? ", inside the transaction" : ""));
            const db::WriterDb one_by_one = open_writer();
            const db::WriterDb grouped = open_writer();
            write_one_by_one(one_by_one, c.photos);
            const auto wakes_before = journal::wake_count();
            write_grouped(grouped, c.photos, in_transaction);
            EXPECT_EQ(journal::wake_count(), wakes_before + 1) << "one wake-up for the group";
            EXPECT_EQ(journal_state(grouped), journal_state(one_by_one));
        }
}

// When the group's journal cannot be written in one go, nothing of that attempt stays and
// each note is recorded on its own, as before groups: a change the journal refuses leaves its
// neighbours journalled.
// Written inside the transaction, the failure rolls the group back and it is written again
// with its journal after the commit, the same way.
TEST(JournalGrouped, AFailingGroupJournalFallsBackToOneByOne) {
    for (const bool in_transaction : {false, true}) {
        SCOPED_TRACE(in_transaction ? "inside the transaction" : "after the commit");
        const db::WriterDb writer = open_writer();
        {
            auto guard = writer.lock();
            ASSERT_TRUE(guard->exec(
                "DROP TABLE changes; CREATE TABLE changes (seq BIGINT DEFAULT "
                "nextval('changes_seq'), "
                "changed_at TIMESTAMP DEFAULT now(), lr_id TEXT, catalog TEXT, kind TEXT NOT NULL "
                "CHECK (kind <> 'refused'), rev BIGINT, payload TEXT)"));
        }
        write_grouped(writer,
                      {{{"p1", journal::analysis_done, std::nullopt}},
                       {{"p2", "refused", std::nullopt}},
                       {{"p3", journal::analysis_done, std::nullopt}}},
                      in_transaction);
        const std::string state = journal_state(writer);
        EXPECT_NE(state.find("\"photoId\":\"p1\",\"rev\":1"), std::string::npos) << state;
        EXPECT_NE(state.find("\"photoId\":\"p3\",\"rev\":1"), std::string::npos) << state;
        EXPECT_EQ(state.find("\"photoId\":\"p2\""), std::string::npos) << state;
        // One by one, a revision already raised stays raised when its row is refused.
        EXPECT_NE(state.find("p2=8"), std::string::npos) << state;
    }
}

} // namespace journal_grouped_test
