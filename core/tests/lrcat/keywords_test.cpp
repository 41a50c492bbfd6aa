// Keyword lists and paths, preview stores and the pixel-source audit over the generated catalog.
#include "core/lrcat/keywords.hpp"

#include "core/image_source/jpeg_scan.hpp"

#include "core/lrcat/catalog.hpp"
#include "core/lrcat/previews.hpp"
#include "core/tests/support/lrcat_test_catalog.hpp"
#include "core/tests/support/requirements.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

using Catalog = testing_support::LrcatTestCatalog;

using Path = std::vector<std::string>;

// Paths run from the top keyword down to the tagged one, so the last entry is the keyword linked
// to the photo. G-2 covers a hierarchy whose parents never reach a top: the climb has to end by
// itself, and the expected path holds exactly 64 entries. Without such a bound the read would not
// return.
TEST(LrcatKeywords, PathsFromTheTopOfTheHierarchy) {
    Catalog cat;
    const std::vector<std::string> ids = {"G-1", "G-2", "G-3", "G-4"};
    auto paths = lrcat::read_keyword_paths(*cat.conn, ids);
    ASSERT_TRUE(paths) << paths.error().message;
    // Four ids are asked and two come back, so a photo without a usable keyword has no entry in
    // the map at all. The size is checked before the lookups below because operator[] on a
    // standard map adds a missing key.
    EXPECT_EQ(paths->size(), 2u); // the unknown tag of G-3 gives nothing
    EXPECT_EQ((*paths)["G-1"], (std::vector<Path>{{"Animals", "Birds", "Heron"}}));
    // at(0) throws when G-2 has no path, where a plain index would read past the end.
    const auto& loop = (*paths)["G-2"].at(0);
    EXPECT_EQ(loop.size(), 64u);
    EXPECT_EQ(loop.front(), "Loop B");
    EXPECT_EQ(loop.back(), "Loop A");
}

// Three photos BIG-0 .. BIG-2 (local ids 3000000 ..), the keywords Birds > Parus major and
// Trip, and the given links.
testing_support::LrcatFixtureOptions three_photos(const std::string& links) {
    testing_support::LrcatFixtureOptions options;
    options.previews = false;
    options.big_photos = 3;
    // The links are pasted verbatim between VALUES and the semicolon, so the argument must hold at
    // least one complete tuple; an empty string would make the statement invalid SQL.
    options.extra_sql = {"INSERT INTO AgLibraryKeyword VALUES (990001, NULL, 'Birds'), (990002, 990001, 'Parus major'), "
                         "(990003, NULL, 'Trip');"
                         "INSERT INTO AgLibraryKeywordImage VALUES " + links + ";"};
    return options;
}

// BIG-0 is linked to 990003 before 990002 and BIG-1 the other way round. The two expected lists
// differ in order accordingly, which shows that the link rows set the order and not the keyword id
// or the name.
TEST(LrcatKeywords, SharedPathsInLinkOrderForTheAskedPhotosOnly) {
    Catalog cat(three_photos("(3000000, 990003), (3000000, 990002), (3000001, 990002), ('3000001', 990003), "
                             "(3000002, 990003)"));
    const std::vector<std::string> ids = {"BIG-0", "BIG-1"};
    auto paths = lrcat::read_keyword_paths(*cat.conn, ids);
    ASSERT_TRUE(paths) << paths.error().message;
    const lrcat::KeywordPaths expected = {
        {"BIG-0", {{"Trip"}, {"Birds", "Parus major"}}},
        {"BIG-1", {{"Birds", "Parus major"}, {"Trip"}}}, // the photo id stored as text still links
    };
    EXPECT_EQ(*paths, expected) << "BIG-2 was not asked for";
}

