// Keyword rewrite rules, the rewrite wire, and a rewrite of a real sidecar read back by two
// independent metadata readers.
#include "core/keyword_rewrite/rewrite.hpp"

#include "core/tests/support/requirements.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/xmp/lineage.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace keyword_rewrite_test {

using keyword_rewrite::Segments;
using keyword_rewrite::WrenloShapes;
using Texts = std::vector<std::string>;

// The current root comes first and the former ones follow in their order. A blank current root
// gives way to the built-in name, so there is a root to sweep even without settings.
TEST(KeywordRewrite, RootsToSweep) {
    EXPECT_EQ(keyword_rewrite::roots_to_sweep("  ", {}), Texts{"Wrenlo Tree Of Life"});
    // The entry " My Root " is trimmed and then dropped as a repeat of the current root. The
    // ideographic space U+3000 counts as blank, so trimming has to know Unicode spaces and not
    // just the ASCII one.
    EXPECT_EQ(keyword_rewrite::roots_to_sweep("My Root", {"Wrenlo Tree Of Life", " My Root ", "Old", "\u3000"}),
              (Texts{"My Root", "Wrenlo Tree Of Life", "Old"}));
}

// The same leaf is tried under a chain and under a group, so a difference between the two halves
// of the table comes from the kind of shape alone.
TEST(KeywordRewrite, ApplicationPaths) {
    const WrenloShapes chains{{{"Birds", "Paridae"}}, {}, {"Great Tit"}};
    const WrenloShapes groups{{}, {{"Birds"}}, {"Great Tit"}};
    const Texts roots{"R"};
    struct Case {
        const WrenloShapes* shapes;
        std::string_view path;
        bool expected;
    };
    // Without a root a path needs the whole chain, with or without a leaf: "Birds|Paridae" matches
    // and "Birds" does not. Behind a root a beginning is enough, so "R|Birds" matches, while the
    // bare root does not. An unknown leaf spoils the match and a repeated one does not. Case and
    // blanks count, which is why "birds|..." and " R|Birds" stay the user's.
    const Case cases[] = {
        {&chains, "Birds|Paridae|Great Tit", true},
        {&chains, "Birds|Paridae", true},
        {&chains, "Birds", false},
        {&chains, "R|Birds", true},
        {&chains, "R", false},
        {&chains, "Birds|Paridae|Blue Tit", false},
        {&chains, "Birds|Paridae|Great Tit|Great Tit", true},
        {&chains, "birds|Paridae|Great Tit", false},
        {&chains, " R|Birds", false},
        {&groups, "Birds|Great Tit", true},
        {&groups, "Birds", false},
        {&groups, "R|Birds", true},
        {&groups, "Birds|Blue Tit", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyword_rewrite::is_wrenlo_path(keyword_rewrite::split_path(c.path), roots, *c.shapes), c.expected)
            << c.path;

    // Without leaves only beginnings of a shape count.
    EXPECT_FALSE(keyword_rewrite::matches_rest({"Birds", "Paridae", "Great Tit"}, {"Birds", "Paridae"}, true, true, {}));
    // Here "Birds" is a beginning of the chain Birds, Paridae, and that is accepted even with an
    // empty leaf list.
    EXPECT_TRUE(keyword_rewrite::matches_rest({"Birds"}, {"Birds", "Paridae"}, false, true, {}));
    // An empty rest matches nothing. This is the rule behind the bare root "R" being refused in
    // the table above.
    EXPECT_FALSE(keyword_rewrite::matches_rest({}, {"Birds"}, true, true, {"x"}));
    // An empty shape matches nothing, even when the rest equals a leaf. Otherwise one empty chain
    // in the shapes would claim a user's plain keyword "Birds".
    EXPECT_FALSE(keyword_rewrite::matches_rest({"Birds"}, {}, true, true, {"Birds"}));
}

// A rewrite drops the application's paths, keeps the rest in order without repeats and appends the
// new paths that are not there yet. The expected lists therefore check order as well as content.
TEST(KeywordRewrite, RewritePaths) {
    const WrenloShapes shapes{{{"Birds", "Paridae"}}, {}, {"Great Tit", "Blue Tit"}};
    const Texts roots{"R"};
    const std::vector<Segments> blue{{"R", "Birds", "Paridae", "Blue Tit"}};
    // The old leaf path and the bare beginning "R|Birds" both match the shapes and go. "Holiday"
    // stays, and the new path lands behind it.
    EXPECT_EQ(keyword_rewrite::rewrite_paths({"R|Birds|Paridae|Great Tit", "Holiday", "R|Birds"}, blue, roots, shapes),
              (Texts{"Holiday", "R|Birds|Paridae|Blue Tit"}));
    // A user keyword that is an ancestor of a new path goes too.
    EXPECT_EQ(keyword_rewrite::rewrite_paths({"Paridae", "Holiday"}, {{"Paridae", "Blue Tit"}}, roots, shapes),
              (Texts{"Holiday", "Paridae|Blue Tit"}));
    // No new lineages: the application's paths go, the others stay once each.
    EXPECT_EQ(keyword_rewrite::rewrite_paths({"Birds|Paridae|Great Tit", "Holiday", "Holiday", "Trip"}, {}, roots, shapes),
              (Texts{"Holiday", "Trip"}));
    // A new path already present keeps its place; an empty lineage adds nothing.
    EXPECT_EQ(keyword_rewrite::rewrite_paths({"R|Birds|Paridae|Blue Tit", "Holiday"}, {{}, blue[0]}, roots, shapes),
              (Texts{"R|Birds|Paridae|Blue Tit", "Holiday"}));
}

TEST(KeywordRewrite, WireRoundTrip) {
    // The awkward values are deliberate: an empty chain, and a leaf that contains the separator
    // "|". The wire joins segments with that separator, so both show what the joining does to
    // them.
    WrenloShapes shapes{{{"Birds", "Paridae"}, {}}, {{"Birds"}}, {"Great Tit", "A|B"}};
    // The second lineage is empty and leaves no keyword on the wire, whereas the empty chain in
    // the shapes is sent as an empty text.
    auto wire = keyword_rewrite::RewriteWire::make({{"R", "Birds", "Great|Tit"}, {}}, {"R"}, shapes);
    wire.mark = {7, -1};
    // The ordered JSON type keeps the keys in the order they were added. The plain type sorts
    // them, and the exact text expected below would not hold.
    nlohmann::ordered_json json = wire;
    EXPECT_EQ(json.dump(), R"({"keywords":["R|Birds|Great|Tit"],"roots":["R"],"chains":["Birds|Paridae",""],)"
                           R"("groups":["Birds"],"leaves":["Great Tit","A|B"],"mark":[7,-1]})");
    auto back = keyword_rewrite::rewrite_wire_from_json(nlohmann::json::parse(json.dump()));
    ASSERT_TRUE(back) << back.error().message;
    // The wires compare equal because they hold the joined texts. The split forms checked next are
    // not the ones that went in.
    EXPECT_EQ(*back, wire);
    // The empty chain comes back as one empty segment, since splitting an empty text gives a
    // single piece.
    EXPECT_EQ(back->shapes().chains, (std::vector<Segments>{{"Birds", "Paridae"}, {""}}));
    // "Great|Tit" went in as one segment and comes back as two. A segment containing the separator
    // does not survive the trip.
    EXPECT_EQ(back->new_lineages(), (std::vector<Segments>{{"R", "Birds", "Great", "Tit"}}));

    // A wire without a mark is still accepted and reads as an empty mark, unlike one without its
    // leaves.
    auto no_mark = nlohmann::json::parse(R"({"keywords":[],"roots":[],"chains":[],"groups":[],"leaves":[]})");
    auto read = keyword_rewrite::rewrite_wire_from_json(no_mark);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->mark.empty());
    no_mark.erase("leaves");
    auto refused = keyword_rewrite::rewrite_wire_from_json(no_mark);
    ASSERT_FALSE(refused);
    // The message has to name the missing key, so that a refused wire can be diagnosed from the
    // error alone.
    EXPECT_NE(refused.error().message.find("leaves"), std::string::npos) << refused.error().message;
    // A document that is not an object gives an error result too, not an exception.
    EXPECT_FALSE(keyword_rewrite::rewrite_wire_from_json(nlohmann::json::array()));
}

