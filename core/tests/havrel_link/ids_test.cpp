// Photo ids, provider references, catalog names, path forms and reveal links of the Havrel link.
#include "core/havrel_link/ids.hpp"
#include "core/havrel_link/reveal_url.hpp"

#include <gtest/gtest.h>

namespace havrel_ids_test {

// The id is "hv:" plus the UUID, trimmed and lower-cased, but only if the text has the full
// 8-4-4-4-12 shape.
TEST(HavrelIds, PhotoIdOfAUuid) {
    struct Case {
        const char* uuid;
        std::optional<std::string> id;
    };
    // The refused rows differ from a good UUID by one fault each: no hyphens, the first hyphen one
    // place late (the length is still 36), a last digit "g" that is not hex, and no text.
    static const Case cases[] = {
        {"  0A1B2C3D-4E5F-6789-ABCD-EF0123456789 \t",
         "hv:0a1b2c3d-4e5f-6789-abcd-ef0123456789"},
        {"0a1b2c3d-4e5f-6789-abcd-ef0123456789", "hv:0a1b2c3d-4e5f-6789-abcd-ef0123456789"},
        {"0a1b2c3d4e5f6789abcdef0123456789", std::nullopt},
        {"0a1b2c3d4-e5f-6789-abcd-ef0123456789", std::nullopt},
        {"0a1b2c3d-4e5f-6789-abcd-ef012345678g", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(havrel_link::hv_lr_id(c.uuid), c.id) << c.uuid;
}

TEST(HavrelIds, ProviderRefCatalogNameAndPathForm) {
    // Unlike the photo id, a provider reference is not checked for shape: an empty one still gives
    // the bare prefix, and "AbC-1" is only trimmed and lower-cased.
    EXPECT_EQ(havrel_link::havrel_provider_ref(""), "havrel:");
    EXPECT_EQ(havrel_link::havrel_provider_ref(" AbC-1 "), "havrel:abc-1");

    struct NameCase {
        const char* path;
        const char* name;
    };
    // Either kind of slash ends the folder part, and just the last extension goes, so "Archive.v2"
    // keeps its dot. The byte FF is not valid UTF-8 and comes back as U+FFFD.
    static const NameCase names[] = {
        {"/cats/Main.lrcat", "Main"},       {"C:\\Cats\\Trip 2024.lrcat", "Trip 2024"},
        {"/cats/Archive.v2.lrcat", "Archive.v2"}, {"/cats/plain", "plain"},
        {"/cats/", ""},                      {"", ""},
        {"/cats/\xff.lrcat", "\xEF\xBF\xBD"},
    };
    for (const NameCase& c : names)
        EXPECT_EQ(havrel_link::lightroom_catalog_name(c.path), c.name) << c.path;

    EXPECT_EQ(havrel_link::norm("C:\\Photos\\"), havrel_link::norm("c:\\photos"));
    EXPECT_EQ(havrel_link::norm("c:\\photos"), "c:\\photos");
    // Trailing separators are all stripped, so a path made of nothing else becomes empty.
    EXPECT_EQ(havrel_link::norm("//"), "");
    EXPECT_EQ(havrel_link::norm("  /Élan/Ärger/ "), "/élan/ärger");
}

TEST(HavrelRevealUrl, FormsAndEncoding) {
    using havrel_link::havrel_reveal_url;
    // "/cats/a.lrcat" is 13 bytes: its Base64 ends in one "=".
    EXPECT_EQ(havrel_reveal_url("lightroom", "/cats/a.lrcat", "ID-1", "ref", true),
              "havrel://reveal?caller=L2NhdHMvYS5scmNhdA%3D%3D&uuid=ID-1");
    // 11 bytes leave two over after groups of three, hence a single "=", written %3D.
    EXPECT_EQ(havrel_reveal_url("lightroom", "/c/ab.lrcat", "x", std::nullopt, true),
              "havrel://reveal?caller=L2MvYWIubHJjYXQ%3D&uuid=x");
    // "+" and "/" of the Base64 alphabet are encoded too.
    EXPECT_EQ(havrel_reveal_url("lightroom", "\xfb\xff", "x", std::nullopt, true),
              "havrel://reveal?caller=%2B%2F8%3D&uuid=x");
    EXPECT_EQ(havrel_reveal_url("lightroom", "/c/a.lrcat", "x", "r 1", false),
              "havrel://revealRepresentation?uuid=r%201");
    EXPECT_EQ(havrel_reveal_url("folder", "/photos", "x", "é~", true),
              "havrel://revealRepresentation?uuid=%C3%A9~");
    // With neither a catalog path nor a reference there is nothing to link to; an empty reference
    // counts as none, and the source kind is matched with its case.
    EXPECT_EQ(havrel_reveal_url("lightroom", "", "x", std::nullopt, true), std::nullopt);
    EXPECT_EQ(havrel_reveal_url("folder", "/p", "x", "", true), std::nullopt);
    EXPECT_EQ(havrel_reveal_url("Lightroom", "/c/a.lrcat", "x", std::nullopt, true),
              std::nullopt);
}

} // namespace havrel_ids_test
