// The species a detection stands for, and the keyword plans of detection edits.
#include "core/keywords/plans.hpp"

#include "core/db/duckdb_connection.hpp"
#include "core/group_label/group_label.hpp"
#include "core/keywords/effective_species.hpp"
#include "core/keywords/lineage.hpp"
#include "core/tests/keywords/keyword_store.hpp"
#include "core/tests/keywords/keywords_test_support.hpp"
#include "core/tests/support/small_db.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace plans_test {

// Checks the rule for picking a species: the validated name counts only if it is non-empty and the
// state is exactly "validated" or "overridden". In any other case the label of the first candidate
// is used, and if that can't be read the result is nullopt.
TEST(EffectiveSpecies, ValidatedSpeciesElseTopCandidate) {
    struct Case {
        const char* candidates;
        std::optional<std::string> validated;
        const char* state;
        std::optional<std::string> expected;
    };
    // The j delimiter is needed because the JSON itself contains `)"` after "Red Fox", which would
    // end a plain raw string early.
    const std::string fox = R"j([{"label":"Vulpes vulpes (Red Fox)"},{"label":"Pica pica"}])j";
    // The state is compared with case, so "Validated" falls back to the fox. The last rows show
    // that only the first array element is consulted: with a numeric label in front, the valid
    // "Pica pica" behind it is not used.
    static const Case cases[] = {
        {fox.c_str(), "Pica pica", "validated", "Pica pica"},
        {fox.c_str(), "Pica pica", "overridden", "Pica pica"},
        {fox.c_str(), "Pica pica", "to_review", "Vulpes vulpes (Red Fox)"},
        {fox.c_str(), "Pica pica", "Validated", "Vulpes vulpes (Red Fox)"},
        {fox.c_str(), "", "validated", "Vulpes vulpes (Red Fox)"},
        {fox.c_str(), std::nullopt, "validated", "Vulpes vulpes (Red Fox)"},
        {"[]", std::nullopt, "to_review", std::nullopt},
        {"not json", std::nullopt, "to_review", std::nullopt},
        {R"({"label":"Pica pica"})", std::nullopt, "to_review", std::nullopt},
        {R"([{"label":5},{"label":"Pica pica"}])", std::nullopt, "to_review", std::nullopt},
        {R"([{"name":"Pica pica"}])", std::nullopt, "to_review", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keywords::effective_species(c.candidates, c.validated, c.state), c.expected)
            << c.candidates << " / " << c.state;
}

// With no key to address a photo by, no action may come back, yet the written flag must still be
// reported so that a caller can store it unchanged.
TEST(KeywordPlans, WithoutPhotoKeyNoActionAndStoredFlag) {
    db::Database database = *db::Database::open_memory(testing_support::small_db_options());
    db::Connection conn = *db::Connection::connect(database);
    // Each row covers one kind of NULL: row 1 has no candidates, row 2 has no written flag, and
    // row 3 has no photo although its flag is TRUE.
    ASSERT_TRUE(conn.exec("CREATE TABLE detections (id BIGINT, image_id BIGINT, candidates TEXT, "
                          "validated_species TEXT, state TEXT, keywords_written BOOLEAN);"
                          "INSERT INTO detections VALUES (1, 10, NULL, 'Pica pica', 'validated', "
                          "TRUE), (2, 10, '[]', NULL, 'to_review', NULL), "
                          "(3, NULL, '[]', NULL, 'to_review', TRUE)"));
    struct Case {
        std::int64_t id;
        std::optional<std::string> species;
        bool expected;
    };
    // A set species hands back the stored flag (TRUE for id 1), while a withdrawn one gives false.
    // A NULL flag, a NULL photo and the absent id 99 all give false too, so the TRUE stored in row
    // 3 is not reported.
    static const Case cases[] = {
        {1, "Pica pica", true},  {1, std::nullopt, false}, {2, "Pica pica", false},
        {3, "Pica pica", false}, {99, "Pica pica", false},
    };
    for (const Case& c : cases) {
        auto [action, written] = keywords::plan_validate_detail(conn, c.id, c.species, true, nullptr,
                                                                "en", keywords::KeywordDetail{});
        EXPECT_FALSE(action) << c.id;
        EXPECT_EQ(written, c.expected) << c.id;
    }
    auto prior = keywords::prior_detection(conn, 1);
    ASSERT_TRUE(prior);
    // Row 1 stores NULL here; it is read as an empty JSON array, so later parsing needs no special
    // case.
    EXPECT_EQ(prior->candidates, "[]");
    EXPECT_EQ(prior->image_id, 10);
    EXPECT_TRUE(prior->keywords_written);
    EXPECT_FALSE(keywords::prior_detection(conn, 3)) << "a NULL photo gives no prior record";
}

using keywords::KeywordDetail;
using keywords_test::DetectionRow;
using keywords_test::Lineage;

// Exact, case-sensitive match on the whole string. The tests depend on this to tell "Great Tit"
// from "great tit", and a short name from a longer one that contains it.
bool has(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// GoogleTest builds a new fixture object for each test, so rows stored in one test are not in the
// `store` member of another.
class KeywordPlanning : public keywords_test::KeywordFixture {
protected:
    keywords_test::KeywordStore store;
    const std::string tit = keywords_test::great_tit_candidates();
};

TEST_F(KeywordPlanning, DeleteKeepsWhatASiblingStillCarries) {
    const auto photo = store.photo("lr-1");
    const auto a = store.detection(photo, {tit, "Parus major"});
    // The id is not kept: this row matters only because it carries the same names on the same
    // photo, which leaves the delete of `a` nothing to remove.
    store.detection(photo, {tit, "Parus major"});
    EXPECT_EQ(keywords::plan_delete_detail(store.conn(), a, &db(), "fr", KeywordDetail::Extended), std::nullopt);

    // Alone on its photo, the same detection takes its segments (and saved paths) away.
    store.thesaurus({{{"Birds", "Tits", "Great Tit"}, "Parus major", std::nullopt}});
    // A new photo is needed, since the two detections on lr-1 show that a sibling on the same
    // photo would suppress the plan.
    const auto single = store.detection(store.photo("lr-2"), {tit, "Parus major"});
    auto action = keywords::plan_delete(store.conn(), single, &db(), "fr");
    ASSERT_TRUE(action);
    EXPECT_EQ(action->lr_id, "lr-2");
    // A delete only takes away: there is no new lineage and `writes` stays false, while the
    // removal lists carry the whole change.
    EXPECT_TRUE(action->lineage.empty());
    EXPECT_FALSE(action->writes);
    EXPECT_TRUE(has(action->remove_names, "Mésange charbonnière"));
    EXPECT_TRUE(has(action->remove_names, "Paridae"));
    // The saved path is removed as one full path, not as three separate names. The extra
    // parentheses keep the macro from splitting its arguments at the commas inside the braces.
    EXPECT_EQ(action->thesaurus_remove, (std::vector<keywords::KeywordPath>{{"Birds", "Tits", "Great Tit"}}));

    // Never written: nothing to take away.
    const auto unwritten =
        store.detection(store.photo("lr-3"), {.candidates = tit, .validated_species = "Parus major", .written = false});
    EXPECT_EQ(keywords::plan_delete_detail(store.conn(), unwritten, &db(), "fr", KeywordDetail::Extended),
              std::nullopt);
}

// A change of species removes the old lineage minus whatever the new one still contains, and adds
// the new lineage in the same action.
TEST_F(KeywordPlanning, ValidateWithAnotherSpeciesSwapsLineages) {
    const auto a = store.detection(store.photo("lr-1"), {tit, "Parus major"});
    auto [action, written] = keywords::plan_validate_detail(store.conn(), a, "Cyanistes caeruleus", true, &db(), "en",
                                                            KeywordDetail::Extended);
    ASSERT_TRUE(action);
    EXPECT_TRUE(written);
    EXPECT_TRUE(action->writes);
    EXPECT_EQ(action->lineage,
              keywords::lineage_from_taxonomy_detail(db(), "Cyanistes caeruleus", "en", KeywordDetail::Extended));
    // The plan is made for "en", yet French and German names and lower-case spellings are removed
    // as well, so keywords written earlier under another language don't linger.
    for (const char* gone : {"Parus", "Parus major", "major", "Great Tit", "great tit", "Mésange charbonnière",
                             "mésange charbonnière", "Kohlmeise"})
        EXPECT_TRUE(has(action->remove_names, gone)) << gone;
    // Both tits share these ranks. Removing them would strip keywords that the new lineage needs.
    for (const char* stays : {"Paridae", "Passeriformes", "Aves", "Chordata", "Animalia"})
        EXPECT_FALSE(has(action->remove_names, stays)) << stays;
}

TEST_F(KeywordPlanning, ValidateFlagCases) {
    const auto photo = store.photo("lr-1");
    const auto never =
        store.detection(photo, {.candidates = tit, .validated_species = "Parus major", .written = false});
    const auto written = store.detection(photo, {tit, "Parus major"});
    struct Case {
        std::int64_t id;
        std::optional<std::string> species;
        bool write_now;
        bool action;
        bool flag;
    };
    // The flag passed in matters only when the species is unchanged: false keeps the stored flag
    // and yields no action, true yields an action and sets the flag. A missing species on a
    // never-written row has nothing to undo, even with true.
    const Case cases[] = {
        {never, std::nullopt, true, false, false},    // withdrawing what was never written
        {never, "Parus major", false, false, false},  // same species, nothing asked: flag unchanged
        {written, "Parus major", false, false, true}, // same species, nothing asked: flag unchanged
        {never, "Parus major", true, true, true},     // written now
    };
    for (const auto& c : cases) {
        auto [action, flag] =
            keywords::plan_validate_detail(store.conn(), c.id, c.species, c.write_now, &db(), "en", KeywordDetail{});
        EXPECT_EQ(action.has_value(), c.action) << c.id << " " << c.species.value_or("-");
        EXPECT_EQ(flag, c.flag) << c.id << " " << c.species.value_or("-");
        if (action) {
            EXPECT_TRUE(action->remove_names.empty()) << "an unchanged species removes nothing";
        }
    }
    // Withdrawing a written validation removes what no sibling needs; the flag goes false.
    auto [withdrawn, flag] =
        keywords::plan_validate(store.conn(), store.detection(store.photo("lr-2"), {tit, "Parus major"}), std::nullopt,
                                true, &db(), "en");
    // The detection sits alone on lr-2, so neither Parus major row on lr-1 can hold its names
    // back. Although the call passes true, a withdrawal reports false for both the flag and
    // `writes`.
    ASSERT_TRUE(withdrawn);
    EXPECT_FALSE(flag);
    EXPECT_FALSE(withdrawn->writes);
    EXPECT_TRUE(has(withdrawn->remove_names, "Great Tit"));
}

// Old and new species fall in the same group, so the label "Birds" must survive while its other
// spellings and translations go. An action is planned even though the write argument is false,
// because the species changes.
TEST_F(KeywordPlanning, SimpleDetailRemovesOtherGroupLabels) {
    const auto a = store.detection(store.photo("lr-1"), {tit, "Parus major"});
    auto [action, written] = keywords::plan_validate_detail(store.conn(), a, "Cyanistes caeruleus", false, &db(), "en",
                                                            KeywordDetail::Simple);
    ASSERT_TRUE(action);
    // Must be fatal: front() on an empty vector is undefined behaviour.
    ASSERT_FALSE(action->lineage.empty());
    EXPECT_EQ(action->lineage.front(), "Birds");
    EXPECT_FALSE(has(action->remove_names, "Birds"));
    for (const auto& alias : group_label::aliases_of_label("Birds")) {
        // The label itself is among the names to skip, as the new lineage starts with it.
        if (alias != "Birds") {
            EXPECT_TRUE(has(action->remove_names, alias)) << alias;
        }
    }
    // Two fixed aliases are checked outside the loop, which would pass without testing anything if
    // the alias list were empty.
    EXPECT_TRUE(has(action->remove_names, "bird"));
    EXPECT_TRUE(has(action->remove_names, "Oiseaux"));
}

TEST_F(KeywordPlanning, BreedPlans) {
    const auto photo = store.photo("lr-1");
    auto wolf = [&](const std::string& label, std::optional<std::string> state, bool written) {
        return store.detection(photo, {.candidates = keywords_test::candidates_of(label, "Gray Wolf"),
                                       .validated_species = label,
                                       .state = std::move(state),
                                       .written = written});
    };
    // "Canis lupusx" begins with "Canis lupus", so a mere prefix match would wrongly accept it as
    // a dog.
    const auto other = wolf("Canis lupusx", "validated", true);
    const auto dog = wolf("Canis lupus", "validated", true);
    const auto review = wolf("Canis lupus", "to_review", false);
    auto plan = [&](std::int64_t id, std::optional<float> prob) {
        return keywords::plan_breed_detail(store.conn(), id, "labrador retriever", prob, true, &db(), "en",
                                           KeywordDetail::Extended);
    };
    EXPECT_EQ(plan(other, 0.9f), std::nullopt);
    // The species fits here, but the row is still to review and was never written, so no breed
    // plan is made.
    EXPECT_EQ(plan(review, 0.9f), std::nullopt);
    struct Case {
        std::optional<float> prob;
        bool leaf;
    };
    // The breed is added from 0.3 upwards, inclusive: 0.29 leaves it out, 0.3 brings it in, and a
    // missing probability counts as too low. In all three cases an action that writes is still
    // returned; only the "Labrador Retriever" leaf differs.
    for (const Case& c : {Case{0.29f, false}, Case{0.3f, true}, Case{std::nullopt, false}}) {
        auto action = plan(dog, c.prob);
        ASSERT_TRUE(action);
        EXPECT_TRUE(action->writes);
        EXPECT_EQ(has(action->lineage, "Labrador Retriever"), c.leaf) << c.prob.value_or(-1);
    }
}

TEST_F(KeywordPlanning, FormPlans) {
    const std::string gull = keywords_test::candidates_of("Larus michahellis", "Yellow-legged Gull");
    const auto d = store.detection(store.photo("lr-1"), {.candidates = gull,
                                                         .validated_species = "Larus michahellis",
                                                         .form = "Larus michahellis atlantis"});
    // Spaces around the form are ignored, so this equals the stored form and nothing is planned,
    // even with the write argument true.
    EXPECT_EQ(keywords::plan_form_detail(store.conn(), d, "  Larus michahellis atlantis ", true, &db(), "en",
                                         KeywordDetail::Extended),
              std::nullopt);
    // Clearing the form falls back to the plain species lineage. The action writes despite the
    // false argument, since the form really changed.
    auto cleared = keywords::plan_form_detail(store.conn(), d, std::nullopt, false, &db(), "en", KeywordDetail::Extended);
    ASSERT_TRUE(cleared);
    EXPECT_TRUE(cleared->writes);
    EXPECT_EQ(cleared->lineage,
              keywords::lineage_from_taxonomy_detail(db(), "Larus michahellis", "en", KeywordDetail::Extended));
    EXPECT_TRUE(has(cleared->remove_names, "Atlantic Yellow-legged Gull"));
    EXPECT_TRUE(has(cleared->remove_names, "Larus michahellis atlantis"));
    // This name is part of "Atlantic Yellow-legged Gull", which is removed, so names have to be
    // compared whole.
    EXPECT_FALSE(has(cleared->remove_names, "Yellow-legged Gull")) << "kept by the new lineage";
    EXPECT_FALSE(has(cleared->remove_names, "Larus michahellis"));
}

TEST_F(KeywordPlanning, RevertBoxesSkipsUnknownIds) {
    const auto photo = store.photo("lr-1");
    const auto a = store.detection(photo, {tit, "Parus major"});
    // The unknown id comes first on purpose: it must be skipped without ending the plan, and the
    // photo key must come from the known detection. At this point `a` is alone on its photo, so
    // its names can go.
    auto action = keywords::plan_revert_boxes(store.conn(), {987654, a}, &db(), "en", KeywordDetail::Extended);
    ASSERT_TRUE(action);
    EXPECT_EQ(action->lr_id, "lr-1");
    EXPECT_TRUE(has(action->remove_names, "Great Tit"));
    EXPECT_FALSE(action->writes);
    EXPECT_EQ(keywords::plan_revert_boxes(store.conn(), {987654, 987655}, &db(), "en", KeywordDetail::Extended),
              std::nullopt);
    // A sibling of the same species outside the reset keeps every segment.
    store.detection(photo, {tit, "Parus major"});
    // The same reset of `a` now yields nothing, because the sibling added just above is not in the
    // list of ids and still carries every name.
    EXPECT_EQ(keywords::plan_revert_boxes(store.conn(), {a}, &db(), "en", KeywordDetail::Extended), std::nullopt);
}

TEST(KeywordPlanPaths, PathsMinusIgnoresAsciiCaseAndKeepsRepeats) {
    using P = std::vector<keywords::KeywordPath>;
    const P paths{{"Birds", "Tits"}, {"Birds"}, {"Birds", "Tits"}, {"Birds", "Owls"}};
    // One entry to subtract removes both copies of Birds/Tits whatever their case, while the rest
    // keep their order. The shorter path "Birds" stays, because paths are compared whole and not
    // by prefix.
    EXPECT_EQ(keywords::paths_minus(paths, {{"BIRDS", "tits"}}), (P{{"Birds"}, {"Birds", "Owls"}}));
    // Subtracting nothing returns the input as it was, including the repeated path; duplicates are
    // not merged.
    EXPECT_EQ(keywords::paths_minus(paths, {}), paths);
    // A longer path does not remove its own parent.
    EXPECT_EQ(keywords::paths_minus(paths, {{"Birds", "Tits", "Great"}}), paths);
}

} // namespace plans_test
