// Keyword list resolution per subject group and for the whole photo.
#include "core/metadata_sync/keyword_list.hpp"

#include "core/tests/metadata_sync/metadata_sync_fixture.hpp"

#include <gtest/gtest.h>

namespace keyword_list_test {

using metadata_sync::MissingPolicy;
using metadata_sync::PhotoFacts;
using metadata_sync::ResolveContext;
using metadata_sync::TokenWarning;
using namespace metadata_sync_fixture;

// Runs resolve_keyword_list over a table of cases, each pairing a per-subject template and a
// whole-photo template with facts and a context, and compares keywords and warnings, order
// included. The facts come from the shared fixture, and the copies made at the top drop a genus or
// add a location and a date to steer what is missing. The cases expect one keyword per
// comma-separated item, repeats dropped, and subject keywords ahead of global ones. A failing case
// prints its name and the loop goes on.
TEST(KeywordList, Resolve) {
    PhotoFacts fox_and_bare_wolf = two_foxes_one_wolf();
    // Index 0 is the wolf, since the fixture puts it first. The foxes keep their genus, so {genus}
    // still gives Vulpes once and the warning names Wolf alone.
    fox_and_bare_wolf.subjects[0].genus.reset();
    PhotoFacts no_genus = one_fox();
    no_genus.subjects[0].genus.reset();
    PhotoFacts trip = one_fox();
    trip.location = "Camargue";
    trip.date = "2024-05-01";
    ResolveContext blank;
    blank.missing = MissingPolicy::blank;
    ResolveContext skip;
    skip.missing = MissingPolicy::skip_field;
    struct Case {
        const char* name;
        std::string keyword_template;
        std::string global_template;
        PhotoFacts facts;
        ResolveContext context;
        std::vector<std::string> keywords;
        std::vector<TokenWarning> warnings;
    };
    // Two foxes outnumber one wolf, so "Red Fox" must come before "Wolf" although the wolf was
    // detected first. An item with a missing value is dropped on its own under skip_field, and its
    // neighbour Vulpes stays.
    const Case cases[] = {
        {"one per subject, most first", "{common-name}", "", two_foxes_one_wolf(), {}, {"Red Fox", "Wolf"}, {}},
        {"two items", "{common-name}, {genus}", "", one_fox(), {}, {"Red Fox", "Vulpes"}, {}},
        {"ASCII case repeat", "{common-name}, red fox", "", one_fox(), {}, {"Red Fox"}, {}},
        {"synonyms item", "{synonyms} ", "", one_fox(), {}, {"Renard roux", "Zorro rojo"}, {}},
        {"missing for one", "{genus}", "", fox_and_bare_wolf, blank, {"Vulpes"},
         {TokenWarning::missing_for("genus", {"Wolf"})}},
        {"missing for all", "{genus}", "", no_genus, blank, {}, {TokenWarning::missing_of("genus")}},
        {"unconfigured language", "{common-name:de}", "", one_fox(), {}, {},
         {TokenWarning::unknown("common-name:de")}},
        {"global", "", "{date}, {common-name}", trip, {}, {"2024-05-01"}, {TokenWarning::not_global("common-name")}},
        {"global text and token", "", "Trip {location}", trip, {}, {"Trip Camargue"}, {}},
        {"global unknown stays", "", "{foo}", trip, {}, {"{foo}"}, {TokenWarning::unknown("foo")}},
        {"global language token removed", "", "{common-name:fr}", trip, {}, {},
         {TokenWarning::not_global("common-name:fr")}},
        {"skip field per item", "{common-name} {location}, {genus}", "", one_fox(), skip, {"Vulpes"},
         {TokenWarning::missing_of("location")}},
        {"subject keywords before global", "{common-name}", "{location}", trip, {}, {"Red Fox", "Camargue"}, {}},
        {"empty templates", "", "", two_foxes_one_wolf(), {}, {}, {}},
    };
    for (const Case& c : cases) {
        const auto list = metadata_sync::resolve_keyword_list(c.keyword_template, c.global_template, c.facts, c.context);
        EXPECT_EQ(list.keywords, c.keywords) << c.name;
        EXPECT_EQ(list.warnings, c.warnings) << c.name;
    }
}

} // namespace keyword_list_test
