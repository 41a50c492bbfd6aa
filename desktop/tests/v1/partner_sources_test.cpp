// Sources as partners see them, and the sources they declare.
#include "desktop/tests/v1/partner_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace partner_sources_test {

using partner_tests::Partner;

// Declares sources over POST /v1/sources/declare and reads them back in two ways: through the
// partner listing and straight from the catalogs table. The helper checks the status, then parses
// without exceptions, so a body that is not JSON comes back as a discarded value and fails the
// caller's comparison instead of ending the test with a throw. Each test starts from its own
// Partner, but the steps inside a test build on each other: later declarations are matched against
// the rows that earlier ones left.
nlohmann::json declared(const Partner& partner, const std::string& body, int status = 200) {
    auto answer = partner.send("POST", "/v1/sources/declare", body);
    EXPECT_EQ(answer.status, status) << body << ": " << answer.body;
    return nlohmann::json::parse(answer.body, nullptr, false);
}

// Returns a copy of the first source with this id, or JSON null when there is none. Reading a key
// from a const null throws, hence the is_object() assertion before the fields of "Birds" are read.
nlohmann::json source_named(const nlohmann::json& listing, const std::string& id) {
    for (const auto& source : listing["sources"])
        if (source["id"] == id) return source;
    return nullptr;
}

TEST(PartnerSources, DeclaredFolderIsListedUnarmed) {
    Partner partner;
    // No label is sent, so the id comes from the last path segment, with the trailing slash
    // ignored: "/x/Birds/" gives "Birds".
    EXPECT_EQ(declared(partner, R"({"kind":"folder","catalog_path":"/x/Birds/"})").dump(),
              R"({"created":true,"id":"Birds","kind":"folder"})");
    // Rows come back as compact JSON arrays, one string per row. The path is stored as sent, slash
    // included, and the final 0 is scan_armed: a declared folder starts unarmed.
    EXPECT_EQ(partner.rows("SELECT path, kind, provider_ref, declared_by, scan_armed FROM "
                           "catalogs WHERE name = 'Birds'"),
              (std::vector<std::string>{R"(["/x/Birds/","folder",null,"havrel",0])"}));
    // Another folder whose last segment is already taken as a name becomes a catalog of its own,
    // with a number added.
    EXPECT_EQ(declared(partner, R"({"kind":"folder","catalog_path":"/y/Birds"})")["id"],
              "Birds (2)");
    // Matching ignores letter case and the trailing slash: "/X/birds" finds the row of
    // "/x/Birds/", creates nothing and answers with the existing id.
    EXPECT_EQ(declared(partner, R"({"kind":"folder","catalog_path":"/X/birds"})").dump(),
              R"({"created":false,"id":"Birds","kind":"folder"})");

    auto listing = partner.get_json("/v1/sources");
    const auto birds = source_named(listing, "Birds");
    ASSERT_TRUE(birds.is_object()) << listing.dump();
    // A parsed object dumps its keys sorted, so this pins the set of keys and not their order on
    // the wire. A field added to the answer has to be added here.
    EXPECT_EQ(partner_tests::key_order(birds.dump()),
              (std::vector<std::string>{"active", "declaredBy", "id", "kind", "label", "links",
                                        "path", "photoCount", "reachable", "scanArmed"}));
    EXPECT_EQ(birds["declaredBy"], "havrel");
    EXPECT_EQ(birds["scanArmed"], false);
    EXPECT_EQ(birds["label"], "Birds");
    EXPECT_EQ(birds["path"], "/x/Birds/");
    EXPECT_EQ(birds["links"], nlohmann::json::array());
}

TEST(PartnerSources, ListingKeepsTheCatalogOrderAndReadsPartnerFields) {
    Partner partner;
    // Three stored shapes: both columns NULL, links that do not parse, and a valid link list with
    // scanning off.
    partner.sql("INSERT INTO catalogs (name, path, kind, links, scan_armed) VALUES "
                "('Plain', '/p', 'folder', NULL, NULL), ('Junk', '/j', 'folder', 'not json', TRUE),"
                R"(('Linked', '/l', 'folder', '[{"app":"havrel","label":"","sourceUuid":"u"}]', FALSE))");
    // Photos that name a catalog without a row are a source too.
    partner.sql("INSERT INTO images (lr_id, catalog) VALUES ('a', 'Orphan'), ('b', 'Orphan')");
    auto listing = partner.get_json("/v1/sources");
    auto catalogs = partner.get_json("/catalogs");
    // The loop indexes both arrays by the same i, so unequal sizes must stop the test first.
    ASSERT_EQ(listing["sources"].size(), catalogs["catalogs"].size());
    for (std::size_t i = 0; i < catalogs["catalogs"].size(); ++i)
        EXPECT_EQ(listing["sources"][i]["id"], catalogs["catalogs"][i]["name"]);
    // A NULL scan_armed counts as armed; an explicit FALSE is needed to turn it off, as for
    // "Linked" below.
    EXPECT_EQ(source_named(listing, "Plain")["scanArmed"], true);
    // Links that do not parse are listed as an empty array and do not fail the whole listing.
    EXPECT_EQ(source_named(listing, "Junk")["links"], nlohmann::json::array());
    EXPECT_EQ(source_named(listing, "Linked")["links"].dump(),
              R"([{"app":"havrel","label":"","sourceUuid":"u"}])");
    EXPECT_EQ(source_named(listing, "Linked")["scanArmed"], false);
    // With no row to read, the fields take defaults: no declarer, scanning armed, and a count of
    // the two images inserted above.
    const auto orphan = source_named(listing, "Orphan");
    EXPECT_EQ(orphan["declaredBy"], nullptr);
    EXPECT_EQ(orphan["scanArmed"], true);
    EXPECT_EQ(orphan["photoCount"], 2);
}

