// The photo listing: by ids (missing ids, repeats, the id limit) and page by page for a catalog.
#include "desktop/v1/photo_listing.hpp"

#include "desktop/tests/v1/partner_fixture.hpp"

#include "desktop/tests/browse/renamed_column.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace photo_listing_test {

using json = nlohmann::json;
using partner_tests::Partner;

// Returns the photoId of each entry of "photos" in answer order, so one comparison checks order,
// repeats and count together. The body must hold "photos": operator[] on a const json does not add
// a missing key.
std::vector<std::string> photo_ids(const json& body) {
    std::vector<std::string> ids;
    for (const auto& doc : body["photos"])
        ids.push_back(doc["photoId"]);
    return ids;
}

TEST(PhotoListing, ByIdsKeepsOrderRepeatsAndMissingIds) {
    Partner partner;
    partner.sql("INSERT INTO images (lr_id, catalog) VALUES ('a', 'C'), ('b', 'C')");
    // The list decodes to " b ,,nope, b,a". Blanks around b are trimmed, the empty item is
    // dropped, the second b gives a second document, and nope lands in "missing" without leaving a
    // gap in "photos".
    json got = partner.get_json("/v1/photos?ids=%20b%20,,nope,%20b,a&catalog=C");
    EXPECT_EQ(photo_ids(got), (std::vector<std::string>{"b", "b", "a"}));
    EXPECT_EQ(got["missing"], json::array({"nope"}));
    // An empty ids= still counts as a selector: the answer is two empty lists and not the
    // missing_selector error checked further down.
    EXPECT_EQ(partner.get("/v1/photos?ids=").body, R"({"missing":[],"photos":[]})");

    // The loop builds "a,x1,...,x200", which is 201 ids and so one above the limit.
    std::string many = "a";
    for (int i = 1; i < 201; ++i)
        many += ",x" + std::to_string(i);
    auto refused = partner.get("/v1/photos?ids=" + many);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(
        refused.body,
        R"({"error":{"code":"too_many_ids","details":{"max":200},"message":"at most 200 ids per call"}})");
    // Cutting at the last comma drops ",x200" and leaves exactly 200 ids, which are accepted: a is
    // found and x1 to x199 make the 199 missing ones.
    got = partner.get_json("/v1/photos?ids=" + many.substr(0, many.rfind(',')));
    EXPECT_EQ(got["photos"].size(), 1u);
    EXPECT_EQ(got["missing"].size(), 199u);

    // limit and rev_after only narrow a listing. Without ids= or catalog= there is nothing to
    // narrow, and the request is refused.
    auto neither = partner.get("/v1/photos?limit=5&rev_after=2");
    EXPECT_EQ(neither.status, 400);
    EXPECT_EQ(
        neither.body,
        R"({"error":{"code":"missing_selector","details":null,"message":"pass ids= or catalog="}})");
    // A negative limit, a cursor that is no number and a repeated key fail while the query is
    // parsed, so the body opens with the parser's text and not with a JSON error object.
    for (const char* query : {"catalog=C&limit=-1", "catalog=C&cursor=x", "ids=a&ids=b"}) {
        auto bad = partner.get(std::string("/v1/photos?") + query);
        EXPECT_EQ(bad.status, 400) << query;
        EXPECT_TRUE(bad.body.starts_with("Failed to deserialize query string")) << bad.body;
    }
}

