// "/taxonomy/regional-forms" and "/taxonomy/regional-form" through the route table: the chosen
// names over the taxonomy's, the photo's place and country, the confirmed form, and the answers
// without a taxonomy and for a failing taxonomy query.
#include "desktop/taxonomy/regional_form_routes.hpp"

#include "core/database/name_choices.hpp"
#include "desktop/tests/taxonomy/taxonomy_rig.hpp"

#include <gtest/gtest.h>

namespace regional_form_routes_test {

using json = nlohmann::json;
using taxonomy_rig::Rig;
using taxonomy_rig::RigOptions;

// The user chose the second English name of the alpine blue tit.
void choose_alpine_name(Rig& rig) {
    // The writer lock is held until this helper returns, so it is free again before the test sends
    // a request.
    auto writer = rig.app().db.writer.lock();
    auto done = database_migrations::set_form_name_choice(
        writer.conn(), "Cyanistes caeruleus alpinus", "en", "Alp's Blue Tit");
    // A failed ASSERT returns from this helper alone; the calling test runs on, so its name checks
    // would then fail as well.
    ASSERT_TRUE(done) << done.error().message;
}

// Indexes the forms by trinomial so that checks don't depend on list order. The value stays json
// because a form's name may be null; if a trinomial came twice, the last one would win.
std::map<std::string, json> names_by_trinomial(const json& forms) {
    std::map<std::string, json> names;
    for (const json& form : forms)
        names[form["trinomial"]] = form["name"];
    return names;
}

TEST(RegionalForms, DetailWithChosenName) {
    Rig rig;
    choose_alpine_name(rig);
    json alpine = rig.get_json("/taxonomy/regional-form?trinomial=Cyanistes%20caeruleus%20alpinus");
    // The stored choice replaces the taxonomy's name. The Balearic form below has no choice and
    // keeps its own, which shows that a choice applies to one trinomial and not to the whole
    // species.
    EXPECT_EQ(alpine["form"]["name"], "Alp's Blue Tit");
    EXPECT_EQ(alpine["speciesId"], 13);
    EXPECT_EQ(alpine["species"], "Cyanistes caeruleus");
    json balearic =
        rig.get_json("/taxonomy/regional-form?trinomial=Cyanistes%20caeruleus%20balearicus");
    EXPECT_EQ(balearic["form"]["name"], "Balearic Blue Tit");

    // A trinomial the taxonomy lacks is a 404, while leaving out the parameter is a 400.
    auto unknown = rig.get("/taxonomy/regional-form?trinomial=Nullus%20nullus%20nullus");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, R"({"error":"no such subspecies"})");
    EXPECT_EQ(rig.get("/taxonomy/regional-form").status, 400);
}