// The result is a shared table of paths plus, for each asked position, a list of indexes into that
// table. The test therefore follows indexes into tags->paths and also compares the indexes of two
// photos directly.
TEST(LrcatKeywords, TagsHoldEachPathOnceAndPhotosInTheOrderAsked) {
    testing_support::LrcatFixtureOptions options;
    options.previews = false;
    options.big_photos = 3;
    // Two keywords with one path (990002 and 990004), one keyword of no name.
    options.extra_sql = {"INSERT INTO AgLibraryKeyword VALUES (990001, NULL, 'Birds'), (990002, 990001, 'Parus major'), "
                         "(990003, NULL, 'Trip'), (990004, 990001, ' Parus major '), (990005, NULL, '  ');"
                         "INSERT INTO AgLibraryKeywordImage VALUES (3000000, 990002), (3000000, 990005), "
                         "(3000001, 990003), (3000001, 990004), (3000002, 990003);"};
    Catalog cat(options);
    // One id is unknown and BIG-1 comes twice, so the answer must keep four slots in this order to
    // stay aligned with the request.
    const std::vector<std::string> ids = {"BIG-1", "NOT-THERE", "BIG-0", "BIG-1"};
    auto tags = lrcat::read_keyword_tags(*cat.conn, ids);
    ASSERT_TRUE(tags) << tags.error().message;
    ASSERT_EQ(tags->photo_paths.size(), 4u);
    ASSERT_EQ(tags->photo_paths[0].size(), 2u);
    // BIG-1 is linked to 990003 and then 990004. The name ' Parus major ' loses its padding, so
    // 990004 gives the same path as 990002 and must share its index.
    EXPECT_EQ(tags->paths[tags->photo_paths[0][0]], Path{"Trip"});
    EXPECT_EQ(tags->paths[tags->photo_paths[0][1]], (Path{"Birds", "Parus major"}));
    EXPECT_TRUE(tags->photo_paths[1].empty());
    // BIG-0 reaches the path through 990002, yet must hold the very index that BIG-1 got through
    // 990004. Its second link, to the blank keyword 990005, adds nothing to the list.
    EXPECT_EQ(tags->photo_paths[2], std::vector<std::uint32_t>{tags->photo_paths[0][1]})
        << "the same path under another keyword, and no path for the unnamed one";
    EXPECT_TRUE(tags->photo_paths[3].empty()) << "asked twice, listed once";
    EXPECT_EQ(tags->paths.size(), 2u) << "BIG-2 was not asked for";
}

// The rows read in two halves answer as the rows read at once.
TEST(LrcatKeywords, HalvesOfTheRowsAnswerAsTheWhole) {
    Catalog cat(three_photos("(3000002, 990003), (3000000, 990002), (3000002, 990002), (3000001, 990003)"));
    const std::vector<std::string> ids = {"BIG-2", "BIG-0", "BIG-1"};
    auto whole = lrcat::read_keyword_links(*cat.conn);
    auto head = lrcat::read_keyword_links(*cat.conn, lrcat::KeywordRows::keywords_and_photos);
    auto links = lrcat::read_keyword_links(*cat.conn, lrcat::KeywordRows::links);
    ASSERT_TRUE(whole && head && links);
    EXPECT_TRUE(head->links.empty());
    EXPECT_TRUE(links->keywords.empty() && links->locals.empty());
    // The first half carries keywords and photos but no links. Once the links are copied in, it
    // holds the same three sets of rows as the full read, and keyword_tags_of works on those rows
    // without a connection.
    head->links = links->links;
    auto from_whole = lrcat::keyword_tags_of(*whole, ids);
    auto from_halves = lrcat::keyword_tags_of(*head, ids);
    ASSERT_TRUE(from_whole && from_halves);
    EXPECT_EQ(from_whole->paths, (std::vector<Path>{{"Trip"}, {"Birds", "Parus major"}}));
    // The outer order is that of the ids asked: BIG-2 has Trip (0) and Birds > Parus major (1),
    // BIG-0 has only path 1 and BIG-1 only path 0.
    EXPECT_EQ(from_whole->photo_paths, (std::vector<std::vector<std::uint32_t>>{{0, 1}, {1}, {0}}));
    EXPECT_EQ(from_halves->paths, from_whole->paths);
    EXPECT_EQ(from_halves->photo_paths, from_whole->photo_paths);
}

// A catalog whose links cannot be read fails only for photos it holds.
TEST(LrcatKeywords, UnreadableLinksFailOnlyForPhotosOfTheCatalog) {
    testing_support::LrcatFixtureOptions options;
    options.previews = false;
    options.big_photos = 2;
    // With the table gone, a read of the links must fail, which makes it visible whether a request
    // needs them at all.
    options.extra_sql = {"DROP TABLE AgLibraryKeywordImage"};
    Catalog cat(options);
    struct Case {
        std::vector<std::string> ids;
        bool fails;
    };
    // An unknown id alone has no links to look up and succeeds. Adding BIG-1, which is in the
    // catalog, turns the same request into an error.
    for (const Case& c : {Case{{"NOT-THERE"}, false}, Case{{"NOT-THERE", "BIG-1"}, true}}) {
        auto tags = lrcat::read_keyword_tags(*cat.conn, c.ids);
        // This has to be an ASSERT: the lines below use either the error or the value, and each
        // exists only in its own outcome.
        ASSERT_EQ(!tags, c.fails) << c.ids.back();
        if (c.fails) {
            EXPECT_NE(tags.error().message.find("AgLibraryKeywordImage"), std::string::npos) << tags.error().message;
        } else {
            // A vector of size 1 is one empty list, the slot that NOT-THERE keeps although it
            // matched no photo.
            EXPECT_EQ(tags->photo_paths, std::vector<std::vector<std::uint32_t>>(1));
            EXPECT_TRUE(tags->paths.empty());
        }
    }
}

