// Taxon profiles and their name history over the fixture taxonomy.
#include "core/taxonomy/profile.hpp"

#include "core/taxonomy/taxonomy_db.hpp"
#include "core/tests/taxonomy/taxonomy_test_support.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using taxonomy_test::ok;

// Three names are added to node 70, one for each branch of the history: a rename with a reference
// that can become a link, a rename whose reference is empty, and a homonym without a date.
testing_support::TaxonomyFixtureOptions profile_options() {
    testing_support::TaxonomyFixtureOptions options;
    options.extra_taxonomy_sql.push_back(
        "INSERT INTO taxon_synonyms VALUES "
        "('Parus olim', 70, 'certain', 'rename', 'inat_taxon_change', '42', DATE '2020-05-06'), "
        "('Parus vetus', 70, 'certain', 'rename', 'inat_taxon_change', '', DATE '2019-01-01'), "
        "('Larus antiquus', 70, 'certain', 'homonym', 'ioc', NULL, NULL)");
    return options;
}

using ProfileTest = taxonomy_test::TaxonomyFixtureOf<profile_options>;

// Reduces each event to its kind and keeps the order, so a test can compare the whole sequence at
// once.
std::vector<std::string> kinds_of(const std::vector<taxonomy::TaxonEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
        out.emplace_back(taxonomy::event_kind(e));
    return out;
}

// An unknown id is a successful answer that holds nothing. An error is kept for queries that fail.
TEST_F(ProfileTest, MissingNodeIsAbsent) {
    EXPECT_FALSE(ok(db().taxon_profile(999999)).has_value());
}

// One split is seen from both ends. The old species 60 lists both members with the nominate one
// first, and each member points back to 60 and lists the other as its sibling.
TEST_F(ProfileTest, SplitLegacyAndMembers) {
    auto legacy = ok(db().taxon_profile(60));
    ASSERT_TRUE(legacy);
    // Events are a variant, so the split is found by the type it holds and not by its position in
    // the history.
    auto split_into = std::find_if(legacy->events.begin(), legacy->events.end(), [](const auto& e) {
        return std::holds_alternative<taxonomy::EventSplitInto>(e);
    });
    ASSERT_NE(split_into, legacy->events.end());
    const auto& into = std::get<taxonomy::EventSplitInto>(*split_into);
    ASSERT_EQ(into.members.size(), 2u);
    EXPECT_EQ(into.members[0], (taxonomy::SplitMemberInfo{61, "Curruca cantillans", true}));
    EXPECT_EQ(into.members[1], (taxonomy::SplitMemberInfo{62, "Curruca iberiae", false}));
    EXPECT_EQ(into.source.reference, "IOC 11.2");

    struct Case {
        std::int64_t node;
        bool nominate;
        std::int64_t sibling;
    };
    // A member must not appear among its own siblings, so 61 expects just 62, and 62 expects just
    // 61.
    for (const Case& c : {Case{61, true, 62}, Case{62, false, 61}}) {
        auto member = ok(db().taxon_profile(c.node));
        ASSERT_TRUE(member);
        // All matching events are collected, so that a split reported twice for one member fails
        // the size check.
        std::vector<taxonomy::EventSplitFrom> from;
        for (const auto& e : member->events)
            if (auto* f = std::get_if<taxonomy::EventSplitFrom>(&e)) from.push_back(*f);
        ASSERT_EQ(from.size(), 1u) << c.node;
        EXPECT_EQ(from[0].legacy_node_id, 60);
        EXPECT_EQ(from[0].legacy, "Sylvia cantillans");
        EXPECT_EQ(from[0].nominate, c.nominate);
        ASSERT_EQ(from[0].siblings.size(), 1u);
        EXPECT_EQ(from[0].siblings[0].node_id, c.sibling);
    }
}

