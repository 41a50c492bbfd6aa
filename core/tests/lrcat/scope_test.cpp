// Scope trees, selections and their resolution to photo ids over the generated catalog.
#include "core/lrcat/scope.hpp"

#include "core/lrcat/catalog.hpp"
#include "core/tests/support/lrcat_test_catalog.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using testing_support::TempDir;

// The scope readers need no previews folder.
struct ScopeCatalog : testing_support::LrcatTestCatalog {
    // The base is built before any constructor body runs, so the option has to be changed inside
    // the initializer. The comma expression sets the flag and then passes the options on; they
    // were taken by value, so the caller's copy stays as it was.
    explicit ScopeCatalog(testing_support::LrcatFixtureOptions options = {})
        : LrcatTestCatalog((options.previews = false, options)) {}
};

// "title count/done" of a node and its children, for compact comparisons.
std::string shape(const lrcat::LrTreeNode& n) {
    // The id comes first, an absent count prints as "null", and G and D mark group and dynamic
    // nodes. Children follow in brackets in their stored order, so comparing two strings also
    // checks the sorting.
    std::string s = n.id + " " + n.title + " " +
                    (n.count ? std::to_string(*n.count) : std::string("null")) + "/" +
                    std::to_string(n.done) + (n.group ? " G" : "") + (n.dynamic ? " D" : "");
    if (!n.children.empty()) {
        s += " [";
        for (std::size_t i = 0; i < n.children.size(); ++i)
            s += (i ? "; " : "") + shape(n.children[i]);
        s += "]";
    }
    return s;
}

TEST(LrcatScope, TreesWithCountsAndKnownPhotos) {
    ScopeCatalog cat;
    // "not-there" matches no photo and adds nothing to known, which stays at 2.
    auto tree = lrcat::read_tree(*cat.conn, {"G-1", "G-3", "not-there"});
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(tree->total, 9);
    EXPECT_EQ(tree->known, 2);
    ASSERT_EQ(tree->folders.size(), 2u); // root 9 holds no photo
    // Counts include subfolders, so 1 + 1 gives 2 for the root. Zebra comes before apple because
    // folder names sort by byte value, with capitals first.
    EXPECT_EQ(shape(tree->folders[0]),
              "f:8: Birds 2/0 [f:8:Zebra/ Zebra 1/0; f:8:apple/ apple 1/0]");
    EXPECT_EQ(shape(tree->folders[1]),
              "f:7: Photos 7/2 [f:7:2023/ 2023 6/2 [f:7:2023/Empty/ Empty 0/0; "
              "f:7:2023/June/ June 5/1]]");
    ASSERT_EQ(tree->collections.size(), 3u);
    // The set holds 4 photos although its children have 3 and 2, since a photo in both is counted
    // once. Here "three" comes before "Two", so collections sort without regard to case, unlike
    // folders.
    EXPECT_EQ(shape(tree->collections[0]), "c:20 Set A 4/2 G [c:21 three 3/2; c:22 Two 2/1]");
    // A smart collection has no known count, and that makes the count of the group above it null
    // too, even though Ordinary has one photo.
    EXPECT_EQ(shape(tree->collections[1]),
              "c:23 set B null/0 G D [c:25 Ordinary 1/0; c:24 Smart null/0 D]");
    EXPECT_EQ(shape(tree->collections[2]), "c:31 Under system 1/0");
    ASSERT_EQ(tree->imports.size(), 2u);
    EXPECT_EQ(shape(tree->imports[0]), "i:51 2023-07-01T08:00:00 1/1");
    EXPECT_EQ(shape(tree->imports[1]), "i:50 First import 2/1");

    const auto j = lrcat::to_json(tree->collections[1]);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    // The order of the keys is checked, not just their presence. A JSON object that sorts its keys
    // would put "children" first and fail here.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "count", "group", "dynamic", "done",
                                              "children"}));
    EXPECT_TRUE(j["count"].is_null());
    EXPECT_EQ(j["dynamic"], true);
}

