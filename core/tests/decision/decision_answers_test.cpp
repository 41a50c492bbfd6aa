// Candidate resolution and geo-ranked lists on the decision fixture plus the benchmark's
// generated taxonomy, compared with the answers recorded before the decision read its facts from
// memory (fixtures/decision_answers.json): cold, warm and at several places.
#include "core/tests/decision/bench_taxonomy.hpp"
#include "core/tests/decision/decision_test_support.hpp"

#include <nlohmann/json.hpp>

#include <fstream>

using namespace taxonomy;
using decision_test::ok;

namespace {

using Pairs = std::vector<std::pair<std::int64_t, float>>;

testing_support::TaxonomyFixtureOptions answers_options() {
    // The benchmark species are added on top of the decision species, so one database serves the
    // cases that mix both.
    auto options = decision_test::decision_options();
    decision_bench::add_bench_species(options);
    return options;
}

// A range cell off the grid (of a node no case uses) keeps the range verdicts in statements.
testing_support::TaxonomyFixtureOptions off_grid_options() {
    // Rows 0 to 179 of 361 columns end at key 64979, so 70000 cannot be a cell of the grid.
    auto options = answers_options();
    options.extra_geo_sql.push_back("INSERT INTO geo_cells VALUES (99999999, 70000, 1)");
    return options;
}

// Both fixtures hold the same species and differ in the one stray cell. The recorded answers must
// come out identical on either path; only the number of statements may differ.
class DecisionAnswers : public taxonomy_test::TaxonomyFixtureOf<answers_options> {};
class DecisionAnswersOffGrid : public taxonomy_test::TaxonomyFixtureOf<off_grid_options> {};

nlohmann::json recorded_answers() {
    std::ifstream in(testing_support::source_dir() /
                     "core/tests/decision/fixtures/decision_answers.json");
    // With exceptions turned off, a missing or broken file yields a discarded value, which the
    // caller rejects because it is not an object.
    return nlohmann::json::parse(in, nullptr, false);
}

// The resolution at `place` (or without one) and the geo-ranked list, as one JSON text.
std::string answer_of(const TaxonomyDb& db, const Pairs& pairs,
                      std::optional<geo_prior::Place> place,
                      const std::optional<std::string>& label) {
    // Objects of this library keep their keys sorted, so equal answers always give equal text.
    nlohmann::json out = nlohmann::json::object();
    out["resolved"] = ok(db.resolve_candidates_for(pairs, place, label));
    if (place) {
        auto stored = nlohmann::json::array();
        // The ranked list takes stored JSON and not pairs, so the same ids and scores are written
        // in that form first.
        for (const auto& [id, score] : pairs)
            stored.push_back({{"catalogId", id}, {"confidence", score}});
        auto ranked = ok(db.geo_ranked_candidates_json(stored.dump(), *place, label));
        // Null means that a place was given but no ranked list came back; without a place the key
        // is absent altogether.
        out["geoRanked"] = ranked ? nlohmann::json(*ranked) : nlohmann::json(nullptr);
    }
    return out.dump();
}

Pairs bench_box(int photo, int box) {
    return decision_bench::box_candidates(photo, box);
}

void expect_recorded_answers(const TaxonomyDb& db) {
    // An empty lat marks a case without a place. `lat` and `lon` are set or left out together.
    struct Case {
        const char* name;
        Pairs pairs;
        std::optional<double> lat, lon;
        std::optional<std::int64_t> accuracy_m;
        std::optional<std::string> label;
    };
    // The scores add up to 4.0, so they are no distribution, and the last id is unknown to the
    // taxonomy. Changing an entry invalidates the recorded text of each case that uses this list.
    const Pairs mixed{{4001, 0.5f}, {4002, 0.3f}, {4003, 0.2f}, {4010, 0.3f},
                      {4011, 0.5f}, {4020, 0.1f}, {4040, 0.2f}, {4041, 0.2f},
                      {4050, 0.1f}, {4053, 0.1f}, {4060, 0.1f}, {4070, 0.3f},
                      {4080, 0.2f}, {4081, 0.2f}, {4090, 0.1f}, {999999, 0.6f}};
    Pairs with_bench = bench_box(3, 2);
    // The first six entries, 4001 to 4020, follow the benchmark candidates; the unknown id is not
    // among them.
    with_bench.insert(with_bench.end(), mixed.begin(), mixed.begin() + 6);
    const Case cases[] = {
        {"bench box 0 at Paris", bench_box(0, 0), 48.85, 2.35, {}, {}},
        {"bench box 1 at Paris", bench_box(0, 1), 48.85, 2.35, {}, {}},
        {"bench box 2 without place", bench_box(0, 2), {}, {}, {}, {}},
        {"bench box 3 at Sydney, wide ring", bench_box(0, 3), -33.9, 151.2, 60000, {}},
        {"bench photo 7 box 1 near the pole", bench_box(7, 1), 89.5, 179.9, {}, {}},
        {"decision species without place", mixed, {}, {}, {}, {}},
        {"decision species at Paris", mixed, 48.85, 2.35, {}, {}},
        {"decision species in the south", mixed, -40.5, 20.5, 5000, {}},
        {"decision species across the antimeridian", mixed, -17.2, 179.8, {}, {}},
        {"domestic name with a label",
         {{4030, 0.7f}, {4001, 0.2f}},
         10.5,
         20.5,
         {},
         std::string("dog")},
        {"bench and decision species mixed", with_bench, 10.5, 20.5, {}, {}},
        {"unknown ids only", {{999999, 0.6f}, {12, 0.3f}}, 48.85, 2.35, {}, {}},
    };
    const auto recorded = recorded_answers();
    // A failed ASSERT leaves only this helper, which has to return void for that. It stops here
    // before a missing recording fails every case in turn.
    ASSERT_TRUE(recorded.is_object());
    // Each case twice: the first answer reads the taxonomy, the second what the handle kept.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& c : cases) {
            // The trace tells the cold pass from the warm one, so a failure shows whether reading
            // or keeping the facts went wrong.
            SCOPED_TRACE(std::string(c.name) + (pass == 0 ? " (first)" : " (again)"));
            const auto place =
                c.lat ? geo_prior::Place::make(c.lat, c.lon, c.accuracy_m) : std::nullopt;
            // Place::make can refuse coordinates. Without this check such a case would quietly run
            // as one without a place.
            ASSERT_EQ(place.has_value(), c.lat.has_value());
            ASSERT_TRUE(recorded.contains(c.name));
            // The recording stores each answer as a string holding JSON, so the match is exact to
            // the last digit and includes the order of the candidates.
            EXPECT_EQ(answer_of(db, c.pairs, place, c.label),
                      recorded[c.name].get<std::string>());
        }
    }
}

} // namespace