TEST(RegionalForms, ListWithPlaceAndConfirmedForm) {
    Rig rig;
    choose_alpine_name(rig);
    // Accuracies 25000 and 25001 sit on either side of the limit for a precise place, and NULL
    // covers a photo with no stated accuracy. All three detections belong to photo 1, which has a
    // position.
    rig.exec("INSERT INTO images (id, lr_id, lat, lon, location_accuracy_m) VALUES "
             "(1, 'exact', 45.5, 12.5, 25000), (2, 'vague', 45.5, 12.5, 25001), "
             "(3, 'plain', 45.5, 12.5, NULL), (4, 'nowhere', NULL, NULL, NULL);"
             "INSERT INTO detections (id, image_id, validated_form) VALUES "
             "(501, 1, 'Cyanistes caeruleus alpinus'), (502, 1, NULL), "
             "(503, 1, 'Parus major corsus')");

    // Without a photo: no place; the label's binomial is looked up; chosen names per trinomial.
    json list =
        rig.get_json("/taxonomy/regional-forms?species=Cyanistes%20caeruleus%20(Blue%20Tit)");
    EXPECT_EQ(list["species"], "Cyanistes caeruleus");
    EXPECT_EQ(list["place"], nullptr);
    EXPECT_EQ(list["confirmed"], nullptr);
    EXPECT_EQ(list["forms"].size(), 5u);
    const auto names = names_by_trinomial(list["forms"]);
    EXPECT_EQ(names.at("Cyanistes caeruleus alpinus"), "Alp's Blue Tit");
    EXPECT_EQ(names.at("Cyanistes caeruleus balearicus"), "Balearic Blue Tit");
    EXPECT_TRUE(list["decision"].contains("kind"));

    // Both expectations are JSON texts compared with dump(), so "null" means JSON null and a
    // string carries its own quotes. The keys come out in alphabetical order.
    struct Case {
        const char* query;
        const char* place;
        const char* confirmed;
    };
    // 25000 is still precise, 25001 is not, and an unknown accuracy counts as precise. The detId
    // rows expect no place although their photo has one: the place follows lrId alone. An unknown
    // lrId or detId gives null, not an error.
    static const Case cases[] = {
        {"&lrId=exact", R"({"accuracyM":25000,"country":"IT","precise":true})", "null"},
        {"&lrId=vague", R"({"accuracyM":25001,"country":"IT","precise":false})", "null"},
        {"&lrId=plain", R"({"accuracyM":null,"country":"IT","precise":true})", "null"},
        {"&lrId=nowhere", "null", "null"},
        {"&lrId=unknown", "null", "null"},
        {"&detId=501", "null", R"("Cyanistes caeruleus alpinus")"},
        {"&detId=502", "null", "null"},
        {"&detId=503", "null", "null"}, // a form of another species
        {"&detId=999", "null", "null"},
    };
    for (const Case& c : cases) {
        json body = rig.get_json(
            std::string("/taxonomy/regional-forms?species=Cyanistes%20caeruleus") + c.query);
        EXPECT_EQ(body["place"].dump(), c.place) << c.query;
        EXPECT_EQ(body["confirmed"].dump(), c.confirmed) << c.query;
    }

    // Without a country index the place has no country.
    rig.app().geo_index = nullptr;
    // This must come after the table above, whose rows expect "IT": the index stays unset for the
    // rest of this rig. Position and accuracy are still reported.
    EXPECT_EQ(
        rig.get_json("/taxonomy/regional-forms?species=Cyanistes%20caeruleus&lrId=exact")["place"]
            .dump(),
        R"({"accuracyM":25000,"country":null,"precise":true})");

    EXPECT_EQ(rig.get("/taxonomy/regional-forms").status, 400);
    EXPECT_EQ(rig.get("/taxonomy/regional-forms?species=Parus%20major&detId=x").status, 400);
}

TEST(RegionalForms, WithoutTaxonomyAndFailedQuery) {
    Rig bare({.taxonomy = std::nullopt});
    auto list = bare.get("/taxonomy/regional-forms?species=Parus%20major%20(Great%20Tit)&detId=1");
    EXPECT_EQ(list.status, 200);
    // The raw strings need the x delimiter because the text holds a parenthesis followed by a
    // quote, which would end a plain one. The label comes back whole here, not cut to its
    // binomial.
    EXPECT_EQ(list.body, R"x({"confirmed":null,"decision":{"kind":"none"},"forms":[],)x"
                         R"x("species":"Parus major (Great Tit)"})x");
    auto detail = bare.get("/taxonomy/regional-form?trinomial=Parus%20major%20corsus");
    EXPECT_EQ(detail.status, 503);
    EXPECT_EQ(detail.body, R"({"error":"taxonomy not loaded"})");

    RigOptions broken;
    // Leaving these two tables out of the fixture makes the form queries fail while the taxonomy
    // itself still opens.
    broken.taxonomy->without = {"regional_form_names", "region_names"};
    Rig rig(broken);
    json failed = rig.get_json("/taxonomy/regional-forms?species=Parus%20major%20(Great%20Tit)");
    ASSERT_TRUE(failed["error"].is_string()) << failed.dump();
    // The error text is checked only for being a string, then removed so that the rest can be
    // compared exactly. Here the label is already reduced to "Parus major", and neither "place"
    // nor "confirmed" is present.
    failed.erase("error");
    EXPECT_EQ(failed.dump(), R"({"decision":{"kind":"none"},"forms":[],"species":"Parus major"})");
    EXPECT_EQ(rig.get_json("/taxonomy/regional-form?trinomial=Parus%20major%20corsus", 500).size(),
              1u);
}

} // namespace regional_form_routes_test
