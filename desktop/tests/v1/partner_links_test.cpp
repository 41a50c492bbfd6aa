// Photo references and source links written by partners.
#include "desktop/tests/v1/partner_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace partner_links_test {

using partner_tests::Partner;

// Builds the body of a bulk call with `count` links, all for the same photo. For 2 and "a" the
// refs are r0 and r1. Starting from an explicit array makes a count of 0 give [] and not null.
std::string items(std::size_t count, const std::string& photo) {
    nlohmann::json links = nlohmann::json::array();
    for (std::size_t i = 0; i < count; ++i)
        links.push_back({{"photoId", photo}, {"ref", "r" + std::to_string(i)}});
    return nlohmann::json{{"links", links}}.dump();
}

TEST(PartnerLinks, PhotoReferenceIsOnePerApplication) {
    Partner partner;
    partner.sql("INSERT INTO images (lr_id) VALUES ('p:1')");
    // The reference may be sent as "havrel_ref" or as "ref", and the application defaults to
    // havrel when the body names none.
    auto first = partner.send("PUT", "/v1/photos/p:1/links", R"({"havrel_ref":"R1"})");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, R"({"app":"havrel","photoId":"p:1","ref":"R1"})");
    EXPECT_EQ(partner.send("PUT", "/v1/photos/p:1/links", R"({"ref":"R2"})").status, 200);
    EXPECT_EQ(partner.send("PUT", "/v1/photos/p:1/links", R"({"app":"other","ref":"O"})").body,
              R"({"app":"other","photoId":"p:1","ref":"O"})");
    // R2 has replaced R1 because both belong to havrel, while the reference of "other" has a row
    // of its own. The rows are sorted so the comparison does not depend on storage order.
    EXPECT_EQ(partner.rows("SELECT lr_id, app, ref FROM external_refs ORDER BY app"),
              (std::vector<std::string>{R"(["p:1","havrel","R2"])", R"(["p:1","other","O"])"}));

    auto unknown = partner.send("PUT", "/v1/photos/nope/links", R"({"ref":"X"})");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body,
              R"({"error":{"code":"photo_not_found","details":null,"message":"no photo with this id"}})");
    // Sending both spellings at once is refused, even though each is accepted alone. The other
    // bodies have no reference, a number as reference, and an array in place of the object.
    static const char* refused[] = {R"({})", R"({"ref":"a","havrel_ref":"b"})", R"({"ref":1})",
                                    R"([])"};
    for (const char* body : refused)
        EXPECT_EQ(partner.send("PUT", "/v1/photos/p:1/links", body).status, 422) << body;
    // The count is still the two rows from above, so the refused bodies neither added nor removed
    // a reference.
    EXPECT_EQ(partner.rows("SELECT count(*) FROM external_refs"),
              (std::vector<std::string>{"[2]"}));
}

TEST(PartnerLinks, AFailedInsertKeepsThePreviousReference) {
    Partner partner;
    partner.sql("INSERT INTO images (lr_id) VALUES ('p:1')");
    // A table that refuses one reference makes the insert fail after the delete ran.
    partner.sql("DROP TABLE external_refs");
    partner.sql("CREATE TABLE external_refs (lr_id TEXT NOT NULL, app TEXT NOT NULL, "
                "ref TEXT NOT NULL CHECK (ref <> 'refused'))");
    // This first reference has to be stored, or the failing call would have nothing to lose.
    ASSERT_EQ(partner.send("PUT", "/v1/photos/p:1/links", R"({"ref":"kept"})").status, 200);
    auto failed = partner.send("PUT", "/v1/photos/p:1/links", R"({"ref":"refused"})");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(nlohmann::json::parse(failed.body)["error"]["code"], "internal");
    // The delete and the insert stand or fall together: had the delete been kept on its own, the
    // table would now be empty.
    EXPECT_EQ(partner.rows("SELECT ref FROM external_refs"),
              (std::vector<std::string>{R"(["kept"])"}));
}

TEST(PartnerLinks, ManyPhotosInOneCall) {
    Partner partner;
    partner.sql("INSERT INTO images (lr_id) VALUES ('a'), ('c')");
    // Photo b does not exist. It is listed under "missing" while a and c are still linked, so one
    // unknown id does not fail the call. Each link may name its own application, and a falls back
    // to havrel.
    auto some = partner.send(
        "POST", "/v1/photos/links",
        R"({"links":[{"photoId":"a","ref":"1"},{"photoId":"b","ref":"2"},{"photoId":"c","app":"x","ref":"3"}]})");
    EXPECT_EQ(some.body, R"({"linked":2,"missing":["b"]})");
    EXPECT_EQ(partner.rows("SELECT lr_id, app, ref FROM external_refs ORDER BY lr_id"),
              (std::vector<std::string>{R"(["a","havrel","1"])", R"(["c","x","3"])"}));
    EXPECT_EQ(partner.send("POST", "/v1/photos/links", R"({"links":[]})").body,
              R"({"linked":0,"missing":[]})");

    // Exactly 1000 links are still accepted. The same unknown id is reported once per link, so the
    // missing list has 1000 entries and is not reduced to one.
    auto full = partner.send("POST", "/v1/photos/links", items(1000, "unknown"));
    EXPECT_EQ(full.status, 200);
    EXPECT_EQ(nlohmann::json::parse(full.body)["missing"].size(), 1000u);
    // One link more refuses the whole call. It uses the existing photo a on purpose: had some of
    // the links been written before the refusal, its reference would no longer be "1".
    auto over = partner.send("POST", "/v1/photos/links", items(1001, "a"));
    EXPECT_EQ(over.status, 400);
    EXPECT_EQ(over.body, R"({"error":{"code":"too_many_links","details":{"max":1000},)"
                         R"("message":"at most 1000 links per call"}})");
    EXPECT_EQ(partner.rows("SELECT ref FROM external_refs WHERE lr_id = 'a'"),
              (std::vector<std::string>{R"(["1"])"}));
    // The last body names "ref" twice in one link; the repeated key is refused instead of one
    // value silently winning.
    for (const char* body : {R"({})", R"({"links":[{"ref":"1"}]})", R"({"links":{}})",
                             R"({"links":[{"photoId":"a","ref":"1","ref":"2"}]})"})
        EXPECT_EQ(partner.send("POST", "/v1/photos/links", body).status, 422) << body;
}