// Binary mode keeps the line endings as they are in the file. A file that cannot be opened gives
// an empty text and no error.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The stream is a temporary, so it is flushed and closed at the end of the statement. The external
// readers started afterwards see the complete file.
void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

/// exiftool's tags of a file, without the ones that describe the file itself.
nlohmann::json exiftool_tags(const std::filesystem::path& path) {
    // The -j option prints a JSON array with one object for each file, and -struct keeps nested
    // XMP structures together instead of flattening them.
    auto run = testing_support::run_command("exiftool -j -struct '" + path.string() + "'");
    EXPECT_EQ(run.exit_code, 0);
    // With exceptions turned off, unreadable output gives a discarded value. That value is not an
    // array, so it takes the null return on the next line.
    auto parsed = nlohmann::json::parse(run.out, nullptr, false);
    if (!parsed.is_array() || parsed.empty()) return nullptr;
    nlohmann::json tags = parsed[0];
    // These tags differ between two files whatever their XMP says, for instance by name or date,
    // and would spoil the comparison of before and after.
    for (const char* key : {"SourceFile", "FileName", "Directory", "FileSize", "FileModifyDate", "FileAccessDate",
                            "FileInodeChangeDate", "FilePermissions", "ExifToolVersion"})
        tags.erase(key);
    return tags;
}

