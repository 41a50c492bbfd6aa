// The user's groups, the section vote per species key, and folder and file names of paths.
#include "core/collections/gear_group_map.hpp"
#include "core/collections/path_names.hpp"
#include "core/collections/section_vote.hpp"

#include <gtest/gtest.h>

namespace {

using collections::GearGroupMap;

TEST(GearGroupMap, GroupOfDetections) {
    // The same three maps are written once under the names cls, fam and raw, and once by position
    // in an array. The loop below expects equal answers from both.
    const auto object = GearGroupMap::from_json(
        R"({"cls":{"aves":"Birds","Mammalia":"Beasts"},"fam":{"corvidae":"Crows"},)"
        R"("raw":{"Crows":"Corvids"}})");
    const auto array = GearGroupMap::from_json(
        R"([{"aves":"Birds","Mammalia":"Beasts"},{"corvidae":"Crows"},{"Crows":"Corvids"}])");
    struct Case {
        const char* cls;
        const char* fam;
        const char* raw;
        const char* group;
    };
    // For " Aves " with Corvidae, the family entry wins over the class and gives "Crows", which
    // the raw map then turns into "Corvids". The class is trimmed and put in lower case before the
    // lookup, and without an entry that lower-case text is itself the group. With an empty class
    // the family is not consulted, and the raw group comes back with its spaces.
    static const Case cases[] = {
        {" Aves ", "Corvidae", "", "Corvids"},
        {"Aves", "Paridae", "", "Birds"},
        {"Mammalia", "Canidae", "", "mammalia"}, // a capitalised key never matches
        {"", "", "bird", "bird"},
        {"", "Corvidae", " Bird ", " Bird "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(object.group_of(c.cls, c.fam, c.raw), c.group) << c.cls << "/" << c.fam;
        EXPECT_EQ(array.group_of(c.cls, c.fam, c.raw), c.group) << c.cls << "/" << c.fam;
    }
    // "other" takes a class that has no entry, while a detection without a class still goes
    // through the raw map.
    const auto with_other = GearGroupMap::from_json(R"({"other":"Others","raw":{"bird":"B"}})");
    EXPECT_EQ(with_other.group_of("Mammalia", "", ""), "Others");
    EXPECT_EQ(with_other.group_of("", "", "bird"), "B");
    // Unreadable JSON gives an empty map instead of an error.
    const auto broken = GearGroupMap::from_json("{not json");
    EXPECT_TRUE(broken.cls.empty() && broken.fam.empty() && broken.raw.empty() && !broken.other);
}

TEST(SectionVote, MajorityAndTies) {
    collections::SectionVote vote;
    // Two votes each: "Birds" is expected although "Crows" was added first.
    vote.add_n("tie", "Crows", 2);
    vote.add_n("tie", "Birds", 2);
    vote.add_n("crows", "Birds", 2);
    vote.add_n("crows", "Crows", 3);
    // A count of 0 still gives the key a section, whereas an empty key is dropped even with nine
    // votes.
    vote.add_n("zero", "Birds", 0);
    vote.add_n("", "Birds", 9);
    vote.add("one", "Mammals");
    // The vote is moved into finish, so it must not be used afterwards.
    const auto sections = std::move(vote).finish();
    EXPECT_EQ(sections,
              (collections::SectionMap{
                  {"crows", "Crows"}, {"one", "Mammals"}, {"tie", "Birds"}, {"zero", "Birds"}}));
    EXPECT_TRUE(collections::SectionVote{}.finish().empty());

    const auto groups = GearGroupMap::from_json(R"({"cls":{"aves":"Birds"}})");
    // A voted section wins over the map: "crows" stays "Crows" although Aves maps to "Birds". The
    // map answers only for a key without a vote or for no key at all.
    EXPECT_EQ(collections::section_of(sections, "crows", groups, "Aves", "", ""), "Crows");
    EXPECT_EQ(collections::section_of(sections, "absent", groups, "Aves", "", ""), "Birds");
    EXPECT_EQ(collections::section_of(sections, std::nullopt, groups, "Aves", "", ""), "Birds");
}

TEST(PathNames, FolderAndFileName) {
    using Opt = std::optional<std::string>;
    struct Case {
        std::optional<std::string_view> path;
        Opt dir;
        Opt base;
    };
    // The path is trimmed and split at its last separator of either kind. The root keeps its
    // slash, a path without a separator has no folder, and a trailing separator gives an empty
    // file name, not nullopt. A blank path is treated like an absent one.
    static const Case cases[] = {
        {"C:\\Photos\\2024\\a.jpg", "C:\\Photos\\2024", "a.jpg"},
        {"/a.jpg", "/", "a.jpg"},
        {"a.jpg", std::nullopt, "a.jpg"},
        {"photos/", "photos", ""},
        {"dir\\sub/b.jpg", "dir\\sub", "b.jpg"},
        {"  /x/y.jpg  ", "/x", "y.jpg"},
        {"   ", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(collections::dirname_of(c.path), c.dir) << c.path.value_or("-");
        EXPECT_EQ(collections::basename_of(c.path), c.base) << c.path.value_or("-");
    }
}

} // namespace
