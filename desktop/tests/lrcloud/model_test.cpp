// The readers of the cloud API's JSON: assets, albums, the account, dates, the guard prefix,
// the rendition ladder and the develop signature.
#include "desktop/lrcloud/model.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lrcloud_model_test {

using namespace server;
using json = nlohmann::json;

// The extra keys are merged last at the top level of the item, so they can add to the three
// defaults or replace one of them. That is how a test places "links" beside the payload rather
// than inside it.
std::optional<CloudAsset> asset_with(json payload, json extra = json::object()) {
    json item = {{"id", "a1"}, {"subtype", "image"}, {"payload", std::move(payload)}};
    item.update(extra);
    return parse_asset(item);
}

TEST(LrCloudModel, AssetIdsAndSubtypes) {
    // An asset needs a usable id: a missing one and one made of spaces both give no asset, while
    // the number 42 is taken as the text "42".
    EXPECT_FALSE(parse_asset(json{{"subtype", "image"}}));
    EXPECT_FALSE(parse_asset(json{{"id", "  "}}));
    EXPECT_EQ(parse_asset(json{{"id", 42}})->id, "42");
    struct Case {
        json subtype;
        bool deleted, image;
    };
    // A subtype is read in two parts: "deleted_image" is deleted and still an image,
    // "deleted_video" is deleted only. The bare word "deleted" sets neither flag, and a subtype
    // that is no string, here 7, does not reject the asset.
    const Case cases[] = {{"deleted_image", true, true}, {"deleted_video", true, false},
                          {"video", false, false},       {"deleted", false, false},
                          {"image", false, true},        {7, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subtype.dump());
        const auto a = parse_asset(json{{"id", "x"}, {"subtype", c.subtype}});
        ASSERT_TRUE(a);
        EXPECT_EQ(a->deleted, c.deleted);
        EXPECT_EQ(a->is_image, c.image);
    }
}

TEST(LrCloudModel, AssetFields) {
    // Numbers are accepted as JSON numbers or as text, so "6000" and "48.85" are read. A value
    // that cannot be right is left empty without losing the rest of the asset: file size -1 and
    // width 0 vanish, while longitude -180 lies on the limit and stays.
    auto a = asset_with({{"importSource", {{"fileSize", -1}, {"originalWidth", 0}, {"originalHeight", "6000"}, {"fileName", "x.NEF"}}},
                         {"location", {{"latitude", "48.85"}, {"longitude", -180}, {"city", " Paris "}}},
                         {"xmp", {{"tiff", {{"Make", "Nikon"}, {"Model", "Z9"}}}, {"aux", {{"Lens", "400mm"}}}}},
                         {"ratings", {{"a", {{"rating", 2}}}, {"b", {{"rating", 4}}}}},
                         {"captureDate", "2023-06-01T14:05:09.123+02:00"}});
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->file_size);
    EXPECT_FALSE(a->width);
    EXPECT_EQ(a->height, 6000u);
    EXPECT_EQ(a->file_name, "x.NEF");
    EXPECT_DOUBLE_EQ(*a->latitude, 48.85);
    EXPECT_DOUBLE_EQ(*a->longitude, -180);
    EXPECT_EQ(a->city, "Paris");
    EXPECT_EQ(a->camera_make, "Nikon");
    EXPECT_EQ(a->camera_model, "Z9");
    EXPECT_EQ(a->lens, "400mm");
    EXPECT_EQ(a->rating, 4);
    // The fraction and the zone are cut off without conversion: 14:05:09.123+02:00 stays 14:05:09,
    // the clock time written in the source, and does not become 12:05:09.
    EXPECT_EQ(a->capture_date, "2023-06-01T14:05:09");

    // The fractional width is truncated, 5000.7 to 5000. Latitude 91 is out of range and dropped,
    // an array where the ratings object belongs is ignored, and without a develop block there is
    // no signature.
    auto b = asset_with({{"importSource", {{"originalWidth", 5000.7}, {"fileSize", 12}}},
                         {"location", {{"latitude", 91}}},
                         {"ratings", json::array({1})}});
    EXPECT_EQ(b->width, 5000u);
    EXPECT_EQ(b->file_size, 12u);
    EXPECT_FALSE(b->latitude);
    EXPECT_FALSE(b->rating);
    EXPECT_FALSE(b->develop_sig);
}