/// exiv2's XMP properties of a file: key -> "type count value".
std::map<std::string, std::string> exiv2_tags(const std::filesystem::path& path) {
    auto run = testing_support::run_command("exiv2 -px '" + path.string() + "' 2>/dev/null");
    std::map<std::string, std::string> tags;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        // The columns are padded with blanks. The key ends at the first blank and the value starts
        // after the padding, so a change in column width does not look like a change of value.
        auto space = line.find(' ');
        if (space == std::string::npos) continue;
        tags[line.substr(0, space)] = line.substr(line.find_first_not_of(' ', space));
    }
    return tags;
}

TEST(KeywordRewriteSidecar, ReadersSeeOnlyTheKeywordPathChange) {
    WRENLO_REQUIRE(testing_support::missing_tool("exiftool"));
    WRENLO_REQUIRE(testing_support::missing_tool("exiv2"));
    const auto source = testing_support::testdata_dir() / "photos/sidecar/IMG_5910.xmp";
    WRENLO_REQUIRE(testing_support::missing_path(source));

    testing_support::TempDir dir;
    const std::string root = "Wrenlo Tree Of Life";
    // The two lineages differ in the last segment alone, so a difference in another tag must come
    // from the rewrite itself.
    const xmp::Lineage old_path{root, "Aves", "Passeriformes", "Paridae", "Parus", "Parus major", "Great Tit"};
    const xmp::Lineage new_path{root, "Aves", "Passeriformes", "Paridae", "Parus", "Parus major",
                                "Mésange charbonnière"};
    const std::string old_packet = xmp::edit_lineage_in_packet(read_text(source), false, old_path, root);
    // The sidecar brings three hierarchical keywords of its own and the old lineage makes four.
    // Without this check the later comparison could pass on a packet that lacked the old path.
    ASSERT_EQ(xmp::hierarchical_paths_in_packet(old_packet).size(), 4u);

    WrenloShapes shapes;
    // The chain leaves out the root and the common name, because roots and leaves are matched
    // separately. Root, chain and "Great Tit" together recognise the old path.
    WrenloShapes::push_unique(shapes.chains, {"Aves", "Passeriformes", "Paridae", "Parus", "Parus major"});
    WrenloShapes::push_unique(shapes.leaves, "Great Tit");
    WrenloShapes::push_unique(shapes.leaves, "Mésange charbonnière");
    const std::string new_packet = xmp::rewrite_lineages_in_packet(
        old_packet, {new_path}, root, keyword_rewrite::rewrite_fn(keyword_rewrite::roots_to_sweep(root, {}), shapes));

    const auto before = dir.path() / "before.xmp";
    const auto after = dir.path() / "after.xmp";
    write_text(before, old_packet);
    write_text(after, new_packet);

    auto old_tags = exiftool_tags(before);
    auto new_tags = exiftool_tags(after);
    // A failed read gives null, and indexing a null JSON value with a key would quietly turn it
    // into an object. The check has to come before the first lookup.
    ASSERT_TRUE(new_tags.is_object());
    // The user's three keywords keep their order and the new path comes last, as in the rule tests
    // above.
    EXPECT_EQ(new_tags["HierarchicalSubject"],
              nlohmann::json({"Alvin the Squirrel", "Berkley", "USA", xmp::leaf_path(new_path)}));
    auto subject = new_tags["Subject"];
    for (const char* keyword : {"Alvin the Squirrel", "Berkley", "USA"})
        EXPECT_NE(std::find(subject.begin(), subject.end(), keyword), subject.end()) << keyword;
    // Every other tag reads as before (the flat keywords follow the new leaf).
    for (auto* tags : {&old_tags, &new_tags})
        for (const char* key : {"HierarchicalSubject", "Subject", "LineageLeaves"}) tags->erase(key);
    EXPECT_EQ(new_tags, old_tags);

    auto old_exiv2 = exiv2_tags(before);
    auto new_exiv2 = exiv2_tags(after);
    // Indexing the map would insert an empty value for a missing key, so its presence is settled
    // first.
    ASSERT_TRUE(new_exiv2.contains("Xmp.lr.hierarchicalSubject"));
    EXPECT_NE(new_exiv2["Xmp.lr.hierarchicalSubject"].find(xmp::leaf_path(new_path)), std::string::npos);
    EXPECT_EQ(new_exiv2["Xmp.lr.hierarchicalSubject"].find("Great Tit"), std::string::npos);
    for (auto* tags : {&old_exiv2, &new_exiv2})
        std::erase_if(*tags, [](const auto& entry) {
            return entry.first == "Xmp.lr.hierarchicalSubject" || entry.first == "Xmp.dc.subject" ||
                   entry.first.find("LineageLeaves") != std::string::npos;
        });
    EXPECT_EQ(new_exiv2, old_exiv2);
    // Two failed runs would give two empty maps, which are equal. The minimum size rules out such
    // an empty success.
    EXPECT_GT(new_exiv2.size(), 20u);
}

} // namespace keyword_rewrite_test
