// The local mirror of the cloud library: a full first listing, incremental ones from the cursor,
// deletions, interrupted listings, and the cursor's UTC form.
#include "desktop/tests/lrcloud/cloud_link_fixture.hpp"

#include <gtest/gtest.h>

namespace lrcloud_listing_test {

using namespace lrcloud_tests;
using json = nlohmann::json;

const std::string FULL = "/v2/catalogs/c/assets?limit=500&exclude=incomplete&subtype=image";
const std::string SINCE = "/v2/catalogs/c/assets?limit=500&exclude=incomplete&updated_since=";

std::string page(const json& items) {
    return json{{"resources", items}}.dump();
}

server::ApiResult<void> sync(CloudLink& link, std::vector<std::uint64_t>* listed = nullptr) {
    return server::sync_listing(
        link.state(), link.cloud.client(), "c", never(),
        [&](std::uint64_t n, const std::vector<server::CloudAsset>&) {
            if (listed) listed->push_back(n);
        });
}

json cursor(CloudLink& link) {
    return link.sql("SELECT updated_since, complete FROM lrcloud_cursor WHERE catalog_id = 'c'");
}

TEST(LrCloudListing, FullThenIncrementalWithDeletions) {
    CloudLink link;
    const std::string since = SINCE + "2024-05-01T10%3A00%3A00Z";
    link.cloud.server.set_routes(
        {{FULL, answer(200, json{{"resources",
                                  {{{"id", "p1"}, {"subtype", "image"}, {"updated", "2024-05-01T12:00:00+02:00"},
                                    {"payload", {{"importSource", {{"fileName", "a.jpg"}}}}}},
                                   {{"id", "p2"}, {"subtype", "image"}, {"updated", "2024-04-01T00:00:00Z"}}}},
                                 {"links", {{"next", {{"href", "/v2/page2"}}}}}}
                                .dump())},
         {"/v2/page2", answer(200, page({{{"id", "p3"}, {"subtype", "video"}}}))},
         {since, answer(200, page({{{"id", "p2"}, {"subtype", "deleted_image"},
                                    {"updated", "2024-06-01T00:00:00Z"}}}))}});
    std::vector<std::uint64_t> listed;
    ASSERT_TRUE(sync(link, &listed));
    EXPECT_EQ(listed, (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ(cursor(link), json::parse(R"([["2024-05-01T10:00:00Z", true]])"));
    EXPECT_EQ(link.sql("SELECT asset_id, deleted, file_name, updated FROM lrcloud_assets ORDER BY asset_id"),
              json::parse(R"([["p1", false, "a.jpg", "2024-05-01T12:00:00"],
                              ["p2", false, null, "2024-04-01T00:00:00"],
                              ["p3", true, null, null]])"));

    ASSERT_TRUE(sync(link));
    EXPECT_EQ(link.cloud.requests_to(FULL).size(), 1u);
    EXPECT_EQ(link.cloud.requests_to(since).size(), 1u);
    EXPECT_EQ(cursor(link), json::parse(R"([["2024-06-01T00:00:00Z", true]])"));
    EXPECT_EQ(link.sql("SELECT asset_id FROM lrcloud_assets WHERE catalog_id = 'c' AND NOT "
                       "COALESCE(deleted, FALSE)"),
              json::parse(R"([["p1"]])"));
}

TEST(LrCloudListing, AnInterruptedListingLeavesTheCursor) {
    CloudLink link;
    link.cloud.server.set_routes(
        {{FULL, answer(200, json{{"resources", {{{"id", "p1"}, {"subtype", "image"}, {"updated", "2024-01-01T00:00:00Z"}}}},
                                 {"links", {{"next", {{"href", "/v2/missing"}}}}}}
                                .dump())}});
    ASSERT_FALSE(sync(link));
    EXPECT_EQ(cursor(link), json::array()) << "no completed listing: the next one is full again";
    EXPECT_EQ(link.sql("SELECT asset_id FROM lrcloud_assets"), json::parse(R"([["p1"]])"))
        << "stored pages stay";

    ASSERT_TRUE(link.sql("INSERT INTO lrcloud_cursor VALUES ('c', '2023-01-01T00:00:00Z', FALSE)").is_array());
    ASSERT_FALSE(sync(link));
    EXPECT_EQ(cursor(link), json::parse(R"([["2023-01-01T00:00:00Z", false]])"));
    EXPECT_EQ(link.cloud.requests_to(FULL).size(), 2u) << "an incomplete cursor lists in full";
}

TEST(LrCloudListing, AListingWithoutUpdateTimesStoresNoCursor) {
    CloudLink link;
    link.cloud.server.set_routes({{FULL, answer(200, page({{{"id", "p1"}, {"subtype", "image"}}}))}});
    ASSERT_TRUE(sync(link));
    EXPECT_EQ(cursor(link), json::parse(R"([[null, true]])"));
    ASSERT_TRUE(sync(link));
    EXPECT_EQ(link.cloud.requests_to(FULL).size(), 2u);
}

TEST(LrCloudListing, APageThatRepeatsAnAssetKeepsItsLastEntry) {
    CloudLink link;
    server::CloudAsset first, last, other;
    first.id = last.id = "p1";
    other.id = "p2";
    first.file_name = "old.jpg";
    last.file_name = "new.jpg";
    first.is_image = last.is_image = other.is_image = true;
    {
        auto writer = link.app().db.writer.lock();
        server::store_assets(writer.conn(), "c", {first, other, last});
    }
    EXPECT_EQ(link.sql("SELECT asset_id, file_name, renditions FROM lrcloud_assets ORDER BY asset_id"),
              json::parse(R"([["p1", "new.jpg", ""], ["p2", null, ""]])"));
}

TEST(LrCloudListing, UpdateTimesAsUtcInstants) {
    struct Case {
        const char* text;
        std::optional<std::string> utc;
    };
    const Case cases[] = {
        {"2024-05-01T12:00:00+02:00", "2024-05-01T10:00:00Z"},
        {"2024-05-01T01:30:00.123+0230", "2024-04-30T23:00:00Z"},
        {"2024-12-31T23:00:00-01:00", "2025-01-01T00:00:00Z"},
        {" 2024-05-01T10:00:00.5Z ", "2024-05-01T10:00:00Z"},
        {"2024-05-01T10:00:00", "2024-05-01T10:00:00Z"},
        {"2024-05-01T10:00", "2024-05-01T10:00:00Z"},
        {"2024-05-01", std::nullopt},
        {"2024-05-01T10:00:00 CET", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::utc_instant(c.text), c.utc) << c.text;
}

} // namespace lrcloud_listing_test