TEST(PartnerLinks, SourceLinksAreUpsertedAndJournaledOnce) {
    Partner partner;
    partner.sql("INSERT INTO catalogs (name, kind) VALUES ('Main', 'lightroom'), "
                "('Broken', 'folder')");
    // Stored links that are not JSON prepare the case further down, where a link is put on this
    // source.
    partner.sql("UPDATE catalogs SET links = 'not json' WHERE name = 'Broken'");
    const std::string body = R"({"source_uuid":"U1","label":"Lib"})";
    auto first = partner.send("PUT", "/v1/sources/Main/links", body);
    EXPECT_EQ(first.body, R"({"changed":true,"id":"Main","links":[{"app":"havrel","label":"Lib",)"
                          R"("sourceUuid":"U1"}]})");
    // Repeating the same link answers 200-style content with "changed" false and leaves the list
    // as it was.
    EXPECT_EQ(partner.send("PUT", "/v1/sources/Main/links", body).body,
              R"({"changed":false,"id":"Main","links":[{"app":"havrel","label":"Lib",)"
              R"("sourceUuid":"U1"}]})");
    // Two calls, one journal row: the unchanged repeat recorded nothing. The payload is a text
    // column that itself holds JSON, hence the escaped quotes in the dumped row.
    EXPECT_EQ(partner.rows("SELECT catalog, kind, payload FROM changes"),
              (std::vector<std::string>{R"(["Main","catalog_linked",)"
                                        R"("{\"app\":\"havrel\",\"label\":\"Lib\",\"sourceUuid\":\"U1\"}"])"}));

    // The same source_uuid under another application is a separate entry, not an update of the
    // first. Its label was not sent and is stored as an empty string.
    partner.send("PUT", "/v1/sources/Main/links", R"({"app":"other","source_uuid":"U1"})");
    auto relabelled =
        partner.send("PUT", "/v1/sources/Main/links", R"({"source_uuid":"U1","label":"New"})");
    // The new label replaces "Lib" within the havrel entry, so the list still has two entries and
    // the other application's link is untouched.
    EXPECT_EQ(nlohmann::json::parse(relabelled.body)["links"].dump(),
              R"([{"app":"havrel","label":"New","sourceUuid":"U1"},)"
              R"({"app":"other","label":"","sourceUuid":"U1"}])");
    // The unreadable text counts as an empty list: the call succeeds and the new link is the only
    // entry afterwards.
    EXPECT_EQ(partner.send("PUT", "/v1/sources/Broken/links", body).body,
              R"({"changed":true,"id":"Broken","links":[{"app":"havrel","label":"Lib",)"
              R"("sourceUuid":"U1"}]})");

    struct Case {
        const char* target;
        const char* body;
        int status;
        const char* code;
    };
    // A source_uuid of blanks counts as missing. The second case has two reasons to be refused and
    // answers 404, which fixes the order: the source is looked up before the uuid is checked.
    static const Case refusals[] = {
        {"/v1/sources/Main/links", R"({"source_uuid":"  "})", 400, "source_uuid_required"},
        {"/v1/sources/Nope/links", R"({"source_uuid":"  "})", 404, "source_not_found"},
        {"/v1/sources/Nope/links", R"({"source_uuid":"U"})", 404, "source_not_found"},
    };
    for (const Case& c : refusals) {
        auto answer = partner.send("PUT", c.target, c.body);
        EXPECT_EQ(answer.status, c.status) << c.target << c.body;
        EXPECT_EQ(nlohmann::json::parse(answer.body)["error"]["code"], c.code) << c.body;
    }
    // Leaving source_uuid out is an error in the body's shape, hence 422, whereas a blank value
    // gave 400 above.
    EXPECT_EQ(partner.send("PUT", "/v1/sources/Main/links", R"({"label":"x"})").status, 422);
}

TEST(PartnerLinks, AFailedLinkUpdateAnswers500AndJournalsNothing) {
    Partner partner;
    // The links of B are spelled exactly as the call below would write them for A, with the same
    // keys, order and spacing, because the index compares text. A starts with NULL, which does not
    // collide with anything.
    partner.sql("INSERT INTO catalogs (name, links) VALUES ('A', NULL), "
                R"(('B', '[{"app":"havrel","label":"L","sourceUuid":"u"}]'))");
    // Two catalogs may not hold the same links text: writing B's links to A fails.
    partner.sql("CREATE UNIQUE INDEX catalogs_links_once ON catalogs (links)");
    // The request itself is valid and the source exists, so the 500 can only come from the refused
    // update.
    auto failed =
        partner.send("PUT", "/v1/sources/A/links", R"({"source_uuid":"u","label":"L"})");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, R"({"error":{"code":"link_failed","details":null,)"
                           R"("message":"the source links could not be stored"}})");
    // A journal row without the stored link would tell partners of a change that never happened,
    // so both the journal and the links of A must be as before.
    EXPECT_EQ(partner.rows("SELECT count(*) FROM changes"), (std::vector<std::string>{"[0]"}));
    EXPECT_EQ(partner.rows("SELECT links FROM catalogs WHERE name = 'A'"),
              (std::vector<std::string>{"[null]"}));
}

} // namespace partner_links_test
