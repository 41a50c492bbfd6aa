// The thesaurus store: whole-table save, load mapping, paths of a confirmed species.
#include "core/database/thesaurus_store.hpp"

#include "core/database/database_migrations.hpp"
#include "core/tests/database/database_test_support.hpp"

#include <gtest/gtest.h>

namespace {

using namespace database_migrations;
using thesaurus::LeafStatus;
using thesaurus::MappedLeaf;

struct ThesaurusStore : ::testing::Test {
    database_test::OpenDb db = database_test::open_migrated_memory_db();
};

MappedLeaf leaf(std::vector<std::string> segments, std::string scientific,
                LeafStatus status = LeafStatus::resolved, std::optional<std::string> form = {}) {
    MappedLeaf l;
    l.segments = std::move(segments);
    l.scientific = std::move(scientific);
    l.status = status;
    l.form = std::move(form);
    l.source = "import";
    return l;
}

TEST_F(ThesaurusStore, SaveRoundTripFirstKeyWinsAndEmptySkipped) {
    MappedLeaf full = leaf({"Birds", "Owls"}, "Strigidae");
    full.synonyms = {"owl"};
    full.method = thesaurus::MatchMethod::exact;
    full.node_id = 42;
    full.alternatives = {{7, "Tyto alba", std::nullopt}};
    ASSERT_TRUE(save_thesaurus(db.conn, {full, leaf({" birds ", "OWLS"}, "Other"), leaf({}, "X")}));
    auto loaded = load_thesaurus(db.conn);
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->size(), 1u);
    full.path_key = "birds|owls";
    EXPECT_EQ(loaded->front(), full);
    ASSERT_TRUE(save_thesaurus(db.conn, {}));
    EXPECT_TRUE(load_thesaurus(db.conn)->empty());
}

TEST_F(ThesaurusStore, FailedSaveKeepsPreviousContent) {
    ASSERT_TRUE(save_thesaurus(db.conn, {leaf({"A"}, "a")}));
    // The second leaf breaks a unique index: the whole save is rolled back.
    ASSERT_TRUE(db.conn.exec("CREATE UNIQUE INDEX one_per_source ON thesaurus_leaves(source)"));
    EXPECT_FALSE(save_thesaurus(db.conn, {leaf({"B"}, "b"), leaf({"C"}, "c")}));
    auto loaded = load_thesaurus(db.conn);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ(loaded->front().path_key, "a");
}

TEST_F(ThesaurusStore, UnknownStoredTextsLoadAsDefaults) {
    ASSERT_TRUE(db.conn.exec(
        "INSERT INTO thesaurus_leaves (path_key, segments, synonyms, status, method, source, "
        "alternatives) VALUES ('k', '[\"K\"]', NULL, 'pending', 'guess', NULL, 'not json')"));
    auto loaded = load_thesaurus(db.conn);
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ(loaded->front().status, LeafStatus::unresolved);
    EXPECT_FALSE(loaded->front().method);
    EXPECT_TRUE(loaded->front().alternatives.empty());
    EXPECT_TRUE(loaded->front().synonyms.empty());
    EXPECT_EQ(loaded->front().source, "");
}

TEST_F(ThesaurusStore, PathsForSpeciesAndForm) {
    ASSERT_TRUE(
        save_thesaurus(db.conn, {leaf({"Mammals", "Fox"}, "Vulpes vulpes"),
                                 leaf({"Mammals", "Fox", "Amur"}, "Vulpes vulpes",
                                      LeafStatus::manual, " VULPES vulpes Schrencki "),
                                 leaf({"Unsure"}, "Vulpes vulpes", LeafStatus::unresolved)}));
    using Paths = std::vector<std::vector<std::string>>;
    EXPECT_EQ(thesaurus_paths_for(db.conn, {" Vulpes vulpes "}, std::nullopt),
              (Paths{{"Mammals", "Fox"}}));
    EXPECT_EQ(thesaurus_paths_for(db.conn, {"Vulpes vulpes"}, "  vulpes vulpes schrencki "),
              (Paths{{"Mammals", "Fox", "Amur"}, {"Mammals", "Fox"}})); // in segments-text order
    EXPECT_TRUE(thesaurus_paths_for(db.conn, {" ", ""}, std::nullopt).empty());
}

TEST_F(ThesaurusStore, PathsFollowEverySaveOnAnyConnection) {
    // The leaves are read once for the database; every save, on any of its connections, and a
    // failed one too, is seen by the next read.
    auto reader = db::Connection::connect(db.conn.database());
    ASSERT_TRUE(reader);
    using Paths = std::vector<std::vector<std::string>>;
    ASSERT_TRUE(save_thesaurus(db.conn, {leaf({"Mammals", "Fox"}, "Vulpes vulpes")}));
    EXPECT_EQ(thesaurus_paths_for(*reader, {"Vulpes vulpes"}, std::nullopt), (Paths{{"Mammals", "Fox"}}));
    ASSERT_TRUE(save_thesaurus(db.conn, {leaf({"Mammals", "Red Fox"}, "Vulpes vulpes")}));
    EXPECT_EQ(thesaurus_paths_for(*reader, {"Vulpes vulpes"}, std::nullopt), (Paths{{"Mammals", "Red Fox"}}));
    EXPECT_EQ(thesaurus_paths_for(db.conn, {"Vulpes vulpes"}, std::nullopt), (Paths{{"Mammals", "Red Fox"}}));
    ASSERT_TRUE(db.conn.exec("CREATE UNIQUE INDEX one_per_source ON thesaurus_leaves(source)"));
    EXPECT_FALSE(save_thesaurus(db.conn, {leaf({"B"}, "Vulpes vulpes"), leaf({"C"}, "Vulpes vulpes")}));
    EXPECT_EQ(thesaurus_paths_for(*reader, {"Vulpes vulpes"}, std::nullopt), (Paths{{"Mammals", "Red Fox"}}));
    ASSERT_TRUE(save_thesaurus(db.conn, {}));
    EXPECT_TRUE(thesaurus_paths_for(*reader, {"Vulpes vulpes"}, std::nullopt).empty());
}

} // namespace