TEST(LrcatScope, ResolvesSelections) {
    ScopeCatalog cat;
    using V = std::vector<std::string>;
    // A node that is malformed or of an unknown kind selects nothing and raises no error. "f:7"
    // works like "f:7:", and "i:+51" like "i:51". The last case joins G-3 and G-8 from the import
    // with G-4 from the folder, and the result is one list sorted by id.
    struct Case {
        V nodes;
        V photos;
    } cases[] = {
        {{"f:7:"}, {"G-1", "G-2", "G-3", "G-6", "G-8", "G-9"}},
        {{"f:7"}, {"G-1", "G-2", "G-3", "G-6", "G-8", "G-9"}},
        {{"f:7:2023/June/"}, {"G-2", "G-3", "G-8", "G-9"}},
        {{"f:x:", "q:1", "c:", "i:abc", "x"}, {}},
        {{"c:20"}, {"G-1", "G-2", "G-3", "G-4"}},
        {{"c:40"}, {"G-4", "G-5"}},
        {{"c:24"}, {}},
        {{"i:51"}, {"G-3", "G-8"}},
        {{"i:+51", "f:8:Zebra/"}, {"G-3", "G-4", "G-8"}},
    };
    for (const auto& c : cases) {
        auto got = lrcat::resolve_selection(*cat.conn, lrcat::LrSelection{c.nodes});
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(*got, c.photos) << testing::PrintToString(c.nodes);
    }
}

TEST(LrcatScope, SmartCollectionsCoveredAndEmptiness) {
    ScopeCatalog cat;
    auto tree = lrcat::read_tree(*cat.conn, {});
    ASSERT_TRUE(tree);
    // Selecting group 23 covers the smart collection 24 below it, which is found by way of the
    // tree. The result holds bare ids without the "c:" prefix.
    EXPECT_EQ(lrcat::LrSelection{{"c:23"}}.dynamic_collection_ids(*tree),
              std::vector<std::string>{"24"});
    EXPECT_TRUE(lrcat::LrSelection{{"c:21"}}.dynamic_collection_ids(*tree).empty());
    // Blank nodes do not count as a selection, but a single non-blank one is enough, and no
    // catalog is consulted to see whether it exists.
    EXPECT_TRUE((lrcat::LrSelection{{" ", ""}}.is_empty()));
    EXPECT_FALSE((lrcat::LrSelection{{" ", "c:1"}}.is_empty()));
}

TEST(LrcatScope, SelectionJson) {
    auto empty = lrcat::parse_selection("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->nodes.empty());
    auto two = lrcat::parse_selection(R"({"nodes": ["f:7:", "c:1"], "other": 1})");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->nodes, (std::vector<std::string>{"f:7:", "c:1"}));
    // The unknown key "other" is accepted on reading and does not come back on writing.
    EXPECT_EQ(lrcat::to_json(*two).dump(), R"({"nodes":["f:7:","c:1"]})");
    // Refused are a repeated key, a value that is no array, an element that is no string, a top
    // level that is no object, and broken JSON.
    for (const char* bad : {R"({"nodes": ["a"], "nodes": ["b"]})", R"({"nodes": "a"})",
                            R"({"nodes": [1]})", "[1]", "{"}) {
        EXPECT_FALSE(lrcat::parse_selection(bad)) << bad;
    }
}

TEST(LrcatScope, LastPathSegment) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:/Photos/Birds/", "Birds"}, {"abc", "abc"}, {"", ""}, {"///", ""}, {"a/b", "b"}};
    for (const auto& c : cases)
        EXPECT_EQ(lrcat::last_path_segment(c.in), c.out) << c.in;
}

// Kept at namespace scope because the SQLite callback is a plain function that cannot capture
// anything.
std::vector<int> folder_query_sizes;

int trace(unsigned, void*, void* stmt, void* sql) {
    // For this event SQLite passes the statement text with its placeholders unexpanded, so
    // counting '?' gives the number of folders bound in one query.
    const std::string text = static_cast<const char*>(sql);
    if (text.find("CAST(f.folder AS INTEGER) IN") != std::string::npos)
        folder_query_sizes.push_back(int(std::count(text.begin(), text.end(), '?')));
    return 0;
}

TEST(LrcatScope, TwoThousandFoldersInChunksOf900) {
    testing_support::LrcatFixtureOptions options;
    options.big_photos = 4000;
    options.big_folders = 2000;
    ScopeCatalog cat(options);
    lrcat::LrSelection selection;
    for (int i = 0; i < 2000; ++i)
        selection.nodes.push_back("f:1000:f" + std::to_string(i) + "/");
    // Cleared and traced only after the catalog is built, so the list holds the queries of this
    // one resolution.
    folder_query_sizes.clear();
    sqlite3_trace_v2(cat.conn->handle(), SQLITE_TRACE_STMT, trace, nullptr);
    auto got = lrcat::resolve_selection(*cat.conn, selection);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->size(), 4000u);
    // The order of the chunks is not part of what is tested, so the sizes are sorted: 2000 folders
    // make 900 + 900 + 200.
    std::sort(folder_query_sizes.begin(), folder_query_sizes.end());
    EXPECT_EQ(folder_query_sizes, (std::vector<int>{200, 900, 900}));
}

} // namespace