TEST_F(DecisionAnswers, SameAnswersAsTheRecordedOnes) {
    expect_recorded_answers(db());
}

TEST_F(DecisionAnswersOffGrid, SameAnswersWhenTheRangesStayInTheDatabase) {
    // Here the range verdicts come from statements instead of kept cells, yet the recordings are
    // the same ones.
    expect_recorded_answers(db());
}

TEST_F(DecisionAnswers, SpeciesAlreadyDecidedRunNoStatement) {
    const Pairs photo = bench_box(11, 0);
    const auto paris = *geo_prior::Place::make(48.85, 2.35);
    const auto lyon = *geo_prior::Place::make(45.75, 4.85);
    const auto first = ok(db().resolve_candidates_for(photo, paris, std::nullopt));
    // Counted after the first answer, so the loading done for it is not held against the calls
    // that follow.
    const auto before = db().statements_run();
    EXPECT_EQ(ok(db().resolve_candidates_for(photo, paris, std::nullopt)), first);
    // Leaving out the place may change details of the candidates but not how many there are, and
    // it needs no statement either.
    EXPECT_EQ(ok(db().resolve_candidates_for(photo, std::nullopt, std::nullopt)).size(),
              first.size());
    EXPECT_EQ(db().statements_run(), before);
    // Another place reads its range verdicts from the kept cells.
    (void)ok(db().resolve_candidates_for(photo, lyon, std::nullopt));
    EXPECT_EQ(db().statements_run(), before);
}

TEST_F(DecisionAnswers, NewSpeciesAtANewPlaceRunNoStatement) {
    (void)ok(db().resolve_candidates_for(bench_box(12, 0), std::nullopt, std::nullopt));
    // Photo 12 has already been answered, so the handle is warm. Photo 13 comes after the count,
    // and a statement for any species it adds would show.
    const auto before = db().statements_run();
    const auto oslo = *geo_prior::Place::make(59.9, 10.75);
    // The non-empty check keeps the count from holding merely because nothing was resolved.
    for (int box = 0; box < decision_bench::kBoxes; ++box)
        EXPECT_FALSE(ok(db().resolve_candidates_for(bench_box(13, box), oslo, std::nullopt)).empty());
    EXPECT_EQ(db().statements_run(), before);
}

TEST_F(DecisionAnswersOffGrid, AnotherPlaceAsksForItsRangeVerdictsOnce) {
    const Pairs photo = bench_box(11, 0);
    const auto paris = *geo_prior::Place::make(48.85, 2.35);
    const auto lyon = *geo_prior::Place::make(45.75, 4.85);
    (void)ok(db().resolve_candidates_for(photo, paris, std::nullopt));
    // The verdicts for Paris are known by now; the repeat that follows must find them kept.
    const auto before = db().statements_run();
    (void)ok(db().resolve_candidates_for(photo, paris, std::nullopt));
    EXPECT_EQ(db().statements_run(), before);
    (void)ok(db().resolve_candidates_for(photo, lyon, std::nullopt));
    // One statement serves the candidates of the whole box at the new place, not one for each
    // species.
    EXPECT_EQ(db().statements_run(), before + 1);
}
