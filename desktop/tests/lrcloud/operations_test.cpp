// The cloud API operations against the local stand-in: album writes in pieces, the rendition
// ladder, album and project listings, the asset listing's two forms, and the id and time helpers.
#include "desktop/tests/lrcloud/lrcloud_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace lrcloud_operations_test {

using namespace lrcloud_tests;
using server::ApiError;
using server::RenditionKind;
using json = nlohmann::json;

json answer(int status, std::string body = "") {
    return {{"status", status}, {"body", std::move(body)}};
}

TEST(LrCloudOperations, AddToAlbumSendsPiecesOfFiftyAndTakesAlreadyThere) {
    CloudService cloud;
    // The catalog id "c+1" has to be percent-encoded in the path, hence "%2B".
    const std::string path = "/v2/catalogs/c%2B1/albums/a/assets";
    // The middle piece is answered with 403 and code 1002, which is taken as "already in the
    // album". It counts as success, and the third piece is still sent.
    cloud.server.set_routes(
        {{"PUT " + path, {{"answers", {answer(200), answer(403, R"({"code":1002})"), answer(200)}}}}});
    std::vector<std::string> ids;
    for (int i = 0; i < 120; ++i)
        ids.push_back("id" + std::to_string(i));
    auto added = cloud.client().add_to_album("c+1", "a", ids, never());
    ASSERT_TRUE(added) << added.error().display();
    const auto sent = cloud.requests_to(path);
    ASSERT_EQ(sent.size(), 3u);
    std::vector<std::size_t> sizes;
    for (const auto& r : sent) {
        EXPECT_EQ(r["method"], "PUT");
        sizes.push_back(json::parse(r["body"].get<std::string>())["resources"].size());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20}));
    // The pieces follow the order of the ids without gap or overlap: after two pieces of 50, the
    // third begins with "id100".
    EXPECT_EQ(json::parse(sent[2]["body"].get<std::string>())["resources"][0]["id"], "id100");

    // An empty list is a success, although no route is set for catalog "c".
    EXPECT_TRUE(cloud.client().add_to_album("c", "a", {}, never()));
}

TEST(LrCloudOperations, CreateAlbumSendsTheBody) {
    CloudService cloud;
    cloud.server.set_routes({{"PUT /v2/catalogs/c/albums/n1", answer(201, "{}")}});
    // The final true asks for a set, which is sent as "project_set"; without a parent the album
    // stands at the top level.
    ASSERT_TRUE(cloud.client().create_album("c", "n1", "Birds", std::nullopt, true, never()));
    const auto sent = cloud.requests_to("/v2/catalogs/c/albums/n1");
    ASSERT_EQ(sent.size(), 1u);
    const auto body = json::parse(sent[0]["body"].get<std::string>());
    EXPECT_EQ(body["subtype"], "project_set");
    EXPECT_EQ(body["serviceId"], CLIENT_ID);
    std::set<std::string> keys;
    for (const auto& [k, _] : body["payload"].items())
        keys.insert(k);
    // The exact key set shows that a missing parent is left out of the payload and not sent as
    // null.
    EXPECT_EQ(keys, (std::set<std::string>{"name", "userCreated", "userUpdated"}));
    // Both times must be the same for a new album; two separate clock readings could differ.
    EXPECT_EQ(body["payload"]["userCreated"], body["payload"]["userUpdated"]);
    const auto with_parent = server::album_body("id", false, "A", std::string("p"));
    EXPECT_EQ(with_parent["subtype"], "project");
    EXPECT_EQ(with_parent["payload"]["parent"]["id"], "p");
}