TEST(PhotoListing, ByCatalogPagesOnTheRowKey) {
    Partner partner;
    // 200 photos of catalog C (revisions 0, 1, 2 in turn, some NULL) and one elsewhere.
    partner.sql("INSERT INTO images (id, lr_id, catalog, rev) SELECT i, 'c' || i, 'C', "
                "CASE WHEN i % 3 = 0 THEN NULL ELSE i % 3 END FROM range(1, 201) t(i)");
    // This row has the highest key. It would show up after c200 if a page of catalog C were not
    // held to its catalog.
    partner.sql("INSERT INTO images (id, lr_id, catalog) VALUES (500, 'other', 'D')");

    // Without limit= the page holds 200 rows. A full page carries the id of its last row as
    // nextCursor, even when nothing follows.
    json first = partner.get_json("/v1/photos?catalog=C");
    EXPECT_EQ(first["photos"].size(), 200u);
    EXPECT_EQ(first["nextCursor"], 200);
    EXPECT_EQ(first["photos"][0]["photoId"], "c1");
    // The row key must be greater than the cursor, so going on from 200 gives an empty page, and
    // its null cursor ends the walk.
    EXPECT_EQ(partner.get("/v1/photos?catalog=C&cursor=200").body,
              R"({"nextCursor":null,"photos":[]})");

    // One listing request with the ids and the cursor it must give. next is json so that it can
    // hold either a row key or null.
    struct Case {
        const char* query;
        std::vector<std::string> ids;
        json next;
    };
    // limit=0 is raised to one row. rev_after=1 leaves revision 2, the ids with i % 3 = 2: 2, 5,
    // 8, 11. After cursor 196 with rev_after=0, c198 is left out because its revision is NULL; the
    // other three do not fill the page, so the cursor is null. An empty catalog= gives an empty
    // page, not an error.
    static const Case cases[] = {
        {"catalog=C&limit=0", {"c1"}, 1},
        {"catalog=C&limit=2&cursor=1", {"c2", "c3"}, 3},
        {"catalog=C&rev_after=1&limit=4", {"c2", "c5", "c8", "c11"}, 11},
        {"catalog=C&rev_after=0&cursor=196", {"c197", "c199", "c200"}, nullptr},
        {"catalog=D&limit=1000", {"other"}, nullptr},
        {"catalog=", {}, nullptr},
    };
    for (const Case& c : cases) {
        const json got = partner.get_json(std::string("/v1/photos?") + c.query);
        EXPECT_EQ(photo_ids(got), c.ids) << c.query;
        EXPECT_EQ(got["nextCursor"], c.next) << c.query;
    }
}

TEST(PhotoListing, APageIsTheWholeAnswerWrittenAtOnce) {
    Partner partner;
    partner.sql("INSERT INTO images (id, lr_id, catalog, lat, lon, country) VALUES (1, 'a', 'C', "
                "45.5, 6.25, 'Côte d''Ivoire'), (2, 'b', 'C', NULL, NULL, NULL)");
    // Photo 1 gets a box to review and a rejected one, photo 2 a single box, so the two documents
    // differ in their detections as well as their location.
    partner.sql("INSERT INTO detections (image_id, state, animal_class, candidates, "
                "rtdetr_confidence, bbox_x, bbox_y, bbox_w, bbox_h) VALUES (1, 'to_review', "
                "'bird', '[{\"label\":\"Parus major\",\"confidence\":0.8125}]', 0.9, 0.1, "
                "0.2, 0.3, 0.4), (1, 'rejected', 'bird', '[]', 0.7, 0.5, 0.5, 0.1, 0.1), (2, "
                "'to_review', 'bird', '[]', 0.95, 0, 0, 1, 1)");
    // opening is the exact start of the body, photos the number of documents in it, repeats
    // included.
    struct Case {
        const char* query;
        const char* opening;
        std::size_t photos;
    };
    // The openings fix the key order: "missing" or "nextCursor" stands before "photos", and a
    // document begins with "analysis". With limit=1 the page is full and the cursor is 1; with
    // both photos on the page it is null.
    static const Case cases[] = {
        {"ids=b,nope,a,b", R"({"missing":["nope"],"photos":[{"analysis":{)", 3},
        {"catalog=C&limit=1", R"({"nextCursor":1,"photos":[{"analysis":{)", 1},
        {"catalog=C", R"({"nextCursor":null,"photos":[{"analysis":{)", 2},
    };
    for (const Case& c : cases) {
        const auto answer = partner.get(std::string("/v1/photos?") + c.query);
        // A failed request must stop the test here, since json::parse below throws on a body that
        // is not JSON.
        ASSERT_EQ(answer.status, 200) << c.query;
        EXPECT_TRUE(answer.body.starts_with(c.opening)) << answer.body;
        // Written piece by piece, the answer still reads as one object dumped whole.
        const json got = json::parse(answer.body);
        // nlohmann::json sorts object keys and dump() adds no spaces, so the texts are equal only
        // if the answer was written with sorted keys, no padding and the same number and string
        // forms.
        EXPECT_EQ(got.dump(), answer.body) << c.query;
        EXPECT_EQ(got["photos"].size(), c.photos) << c.query;
    }
    // The photos come back as b, a, b: entries 0 and 2 are the same document, and entry 1 is photo
    // a.
    const json repeated = partner.get_json("/v1/photos?ids=b,nope,a,b");
    EXPECT_EQ(repeated["photos"][0], repeated["photos"][2]);
    EXPECT_EQ(repeated["photos"][1]["location"]["country"], "Côte d'Ivoire");
    // The rejected box is listed too, hence two detections for photo a.
    EXPECT_EQ(repeated["photos"][1]["detections"].size(), 2u);
}