TEST(PartnerSources, DeclarationsResolveToOneCatalog) {
    Partner partner;
    // The declared path differs from the stored one in its directory but names the same file, and
    // resolves to the existing "Trip". Folders behave differently: "/y/Birds" in the first test
    // became a second catalog.
    partner.sql("INSERT INTO catalogs (name, path, kind) VALUES ('Trip', '/gone/Trip.lrcat', "
                "'lightroom')");
    EXPECT_EQ(declared(partner, R"({"kind":"lightroom","catalog_path":"/new/Trip.lrcat"})").dump(),
              R"({"created":false,"id":"Trip","kind":"lightroom"})");
    auto apple = declared(partner, R"({"kind":"apple","label":"Mine"})");
    EXPECT_EQ(apple.dump(), R"({"created":true,"id":"Mine","kind":"apple"})");
    // A second apple declaration resolves to the first one, and its new label is ignored.
    EXPECT_EQ(declared(partner, R"({"kind":"apple","label":"Other"})").dump(),
              R"({"created":false,"id":"Mine","kind":"apple"})");
    // The apple source has an empty path, the fixed reference "system" and scanning armed, unlike
    // a declared folder.
    EXPECT_EQ(partner.rows("SELECT path, provider_ref, scan_armed FROM catalogs WHERE name = 'Mine'"),
              (std::vector<std::string>{R"(["","system",1])"}));

    // The spaces and the capital in the uuid matter: provider_ref holds it trimmed and in lower
    // case ("havrel:u-1"), while the link keeps " U-1 " as sent.
    const std::string havrel = R"({"kind":"havrel","havrel_source_uuid":" U-1 ","label":"Lib"})";
    EXPECT_EQ(declared(partner, havrel).dump(), R"({"created":true,"id":"Lib","kind":"havrel"})");
    EXPECT_EQ(declared(partner, havrel).dump(), R"({"created":false,"id":"Lib","kind":"havrel"})");
    EXPECT_EQ(partner.rows("SELECT provider_ref, links FROM catalogs WHERE name = 'Lib'"),
              (std::vector<std::string>{
                  R"(["havrel:u-1","[{\"app\":\"havrel\",\"label\":\"Lib\",\"sourceUuid\":\" U-1 \"}]"])"}));
    // The havrel source was declared twice, yet one change is recorded: the repeat must not
    // announce the link again.
    EXPECT_EQ(partner.rows("SELECT count(*) FROM changes WHERE kind = 'catalog_linked'"),
              (std::vector<std::string>{"[1]"}));

    struct Refusal {
        const char* body;
        int status;
        const char* code;
    };
    // 400 means a known kind lacks its required field, and blank text counts as lacking. 422 means
    // the body does not have the expected shape: a kind in the wrong letter case, no kind, or an
    // array. A null code leaves the body unchecked.
    static const Refusal refusals[] = {
        {R"({"kind":"havrel","havrel_source_uuid":"  "})", 400, "havrel_source_uuid_required"},
        {R"({"kind":"havrel"})", 400, "havrel_source_uuid_required"},
        {R"({"kind":"lightroom"})", 400, "path_required"},
        {R"({"kind":"folder","catalog_path":" "})", 400, "path_required"},
        {R"({"kind":"Lightroom","catalog_path":"/a.lrcat"})", 422, nullptr},
        {R"({"catalog_path":"/a.lrcat"})", 422, nullptr},
        {R"([1])", 422, nullptr},
    };
    // Sorted by name because SQL promises no row order without ORDER BY. The same list afterwards
    // shows that no refused declaration left a row behind.
    const auto before = partner.rows("SELECT name FROM catalogs ORDER BY name");
    for (const Refusal& r : refusals) {
        auto answer = partner.send("POST", "/v1/sources/declare", r.body);
        EXPECT_EQ(answer.status, r.status) << r.body;
        if (r.code) {
            EXPECT_EQ(answer.body, std::string(R"({"error":{"code":")") + r.code +
                                       R"(","details":null,"message":"the declaration is incomplete"}})");
        }
    }
    EXPECT_EQ(partner.rows("SELECT name FROM catalogs ORDER BY name"), before);
}

} // namespace partner_sources_test
