// JSON forms of the decision records: byte-ordered keys, round trips, refusals, event sources.
#include "core/taxonomy/candidates.hpp"
#include "core/taxonomy/event_source.hpp"
#include "core/taxonomy/identification.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using namespace taxonomy;
using nlohmann::json;

TEST(DecisionJson, EventSourceLinks) {
    struct Case {
        const char* source;
        std::optional<std::string> reference;
        std::optional<std::string> url;
    };
    static const Case cases[] = {
        {"inat_taxon_change", "42", "https://www.inaturalist.org/taxon_changes/42"},
        {"inat_taxon_change", "", std::nullopt},
        {"inat_taxon_change", std::nullopt, std::nullopt},
        {"ioc", "42", std::nullopt},
    };
    // A link needs both a source with a known address form and a non-empty reference; an empty
    // string counts like a missing one.
    for (const auto& c : cases) EXPECT_EQ(event_source(c.source, c.reference, "2020-05-01").url, c.url) << c.source;
    // Missing values are written as null and not left out, so a reader finds all four keys.
    EXPECT_EQ(json(event_source("ioc", std::nullopt, std::nullopt)).dump(),
              R"({"date":null,"name":"ioc","reference":null,"url":null})");
}

TEST(DecisionJson, ResolvedCandidateWrittenInByteOrderAndReadBack) {
    ResolvedCandidate c;
    c.catalog_id = 4001;
    c.node_id = 400;
    c.scientific_name = "Alpha one";
    c.score = 0.5f;
    // The second value is the tie flag, written as "tied" next to the kind.
    c.origin = OriginSplitMember{"Gamma legacy", true};
    c.has_range = true;
    c.geo_badge = "present";
    c.geo_km = 12.5;
    c.domestic = true;
    c.taxonomy.genus = "Alpha";
    // The comparison is on text, so a renamed or reordered key fails it. 0.5 and 12.5 are exact in
    // binary and print without stray digits.
    EXPECT_EQ(json(c).dump(),
              R"({"catalog_id":4001,"domestic":true,"geo_badge":"present","geo_km":12.5,"has_range":true,)"
              R"("node_id":400,"origin":{"from":"Gamma legacy","kind":"split_member","tied":true},)"
              R"("scientific_name":"Alpha one","score":0.5,"taxonomy":{"class":null,"family":null,"genus":"Alpha",)"
              R"("kingdom":null,"order":null,"phylum":null,"species":null}})");
    EXPECT_EQ(resolved_candidate_from_json(json(c)).value(), c);

    ResolvedCandidate plain;
    plain.scientific_name = "Beta one";
    const json written = plain;
    // Badge, distance and the domestic mark vanish when unset, while an unset catalog id stays as
    // null. The reader has to accept both forms of absence.
    EXPECT_FALSE(written.contains("domestic") || written.contains("geo_badge") || written.contains("geo_km"));
    EXPECT_TRUE(written["catalog_id"].is_null());
    EXPECT_EQ(resolved_candidate_from_json(written).value(), plain);

    const CandidateOrigin origins[] = {OriginDirect{}, OriginRenamed{"A b"}, OriginAlsoKnownAs{"C d", "probable"},
                                       OriginHomonym{{"E f", "G h"}}};
    // The origin kinds not used above; each must come back as the same alternative with the same
    // contents.
    for (const auto& origin : origins) EXPECT_EQ(candidate_origin_from_json(json(origin)).value(), origin);
    plain.score = std::numeric_limits<float>::quiet_NaN();
    // JSON has no NaN, so the score is written as null and must be read back as NaN. The trip
    // through text matters, since the json value in memory would still hold the NaN. NaN never
    // equals itself, hence isnan.
    EXPECT_TRUE(std::isnan(resolved_candidate_from_json(json::parse(json(plain).dump())).value().score));

    // An unknown kind or a value of the wrong type comes back as an error result, not as an
    // exception.
    EXPECT_FALSE(candidate_origin_from_json(json::parse(R"({"kind":"lumped"})")));
    EXPECT_FALSE(resolved_candidate_from_json(json::parse(R"({"node_id":"x"})")));
}

TEST(DecisionJson, IdentificationPathRoundTripAndLevels) {
    IdentificationPath path;
    path.level = IdentifiableLevel::core;
    // The five routes use a different step kind each, so a single round trip exercises all of
    // them.
    path.routes.push_back({4001, 400, "Alpha one", StepDirect{}, IdentifiableLevel::core});
    path.routes.push_back({4002, 401, "Alpha vetus", StepRenamed{event_source("ioc", "9", std::nullopt)},
                           IdentifiableLevel::former_name});
    path.routes.push_back({4070, 470, "Theta legacy", StepSplit{2, true, std::nullopt}, IdentifiableLevel::by_location});
    path.routes.push_back({4041, 441, "Epsilon dubius", StepAlsoKnownAs{"probable", std::nullopt},
                           IdentifiableLevel::not_identifiable});
    path.routes.push_back({4060, 460, "Eta vetus", StepElsewhere{460, "Eta vetus", "direct"},
                           IdentifiableLevel::not_identifiable});
    const json written = path;
    // Index 2 is the split route. Its missing source is written as null inside the step.
    EXPECT_EQ(written["routes"][2].dump(),
              R"({"catalog_id":4070,"learned_name":"Theta legacy","learned_node_id":470,"level":"by_location",)"
              R"("step":{"kind":"split","location_can_decide":true,"members":2,"source":null}})");
    // Comparing whole records catches a field that is written but not read back.
    EXPECT_EQ(identification_path_from_json(written).value(), path);

    for (const char* text : {"core", "former_name", "by_location", "candidate", "not_identifiable"})
        EXPECT_EQ(level_text(level_from_text(text).value()), text);
    auto best = identifiable_level_from_json(json::parse(R"("best")"));
    ASSERT_FALSE(best);
    // The code tells a caller that the text was bad, as opposed to some other failure.
    EXPECT_EQ(best.error().code, Errc::parse);
    // The routes are valid here, so the refusal comes from the nested level: one bad part rejects
    // the whole path.
    EXPECT_FALSE(identification_path_from_json(json::parse(R"({"level":"best","routes":[]})")));
    EXPECT_FALSE(route_step_from_json(json::parse(R"({"kind":"moved"})")));

    const SplitMemberInfo member{471, "Theta borealis", true};
    EXPECT_EQ(json(member).dump(), R"({"name":"Theta borealis","node_id":471,"nominate":true})");
    EXPECT_EQ(split_member_info_from_json(json(member)).value(), member);
}