TEST(LrCloudModel, AnnouncedRenditions) {
    // The kind is the last part of the link name, and parts outside the ladder ("fullsize", an
    // empty one) are skipped. A JSON object iterates its keys in sorted order, which puts "2048"
    // before "thumbnail2x", so the expected list shows the reader arranging the kinds by size.
    const auto a = asset_with(json::object(), {{"links",
                                                {{"/rels/rendition_type/2048", json::object()},
                                                 {"/rels/rendition_type/thumbnail2x", json::object()},
                                                 {"/rels/rendition_type/fullsize", json::object()},
                                                 {"/rels/rendition_type/", json::object()}}}});
    EXPECT_EQ(a->renditions,
              (std::vector<RenditionKind>{RenditionKind::Thumbnail2x, RenditionKind::Px2048}));
}

TEST(LrCloudModel, Albums) {
    // Project subtypes and a missing subtype are refused by this reader, so such rows never become
    // albums here.
    EXPECT_FALSE(parse_album(json{{"id", "1"}, {"subtype", "project"}}));
    EXPECT_FALSE(parse_album(json{{"id", "1"}, {"subtype", "project_set"}}));
    EXPECT_FALSE(parse_album(json{{"id", "1"}}));
    const auto album = parse_album(json{{"id", "1"}, {"subtype", "collection"}, {"updated", "2023-06-01 14:05"}});
    ASSERT_TRUE(album);
    // A missing name gives an empty string and not a refusal, so callers must cope with nameless
    // albums.
    EXPECT_EQ(album->name, "");
    EXPECT_FALSE(album->is_set);
    EXPECT_EQ(album->updated, "2023-06-01T14:05:00");
}

TEST(LrCloudModel, AccountEntitlement) {
    EXPECT_FALSE(parse_account(json{{"email", "x"}}));
    // The status decides: "Subscriber" with a capital does not entitle, "trial" does.
    EXPECT_FALSE(parse_account(json{{"id", "u"}, {"entitlement", {{"status", "Subscriber"}}}})->entitled);
    EXPECT_TRUE(parse_account(json{{"id", "u"}, {"entitlement", {{"status", "trial"}}}})->entitled);
    // Blank text becomes an absent value, so callers test for presence and need no second check
    // for empty strings.
    const auto bare = parse_account(json{{"id", "u"}, {"full_name", " "}, {"entitlement", {{"status", ""}}}});
    EXPECT_FALSE(bare->full_name);
    EXPECT_FALSE(bare->entitlement_status);
}