TEST(LrcatKeywords, TreeWithAndWithoutSynonyms) {
    Catalog cat;
    auto tree = lrcat::read_keyword_tree(*cat.conn);
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(tree->rows.size(), 6u);
    // A keyword with no name stays in the tree as a row with an empty optional, so users of the
    // rows must not assume a name.
    EXPECT_EQ(tree->rows[0].name, std::nullopt);
    EXPECT_EQ(tree->rows[3].parent, 102); // stored as text, read through CAST
    EXPECT_EQ(tree->synonyms[103], Path{"Ardea"});
    EXPECT_EQ(tree->synonyms[101], Path{"Fauna"});

    testing_support::LrcatFixtureOptions options;
    // A catalog that lacks the synonym table still reads successfully, with no synonyms, instead
    // of failing on the missing table.
    options.extra_sql = {"DROP TABLE AgLibraryKeywordSynonym"};
    Catalog bare(options);
    auto without = lrcat::read_keyword_tree(*bare.conn);
    ASSERT_TRUE(without);
    EXPECT_TRUE(without->synonyms.empty());
}

TEST(LrcatKeywords, PreviewStores) {
    Catalog cat;
    auto index = cat.index();
    EXPECT_EQ(index.size(), 4u);
    ASSERT_TRUE(index.contains(1) && index.contains(2));
    EXPECT_EQ(index.find(2)->second.orientation, "BC");
    // A missing orientation stays distinct from a value such as "BC", so callers can tell that
    // nothing was stored.
    EXPECT_EQ(index.find(1)->second.orientation, std::nullopt);
    auto jpeg = lrcat::lrprev_largest_jpeg(cat.fx.previews, "ABCD-1111", "d1");
    ASSERT_TRUE(jpeg);
    auto dims = image_source::jpeg_frame_dims(*jpeg, 0);
    ASSERT_TRUE(dims);
    EXPECT_EQ(dims->width, 512); // the longer of the two streams
    // Both the uuid and the digest must match a stored preview. A wrong value for either gives no
    // JPEG, and the same holds for the root pixels below.
    EXPECT_FALSE(lrcat::lrprev_largest_jpeg(cat.fx.previews, "ABC", "d1"));
    EXPECT_FALSE(lrcat::lrprev_largest_jpeg(cat.fx.previews, "ABCD-1111", "other"));
    EXPECT_TRUE(lrcat::root_pixels_jpeg(cat.fx.previews, "ABCD-1111", "d1"));
    EXPECT_FALSE(lrcat::root_pixels_jpeg(cat.fx.previews, "ABCD-1111", "d2"));
    // Uuid and digest are right here but the folder is not the previews folder, so the lookup has
    // to come back empty and not fail.
    EXPECT_FALSE(lrcat::root_pixels_jpeg(cat.dir.path(), "ABCD-1111", "d1"));
}