TEST(LrCloudOperations, BestRenditionClimbsTheLadder) {
    struct Case {
        const char* name;
        std::vector<RenditionKind> announced;
        // Paths without a route count as missing renditions, so a case lists just the ones that
        // answer.
        json routes;
        std::vector<std::string> asked;
        // No value here means that the search must fail with the error kind below.
        std::optional<RenditionKind> served;
        ApiError::Kind error = ApiError::Kind::NotFound;
    };
    const std::string r = "/v2/catalogs/c/assets/a/renditions/";
    // For an edge of 1000 the ladder is 1280, then 2048. Announced kinds narrow it, but 640 is too
    // small to be on it, so announcing that alone leaves both steps to try. With 2048 announced as
    // well, 1280 is skipped. An empty 200 answer counts as missing and the climb goes on. A 503 is
    // no answer about the size: it is asked five times, once plus the four delays, and then ends
    // the search without trying 2048.
    const Case cases[] = {
        {"only 640 announced", {RenditionKind::Px640},
         {{r + "2048", answer(200, "JPEG")}}, {"1280", "2048"}, RenditionKind::Px2048},
        {"640 and 2048 announced", {RenditionKind::Px640, RenditionKind::Px2048},
         {{r + "2048", answer(200, "JPEG")}}, {"2048"}, RenditionKind::Px2048},
        {"2048 and 1280 announced", {RenditionKind::Px1280, RenditionKind::Px2048},
         {{r + "1280", answer(200, "JPEG")}}, {"1280"}, RenditionKind::Px1280},
        {"empty body is missing", {}, {{r + "1280", answer(200, "")}}, {"1280", "2048"}, std::nullopt},
        {"503 stops the search", {}, {{r + "1280", answer(503)}},
         {"1280", "1280", "1280", "1280", "1280"}, std::nullopt, ApiError::Kind::Http},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service for each case starts with an empty request record, so the list of sizes
        // asked belongs to this case alone.
        CloudService cloud;
        cloud.server.set_routes(c.routes);
        server::CloudAsset asset;
        asset.id = "a";
        asset.renditions = c.announced;
        auto got = cloud.client().best_rendition("c", asset, 1000, never());
        std::vector<std::string> asked;
        for (const auto& q : cloud.requests_to(r))
            asked.push_back(q["path"].get<std::string>().substr(r.size()));
        EXPECT_EQ(asked, c.asked);
        if (c.served) {
            ASSERT_TRUE(got) << got.error().display();
            EXPECT_EQ(got->kind, *c.served);
            EXPECT_EQ(got->bytes, "JPEG");
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().kind, c.error);
        }
    }
}

TEST(LrCloudOperations, AlbumsKeepTheirFirstPlaceWithTheLaterContent) {
    CloudService cloud;
    // The link to the next page begins with "/v2" itself, so it must be resolved against the host
    // and not appended to the base address, which would give "/v2/v2/p2".
    const std::string first = "/v2/catalogs/c/albums?subtype=collection%3Bcollection_set&limit=500";
    cloud.server.set_routes(
        {{first,
          answer(200, json{{"resources",
                            {{{"id", "A"}, {"subtype", "collection"}, {"payload", {{"name", "old"}}}},
                             {{"id", "P"}, {"subtype", "project"}},
                             {{"id", "B"}, {"subtype", "collection_set"}}}},
                           {"links", {{"next", {{"href", "/v2/p2"}}}}}}
                          .dump())},
         {"/v2/p2", answer(200, json{{"resources", {{{"id", "A"},
                                                     {"subtype", "collection"},
                                                     {"payload", {{"name", "new"}, {"parent", {{"id", "B"}}}}}}}}}
                                    .dump())}});
    auto albums = cloud.client().albums("c", never());
    ASSERT_TRUE(albums) << albums.error().display();
    // Four rows leave two albums. The project "P" is dropped, and the second "A" replaces the
    // content of the first while keeping its place, so "A" still comes before "B" although its new
    // name and parent arrived on page two.
    ASSERT_EQ(albums->size(), 2u);
    EXPECT_EQ((*albums)[0].id, "A");
    EXPECT_EQ((*albums)[0].name, "new");
    EXPECT_EQ((*albums)[0].parent, "B");
    EXPECT_TRUE((*albums)[1].is_set);
    EXPECT_EQ((*albums)[1].name, "");
}

TEST(LrCloudOperations, ProjectAlbumsRetryWithACommaAfterA400) {
    CloudService cloud;
    // The semicolon form is tried first, and a 400 leads to the same question with a comma.
    const std::string semi = "/v2/catalogs/c/albums?subtype=project_set%3Bproject&limit=500";
    const std::string comma = "/v2/catalogs/c/albums?subtype=project_set%2Cproject&limit=500";
    cloud.server.set_routes(
        {{semi, answer(400)},
         {comma, answer(200, json{{"resources", {{{"id", "1"}, {"subtype", "project"},
                                                  {"payload", {{"name", "N"}, {"parent", {{"id", "S"}}}}}},
                                                 {{"subtype", "project_set"}}}}}
                                    .dump())}});
    auto rows = cloud.client().project_albums("c", never());
    ASSERT_TRUE(rows) << rows.error().display();
    // Unlike the album listing, this one keeps rows that lack an id or payload: the second row
    // comes back with an empty id and no parent, so callers must expect that.
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].name, "N");
    EXPECT_EQ((*rows)[0].parent, "S");
    EXPECT_EQ((*rows)[1].id, "");
    EXPECT_FALSE((*rows)[1].parent);

    // When both forms are refused the 400 reaches the caller, and no further form is tried.
    cloud.server.set_routes({{semi, answer(400)}, {comma, answer(400)}});
    auto refused = cloud.client().project_albums("c", never());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ApiError::Kind::Http);
    EXPECT_EQ(refused.error().status, 400);
}