TEST(LrCloudModel, NormalizeDate) {
    // The check covers the shape, not the calendar: month 13 and day 45 pass, though year 0000 is
    // refused. Missing parts are filled with zeros only at whole steps: a bare date becomes
    // midnight and a missing second becomes 00, but "T14" without minutes gives nothing. Text
    // after a complete date is ignored, and single-digit months are refused.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"2023-06-01T14:05:09.123+02:00", "2023-06-01T14:05:09"},
        {"2023-06-01 14:05", "2023-06-01T14:05:00"},
        {"2023-06-01", "2023-06-01T00:00:00"},
        {"2023-06-01T14", std::nullopt},
        {"0000-01-01", std::nullopt},
        {"2023-13-45", "2023-13-45T00:00:00"},
        {" 2023-06-01x", "2023-06-01T00:00:00"},
        {"2023-6-01", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(normalize_date(text), expected) << text;
}

TEST(LrCloudModel, Readers) {
    // One leading sign is allowed and needs digits after it, so "-" and "+-5" give nothing.
    // Booleans are refused by both readers, and a null pointer stands for an absent key.
    const json values = {{"s", " x "}, {"n", 2.5}, {"i", 42}, {"plus", "+7"}, {"neg", "-3"},
                         {"lone", "-"}, {"both", "+-5"}, {"big", 1e30}, {"b", true}};
    EXPECT_EQ(read_text(&values["s"]), "x");
    EXPECT_EQ(read_text(&values["n"]), "2.5");
    EXPECT_FALSE(read_text(&values["b"]));
    EXPECT_EQ(read_int(&values["i"]), 42);
    EXPECT_EQ(read_int(&values["plus"]), 7);
    EXPECT_EQ(read_int(&values["neg"]), -3);
    EXPECT_FALSE(read_int(&values["lone"]));
    EXPECT_FALSE(read_int(&values["both"]));
    // 1e30 does not fit in 64 bits, so the result is clamped to the largest value; a plain cast of
    // such a double would be undefined behaviour.
    EXPECT_EQ(read_int(&values["big"]), INT64_MAX);
    EXPECT_FALSE(read_int(&values["b"]));
    EXPECT_FALSE(read_int(nullptr));
}

TEST(LrCloudModel, StripJsonPrefix) {
    // The guard goes together with the line break after it, and spaces inside it do not matter. It
    // must stand at the very start and be complete with both braces; otherwise the text comes back
    // unchanged, leading spaces included.
    EXPECT_EQ(strip_json_prefix("while (1) {}\n{\"a\":1}"), "{\"a\":1}");
    EXPECT_EQ(strip_json_prefix("while(1);{\"a\":1}"), "while(1);{\"a\":1}");
    EXPECT_EQ(strip_json_prefix("  while(1){}{}"), "  while(1){}{}");
    EXPECT_EQ(strip_json_prefix("while ( 1 ) { }"), "");
    EXPECT_EQ(strip_json_prefix("while(1){"), "while(1){");
}

TEST(LrCloudModel, CanonicalJsonAndHash) {
    // Keys are sorted at each level and blanks removed, while the array keeps its order because
    // there the order is part of the value.
    const auto a = json::parse(R"({"b":1,"a":[true,null],"c":{"z":"\"q","y":1.5}})");
    std::string text;
    canonical_json(a, text);
    EXPECT_EQ(text, R"({"a":[true,null],"b":1,"c":{"y":1.5,"z":"\"q"}})");
    const auto spaced = json::parse("{ \"c\" : {\"y\":1.5, \"z\":\"\\\"q\"}, \"a\" : [ true , null ], \"b\" : 1 }");
    EXPECT_EQ(canonical_hash(a), canonical_hash(spaced));
    EXPECT_EQ(canonical_hash(a).size(), 64u);
    const auto with_develop = parse_asset(json{{"id", "x"}, {"payload", {{"develop", a}}}});
    // The develop signature is the hash of the canonical text, so the same settings sent with
    // other key order or spacing do not look like an edit.
    EXPECT_EQ(with_develop->develop_sig, canonical_hash(spaced));
}

TEST(LrCloudModel, Ladder) {
    using K = RenditionKind;
    // The ladder holds the sizes that reach the requested edge, smallest first. For 700 the 640
    // step is too small, so it starts at 1280. For 4000 nothing is large enough, and the largest
    // step remains so that there is still something to ask for.
    EXPECT_EQ(ladder(700), (std::vector<K>{K::Px1280, K::Px2048}));
    EXPECT_EQ(ladder(320), (std::vector<K>{K::Thumbnail2x, K::Px640, K::Px1280, K::Px2048}));
    EXPECT_EQ(ladder(0).size(), 4u);
    EXPECT_EQ(ladder(4000), (std::vector<K>{K::Px2048}));
    EXPECT_EQ(from_path("640"), K::Px640);
    EXPECT_FALSE(from_path("fullsize"));
}

} // namespace lrcloud_model_test