TEST_F(ProfileTest, FormerNamesHomonymsAndSources) {
    auto gull = ok(db().taxon_profile(70));
    ASSERT_TRUE(gull);
    // Newest first, undated last.
    EXPECT_EQ(kinds_of(gull->events),
              (std::vector<std::string>{"renamed_from", "renamed_from", "homonym"}));
    // std::get throws if the event holds another kind, so these lines rely on the order checked
    // just above.
    const auto& olim = std::get<taxonomy::EventRenamedFrom>(gull->events[0]);
    EXPECT_EQ(olim.name, "Parus olim");
    EXPECT_EQ(olim.source.date, "2020-05-06");
    ASSERT_TRUE(olim.source.url);
    // The link is built from the reference 42. Checking just the end leaves the host open.
    EXPECT_TRUE(olim.source.url->ends_with("/taxon_changes/42"));
    // An empty reference must give no link, or the link would lead nowhere.
    EXPECT_EQ(std::get<taxonomy::EventRenamedFrom>(gull->events[1]).source.url, std::nullopt);
    const auto& homonym = std::get<taxonomy::EventHomonym>(gull->events[2]);
    // No other taxon has used this name, so the homonym is still reported but with an empty list.
    EXPECT_TRUE(homonym.others.empty());

    // A former name shared with another taxon lists it.
    auto great_tit = ok(db().taxon_profile(7));
    ASSERT_TRUE(great_tit);
    // The event is searched by name because this taxon can have several homonyms.
    auto shared =
        std::find_if(great_tit->events.begin(), great_tit->events.end(), [](const auto& e) {
            auto* h = std::get_if<taxonomy::EventHomonym>(&e);
            return h && h->name == "Parus ambiguus";
        });
    ASSERT_NE(shared, great_tit->events.end());
    // The list holds the other taxa with this former name and leaves out the taxon being shown.
    EXPECT_EQ(std::get<taxonomy::EventHomonym>(*shared).others,
              std::vector<std::string>{"Cyanistes caeruleus"});
}

// A name can pass to more than one taxon. Each new holder gets an event of its own, and the order
// of these events is checked too.
TEST_F(ProfileTest, NameTakenOverByTwoTaxa) {
    auto old = ok(db().taxon_events(41, "Parus ater"));
    std::vector<std::string> now;
    for (const auto& e : old)
        if (auto* n = std::get_if<taxonomy::EventNowKnownAs>(&e)) now.push_back(n->name);
    EXPECT_EQ(now, (std::vector<std::string>{"Parus major", "Periparus ater"}));
}

TEST_F(ProfileTest, RecordFieldsAndJson) {
    auto p = ok(db().taxon_profile(7));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "Parus major");
    EXPECT_EQ(p->rank, "species");
    EXPECT_EQ(p->authority, "Linnaeus, 1758");
    EXPECT_EQ(p->iucn, "LC");
    EXPECT_FALSE(p->domestic);
    EXPECT_EQ(p->subspecies, 2u);
    EXPECT_EQ(p->taxonomy.genus, "Parus");
    // A plain json object sorts its keys, which is why the expected list is alphabetical. The list
    // is complete, so a field added to the profile has to be added here as well.
    nlohmann::json j = *p;
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"authority", "common", "domestic", "events", "extinction",
                                        "has_range", "id", "identification", "iucn", "marine",
                                        "name", "rank", "status", "subspecies", "taxonomy"}));
    // A value that is absent is written as null and its key is kept, so readers can count on every
    // key being there.
    EXPECT_TRUE(j["extinction"].is_null());
    // Each event carries its kind as a field, which tells a reader of the JSON which variant it
    // holds.
    EXPECT_EQ(j["events"][0]["kind"], "homonym");
}

// The extinction table is optional: without it the field is empty and the rest of the profile is
// still served.
TEST(ProfileWithoutExtinction, ProfileStillServed) {
    testing_support::TempDir dir;
    testing_support::TaxonomyFixtureOptions options;
    options.without = {"extinction"};
    auto db = taxonomy_test::open_fixture(dir.path(), options);
    auto p = ok(db.taxon_profile(80));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->extinction, std::nullopt);
}

// A direct match needs no explanation and yields no text. For a split member the flag decides
// whether (tied) is added, and the names of a homonym are joined with a comma and a space.
TEST(DescribeOrigin, Wording) {
    using taxonomy::TaxonomyDb;
    struct Case {
        taxonomy::CandidateOrigin origin;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {taxonomy::OriginDirect{}, std::nullopt},
        {taxonomy::OriginRenamed{"Parus caeruleus"}, "renamed from Parus caeruleus"},
        {taxonomy::OriginSplitMember{"Sylvia cantillans", true},
         "split from Sylvia cantillans (tied)"},
        {taxonomy::OriginSplitMember{"Sylvia cantillans", false}, "split from Sylvia cantillans"},
        {taxonomy::OriginAlsoKnownAs{"Parus ater", "certain"},
         "also known as Parus ater (certain)"},
        {taxonomy::OriginHomonym{{"A b", "C d"}}, "homonym of A b, C d"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TaxonomyDb::describe_origin(c.origin), c.text);
}

} // namespace