// The index answers by image id whatever order previews.db lists its entries in, and of two
// entries of one image the one listed later.
TEST(LrcatKeywords, PreviewIndexKeepsTheLastEntryOfAnImage) {
    Catalog cat;
    {
        testing_support::FixtureDb db(cat.fx.previews / "previews.db");
        // The fixture already has an entry for image 2. The row 'NEW-2' replaces it, while the
        // later row for image 2 has a NULL uuid and does not replace 'NEW-2'. Image 7 is listed
        // twice, so 'G-7b' wins, and -4 shows that negative ids are kept in order too.
        db.exec("INSERT INTO ImageCacheEntry VALUES (7, 'G-7', 'd7', NULL), (2, 'NEW-2', 'n2', "
                "NULL), (-4, 'NEG-4', 'dn', 'AB'), (7, 'G-7b', 'd7b', 'CD'), (2, NULL, 'x', NULL)");
    }
    const auto index = cat.index();
    struct Case {
        std::int64_t id;
        const char* uuid; // nullptr: no entry
        const char* digest;
    } cases[] = {{1, "ABCD-1111", "d1"}, {2, "NEW-2", "n2"}, {3, "", "d3"},  {7, "G-7b", "d7b"},
                 {-4, "NEG-4", "dn"},    {9999, "ZZZZ-9999", "d9"},         {5, nullptr, nullptr},
                 {0, nullptr, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto found = index.find(c.id);
        // A null uuid in the case means that the lookup must miss. The early continue keeps the
        // checks below from reading through an end iterator.
        if (!c.uuid) {
            EXPECT_EQ(found, index.end());
            continue;
        }
        ASSERT_NE(found, index.end());
        EXPECT_EQ(found->second.uuid, c.uuid);
        EXPECT_EQ(found->second.digest, c.digest);
    }
    // The fixture's four images 1, 2, 3 and 9999 plus the new 7 and -4 make six. Image 3 counts
    // although its uuid is empty, which is not the same as NULL.
    EXPECT_EQ(index.size(), 6u);
    EXPECT_TRUE(std::is_sorted(index.begin(), index.end(),
                               [](const auto& a, const auto& b) { return a.first < b.first; }));
    EXPECT_TRUE(lrcat::PreviewIndex{}.find(1) == lrcat::PreviewIndex{}.end());
}

TEST(LrcatKeywords, AuditCountsEachPhotoOnce) {
    TempDir originals;
    fs::create_directories(originals.path() / "Zebra");
    // The stream is a temporary that closes at the end of this statement, so the file exists with
    // its content before the audit looks for it.
    std::ofstream(originals.path() / "Zebra" / "z.jpg") << "x";
    testing_support::LrcatFixtureOptions options;
    // Root folder 8 is moved to the temporary directory so that one photo's original can be found
    // on disk. The path must end in a slash because root, folder and file name are joined without
    // adding one.
    options.extra_sql = {"UPDATE AgLibraryRootFolder SET absolutePath = '" +
                         originals.path().string() + "/' WHERE id_local = 8"};
    Catalog cat(options);
    auto photos = lrcat::enumerate_photos(*cat.conn);
    ASSERT_TRUE(photos);
    const auto index = cat.index();
    auto audit = lrcat::audit_catalog(*cat.conn, cat.fx.previews, *photos, index);
    EXPECT_EQ(audit.photos, 8u);
    EXPECT_EQ(audit.edited, 1u);
    EXPECT_EQ(audit.unedited, 7u);
    // Each photo falls under exactly one source: 2 with a preview, 1 with an original, 1 with root
    // pixels and 4 skipped make the 8 photos. Edited and unedited split the same 8 a second way.
    EXPECT_EQ(audit.preview, 2u);         // photo 3's entry has an empty uuid
    EXPECT_EQ(audit.original_decode, 1u); // z.jpg exists
    EXPECT_EQ(audit.rootpixels, 1u);      // G-6 among the root uuids
    EXPECT_EQ(audit.skip, 4u);
    // Of the index entries only image 9999 belongs to no photo. Image 3 has an empty uuid and
    // gives no preview, but its photo exists, so it is no orphan.
    EXPECT_EQ(audit.orphan_previews, 1u);

    auto empty = lrcat::audit_catalog(*cat.conn, cat.fx.previews, {}, index);
    EXPECT_EQ(empty.photos, 0u);
    // With no photos given, all four entries of the index are orphans.
    EXPECT_EQ(empty.orphan_previews, 4u);

    // Without the root store G-6 loses its only source, so rootpixels drops from 1 to 0 and skip
    // rises from 4 to 5. The missing file must not make the audit fail.
    fs::remove(cat.fx.previews / "root-pixels.db");
    auto no_root = lrcat::audit_catalog(*cat.conn, cat.fx.previews, *photos, index);
    EXPECT_EQ(no_root.rootpixels, 0u);
    EXPECT_EQ(no_root.skip, 5u);
}

TEST(LrcatKeywords, RealCatalogAuditAddsUp) {
    const auto path = testing_support::real_lr5_catalog();
    WRENLO_REQUIRE(testing_support::missing_path(path));
    auto conn = lrcat::open_catalog(path);
    ASSERT_TRUE(conn);
    auto photos = lrcat::enumerate_photos(*conn);
    ASSERT_TRUE(photos);
    auto audit = lrcat::audit_catalog(*conn, *lrcat::lrdata_dir(path), *photos, {});
    EXPECT_EQ(audit.photos, 4u);
    // The split between the sources is left open for a real catalog; only the sums are fixed,
    // since every photo must be counted once and none may be lost.
    EXPECT_EQ(audit.preview + audit.original_decode + audit.rootpixels + audit.skip, audit.photos);
    EXPECT_EQ(audit.edited + audit.unedited, audit.photos);
    auto keywords = lrcat::read_keyword_tree(*conn);
    ASSERT_TRUE(keywords) << keywords.error().message;
}

} // namespace