TEST(LrCloudOperations, AssetListingsFullAndIncremental) {
    CloudService cloud;
    // The full listing asks for images only. The incremental one leaves that filter out, and can
    // therefore also bring rows such as "deleted_image", which the caller needs to learn of
    // removals.
    const std::string full = "/v2/catalogs/c/assets?limit=500&exclude=incomplete&subtype=image";
    const std::string since =
        "/v2/catalogs/c/assets?limit=500&exclude=incomplete&updated_since=2024-01-02T03%3A04%3A05Z";
    // The page holds the same id twice, first as an image and then as deleted, and a row without
    // an id. The later state wins and the nameless row is dropped, so one deleted asset remains.
    const auto page = json{{"resources",
                            {{{"id", "x"}, {"subtype", "image"}, {"payload", {{"captureDate", "2020-01-01"}}}},
                             {{"id", "x"}, {"subtype", "deleted_image"}},
                             {{"subtype", "image"}}}}}
                          .dump();
    cloud.server.set_routes({{full, answer(200, page)}, {since, answer(200, page)}});
    // The second start time has spaces around it and no zone; the address expected above shows it
    // trimmed, with "Z" added and its colons encoded.
    for (const auto& from : {std::optional<std::string>{}, std::optional<std::string>{" 2024-01-02T03:04:05 "}}) {
        std::vector<std::vector<server::CloudAsset>> pages;
        auto listed =
            cloud.client().assets("c", from, never(), [&](std::vector<server::CloudAsset> p) {
                pages.push_back(std::move(p));
            });
        ASSERT_TRUE(listed) << listed.error().display();
        ASSERT_EQ(pages.size(), 1u);
        ASSERT_EQ(pages[0].size(), 1u);
        EXPECT_TRUE(pages[0][0].deleted);
    }
    // One request for each form shows that the two passes did not both use the same address. The
    // two prefixes part after "exclude=incomplete", so neither counts the other's request.
    EXPECT_EQ(cloud.requests_to(full).size(), 1u);
    EXPECT_EQ(cloud.requests_to(since).size(), 1u);
}

TEST(LrCloudOperations, AccountAndCatalog) {
    CloudService cloud;
    // The account answer starts with the guard prefix, which has to be removed before the JSON can
    // be parsed. The empty catalog id must end in an error, since it would otherwise be built into
    // later paths.
    cloud.server.set_routes(
        {{"/v2/account", answer(200, R"(while(1){}{"id":"u","email":" a@b ","entitlement":{"status":"trial"}})")},
         {"/v2/catalog", answer(200, R"({"id":""})")}});
    auto account = cloud.client().account(never());
    ASSERT_TRUE(account) << account.error().display();
    EXPECT_EQ(account->email, "a@b");
    EXPECT_TRUE(account->entitled);
    auto catalog = cloud.client().catalog_id(never());
    ASSERT_FALSE(catalog);
    EXPECT_EQ(catalog.error().text, "catalog without id");
}

TEST(LrCloudOperations, NewAlbumIdIsAVersion4Uuid) {
    // The digits are random, so one id could pass by luck: a random digit at position 16 is one of
    // the four allowed ones in a quarter of cases. 64 ids make that negligible.
    for (int i = 0; i < 64; ++i) {
        const auto id = server::new_album_id();
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
        // Without hyphens, position 12 holds the version digit and position 16 the variant, whose
        // top two bits are 10, which leaves 8, 9, a and b.
        EXPECT_EQ(id[12], '4');
        EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos);
    }
}

TEST(LrCloudOperations, XmlDatetime) {
    using server::xml_datetime;
    // A time that already has "Z" or an offset keeps it, and the offset is not converted to UTC.
    // Without a zone "Z" is appended, even to a bare date, and no time of day is filled in.
    EXPECT_EQ(xml_datetime(" 2024-01-02T03:04:05Z "), "2024-01-02T03:04:05Z");
    EXPECT_EQ(xml_datetime("2024-01-02T03:04:05+02:00"), "2024-01-02T03:04:05+02:00");
    EXPECT_EQ(xml_datetime("2024-01-02T03:04:05"), "2024-01-02T03:04:05Z");
    EXPECT_EQ(xml_datetime("2024-01-02"), "2024-01-02Z");
}

} // namespace lrcloud_operations_test