// The one photo's route too: a fault is not a photo that is gone, which a partner would drop.
TEST(PhotoListing, ABuildThatThrowsIsLoggedOnceAndAnswersInternal) {
    Partner partner;
    partner.sql("INSERT INTO images (lr_id, catalog) VALUES ('a', 'C')");
    // The hook makes the document build throw. The line break in its message shows whether the log
    // escapes it, because a raw one would split the entry over two lines.
    server::before_photo_documents_for_tests = [] { throw std::runtime_error("broken\nbuilder"); };
    // The destructor clears the hook however the test ends, also by an exception, so that later
    // tests do not run into the throwing lambda.
    struct Reset {
        ~Reset() { server::before_photo_documents_for_tests = nullptr; }
    } reset;
    struct Case {
        const char* target;
        const char* message;
        const char* logged;
    };
    // Both listings share one message and one log prefix, while the single photo's route has its
    // own. In the expected log text "\\n" is a backslash and an n, not a line break.
    const Case cases[] = {
        {"/v1/photos?ids=a", "the photo documents could not be built",
         "partner photo listing: the documents could not be built: broken\\nbuilder"},
        {"/v1/photos?catalog=C", "the photo documents could not be built",
         "partner photo listing: the documents could not be built: broken\\nbuilder"},
        {"/v1/photos/a", "the photo document could not be built",
         "partner photo: the documents could not be built: broken\\nbuilder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // Capturing starts anew for each request; otherwise the counts below would add up over the
        // cases.
        testing::internal::CaptureStderr();
        const auto answer = partner.get(c.target);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer.status, 500);
        EXPECT_EQ(answer.body, std::string(R"({"error":{"code":"internal","details":null,)") +
                                   R"("message":")" + c.message + R"("}})");
        EXPECT_EQ(server_tests::count_of(log, c.logged), 1u) << log;
        // The bare word is counted as well, so a second log entry for the same fault is noticed
        // even if it is worded differently.
        EXPECT_EQ(server_tests::count_of(log, "builder"), 1u) << log;
    }
}

TEST(PhotoListing, ACatalogPageThatCannotBeReadIsNotTakenForTheLast) {
    Partner partner;
    partner.sql("INSERT INTO images (lr_id, catalog) VALUES ('a', 'C')");
    // The boxes' table holds the photos' key: it goes first, then the photos' table is renamed.
    partner.sql("DROP TABLE detections");
    browse_tests::alter_table(partner.app(), "images", "RENAME TO images_gone");
    testing::internal::CaptureStderr();
    const auto answer = partner.get("/v1/photos?catalog=C");
    const std::string log = testing::internal::GetCapturedStderr();
    // The status must be 500 here: an empty page with a null nextCursor would tell the caller that
    // the catalog ends.
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, R"({"error":{"code":"internal","details":null,)"
                           R"("message":"the photo documents could not be built"}})");
    // The text is compared only up to "Catalog Error"; the rest of the entry is the database's own
    // wording and is left open.
    EXPECT_NE(log.find("partner photo listing: the catalog page could not be read: Catalog Error"),
              std::string::npos)
        << log;
}

} // namespace photo_listing_test
