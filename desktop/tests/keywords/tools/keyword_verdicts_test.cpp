// Keyword species verdicts and the matching of keyword paths to species: binomials, the judge
// of candidates and of validations, candidate lists, chunks, shown detections, and the
// matching with given lookups and with the fixture taxonomy.
#include "desktop/keywords/keyword_check.hpp"

#include "core/database/thesaurus_store.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/keywords/lr_keyword_import.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <map>

namespace keyword_verdicts_test {

// The binomial is the first two words of the text before any opening parenthesis, joined by one
// plain space. Tabs and the no-break space U+00A0 count as white space, so a keyword typed with
// odd spacing still equals a tidy one. A third word is dropped, a single word is returned as it
// is, and a text that starts with a parenthesis gives the empty string.
TEST(KeywordVerdicts, BinomialOf) {
    struct Case {
        const char* text;
        const char* binomial;
    };
    const Case cases[] = {
        {"Parus major (Great Tit)", "Parus major"},
        {"Parus major major", "Parus major"},
        {"Mésange charbonnière", "Mésange charbonnière"},
        {"Aves", "Aves"},
        {"(Great Tit)", ""},
        {"  Parus\u00A0 major\t", "Parus major"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::binomial_of(c.text), c.binomial) << c.text;
}

TEST(KeywordVerdicts, JudgeAgainstCandidates) {
    // The map leads from a former name to the current one. The canonical form built from it is
    // what lets a keyword under an old genus agree with a detection under the new one, as the last
    // row of the table shows.
    const std::map<std::string, std::string> current = {{"Parus caeruleus", "Cyanistes caeruleus"}};
    const server::Canonical canonical = server::canonical_from(current);
    // The binomial is derived from the label here, so a row cannot hold a pair that disagrees.
    auto cand = [](const char* label, double confidence) {
        return server::Cand{server::binomial_of(label), label, confidence};
    };
    using C = server::Contradicts;
    struct Case {
        const char* what;
        const char* keyword;
        std::vector<server::Cand> candidates;
        server::Verdict verdict;
    };
    // The rows sit on both sides of each bound. A different first candidate contradicts from 0.8
    // upwards, so 0.79 leaves the keyword undecided. If the keyword is itself further down the
    // list, 0.1 is enough to block the contradiction and 0.09 is not. When the first candidate is
    // the keyword, its confidence plays no part: 0.3 and 0.2 both confirm. The first two values of
    // the contradiction are the keyword's own zero-based place and confidence, empty when it is
    // not listed; the other three describe the first candidate.
    const Case cases[] = {
        {"no candidates", "Parus major", {}, server::Undecided{}},
        {"one-word keyword", "Aves", {cand("Pica pica", 0.99)}, server::Undecided{}},
        {"first is the keyword, low",
         "Parus major",
         {cand("Parus major (Great Tit)", 0.3)},
         server::Confirms{}},
        {"other first at 0.79", "Parus major", {cand("Pica pica", 0.79)}, server::Undecided{}},
        {"other first at 0.8",
         "Parus major",
         {cand("Pica pica (Magpie)", 0.8)},
         C{std::nullopt, std::nullopt, "Pica pica (Magpie)", "Pica pica", 0.8}},
        {"keyword second at 0.1",
         "Parus major",
         {cand("Pica pica", 0.9), cand("Parus major", 0.1)},
         server::Undecided{}},
        {"keyword second at 0.09",
         "Parus major",
         {cand("Pica pica", 0.9), cand("Parus major", 0.09)},
         C{1, 0.09, "Pica pica", "Pica pica", 0.9}},
        {"former name of the first",
         "Parus caeruleus (Blue Tit)",
         {cand("Cyanistes caeruleus", 0.2)},
         server::Confirms{}},
    };
    // Verdicts are compared whole, doubles included. That works because the confidences are handed
    // through unchanged, not computed.
    for (const Case& c : cases)
        EXPECT_EQ(server::judge(c.keyword, c.candidates, canonical), c.verdict) << c.what;
}

// A validated species is judged without any confidence bound: it agrees, it contradicts, or it is
// too coarse to say either.
TEST(KeywordVerdicts, JudgeAgainstValidation) {
    const std::map<std::string, std::string> current = {{"Parus caeruleus", "Cyanistes caeruleus"}};
    const server::Canonical canonical = server::canonical_from(current);
    struct Case {
        const char* validated;
        server::Verdict verdict;
    };
    // A genus alone, or a genus with "sp" or "sp.", names no species and so must not contradict a
    // keyword of the same genus. A subspecies is cut to its binomial first, so "Parus major major"
    // confirms "Parus major". A real contradiction carries confidence 1.0 and no place in a
    // candidate list, since no list was consulted.
    const Case cases[] = {
        {"Parus sp.", server::Undecided{}},
        {"Parus sp", server::Undecided{}},
        {"Parus", server::Undecided{}},
        {"Parus major major", server::Confirms{}},
        {"Cyanistes caeruleus (Blue Tit)",
         server::Contradicts{std::nullopt, std::nullopt, "Cyanistes caeruleus (Blue Tit)",
                             "Cyanistes caeruleus", 1.0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::judge_confirmed("Parus major", c.validated, canonical), c.verdict)
            << c.validated;
    // Here the keyword holds the former name and the validation the current one. Both reach
    // "Cyanistes caeruleus" through the map, so the rename is no contradiction.
    EXPECT_EQ(server::judge_confirmed("Parus caeruleus", "Cyanistes caeruleus", canonical),
              server::Verdict(server::Confirms{}));
}

TEST(KeywordVerdicts, CandidatesAndChunks) {
    // Of the five elements two survive. The blank label, the missing label and the bare string are
    // dropped one by one without spoiling the rest. A confidence that is not a number keeps its
    // candidate and reads as 0.0, and the integer 1 reads as 1.0. The two raw strings are joined
    // into one JSON text.
    auto parsed = server::parse_candidates(
        R"([{"label":" Parus major (Great Tit) ","confidence":1},{"label":"  "},{"confidence":0.5},"x",)"
        R"({"label":"Pica pica","confidence":"high"}])");
    // The size is asserted, not just expected, because the next lines index into the vector.
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0].label, "Parus major (Great Tit)");
    EXPECT_EQ(parsed[0].binomial, "Parus major");
    EXPECT_EQ(parsed[0].confidence, 1.0);
    EXPECT_EQ(parsed[1].label, "Pica pica");
    EXPECT_EQ(parsed[1].confidence, 0.0);
    // Text that is not JSON and JSON that is not a list both give an empty result, so a caller
    // cannot tell either from a list without candidates.
    EXPECT_TRUE(server::parse_candidates("not json").empty());
    EXPECT_TRUE(server::parse_candidates(R"({"label":"Pica pica"})").empty());

    // Shapes read as the parsed document reads them: the last of a repeated key counts, and
    // only the labels of the list's own objects.
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, double>> read;
    };
    // The last of a repeated key counts even when its type is wrong: a string label followed by
    // the label 3 drops the candidate, and 0.4 followed by "x" gives 0.0. Labels inside a nested
    // object or a nested list are not picked up. Anything after the closing bracket empties the
    // whole result, although the list before it is complete.
    const Case cases[] = {
        {R"([{"label":"Pica pica","label":"Corvus corax","confidence":0.2,"confidence":0.7}])",
         {{"Corvus corax", 0.7}}},
        {R"([{"label":"Pica pica","label":3}])", {}},
        {R"([{"label":"Pica pica","confidence":0.4,"confidence":"x"}])", {{"Pica pica", 0.0}}},
        {R"([{"label":"Pica pica","extra":{"label":"Corvus corax","confidence":1},"n":[1,{"a":2}]}])",
         {{"Pica pica", 0.0}}},
        {R"([[{"label":"Corvus corax"}],{"label":{"x":"y"}},{"label":"Pica pica","confidence":-2e0}])",
         {{"Pica pica", -2.0}}},
        {R"([{"label":"Pica pica"}] trailing)", {}},
        {R"("Pica pica")", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, double>> read;
        // Only label and confidence are collected; a wrong binomial would not show in this table.
        for (const auto& cand : server::parse_candidates(c.text))
            read.emplace_back(cand.label, cand.confidence);
        EXPECT_EQ(read, c.read) << c.text;
    }

    // Shapes at the edge of the quick reading of plain lists: each read as the full reader
    // reads it (escapes, bytes above ASCII, literals, nested values, number forms, white space).
    const Case edges[] = {
        {R"( [ { "label" : "Pica pica" , "confidence" : 0.25 } ] )", {{"Pica pica", 0.25}}},
        {"[\t{\"label\":\"Pica pica\",\n\"confidence\":1E-1}\r]", {{"Pica pica", 0.1}}},
        {R"([])", {}},
        {R"([{}])", {}},
        {R"([{"label":"","confidence":0.9},{"label":"Corvus corax","confidence":0.3}])", {{"Corvus corax", 0.3}}},
        {R"([{"label":"Pica\u0020pica","confidence":0.5}])", {{"Pica pica", 0.5}}},
        {R"([{"label":"Pica \"pica\"","confidence":0.5}])", {{"Pica \"pica\"", 0.5}}},
        {"[{\"label\":\"Pic\xc3\xa9 pica\",\"confidence\":0.5}]", {{"Pic\xc3\xa9 pica", 0.5}}},
        {"[{\"label\":\"Pica \xff\",\"confidence\":0.5}]", {}},
        {"[{\"label\":\"Pica\tpica\",\"confidence\":0.5}]", {}},
        {R"([{"label":"Pica pica","confidence":null}])", {{"Pica pica", 0.0}}},
        {R"([{"label":"Pica pica","confidence":true}])", {{"Pica pica", 0.0}}},
        {R"([{"label":null,"confidence":0.5}])", {}},
        {R"([{"label":"Pica pica","confidence":[0.5]}])", {{"Pica pica", 0.0}}},
        {R"([{"label":"Pica pica","confidence":{"v":0.5}}])", {{"Pica pica", 0.0}}},
        {R"([{"label":"Pica pica","confidence":-0}])", {{"Pica pica", 0.0}}},
        {R"([{"label":"Pica pica","confidence":12345678901234567890123}])", {{"Pica pica", 1.2345678901234568e22}}},
        {R"([{"label":"Pica pica","confidence":18446744073709551615}])", {{"Pica pica", 18446744073709551615.0}}},
        {R"([{"label":"Pica pica","confidence":0.1e1}])", {{"Pica pica", 1.0}}},
        {R"([{"label":"Pica pica","confidence":01}])", {}},
        {R"([{"label":"Pica pica","confidence":.5}])", {}},
        {R"([{"label":"Pica pica","confidence":1.}])", {}},
        {R"([{"label":"Pica pica","confidence":+1}])", {}},
        {R"([{"label":"Pica pica","confidence":1e}])", {}},
        {R"([{"label":"Pica pica","confidence":0.5},])", {}},
        {R"([{"label":"Pica pica","confidence":0.5,}])", {}},
        {R"([{"label":"Pica pica" "confidence":0.5}])", {}},
        {R"([{"label":"Pica pica","confidence":0.5})", {}},
        {R"([{"label":"Pica pica","confidence":0.5}]])", {}},
        {R"([{"label":"Pica pica","confidence":0.5}],)", {}},
        {R"([1,{"label":"Pica pica","confidence":0.5},null])", {{"Pica pica", 0.5}}},
        {R"([{"confidence":0.7,"label":"Pica pica","label":"  "}])", {}},
        {R"([{"label":"Pica pica","confidence":1e400}])", {}},
    };
    // Two kinds of failure must stay apart in the rows above. A value of the wrong type costs only
    // itself: a confidence of null, true, a list or an object reads as 0.0, and a null label drops
    // one candidate. Broken JSON costs the whole list: 01, .5, 1., +1, 1e, a trailing comma, a raw
    // tab inside a string or the invalid UTF-8 byte 0xff. Size matters too: an integer beyond 64
    // bits becomes the nearest double, while 1e400 exceeds the range of a double and empties the
    // result.
    for (const Case& c : edges) {
        std::vector<std::pair<std::string, double>> read;
        for (const auto& cand : server::parse_candidates(c.text))
            read.emplace_back(cand.label, cand.confidence);
        EXPECT_EQ(read, c.read) << c.text;
    }
    // Integer zero reads as +0, a fraction's keeps its sign.
    EXPECT_FALSE(std::signbit(server::parse_candidates(R"([{"label":"Pica pica","confidence":-0}])")[0].confidence));
    // The tables cannot see this difference, because -0.0 == 0.0 holds for doubles. Only the sign
    // bit tells the two readings apart, so a change to the number reading needs these two checks.
    EXPECT_TRUE(std::signbit(server::parse_candidates(R"([{"label":"Pica pica","confidence":-0.0}])")[0].confidence));

    using Chunks = std::vector<std::pair<std::size_t, std::size_t>>;
    // Each pair is a start and a length, not a start and an end. 1200 gives two full chunks of 500
    // and a last one of 200. An exact multiple must not leave an empty chunk behind, and zero
    // items give no chunk at all.
    EXPECT_EQ(server::chunks_of(1200), (Chunks{{0, 500}, {500, 500}, {1000, 200}}));
    EXPECT_EQ(server::chunks_of(500), (Chunks{{0, 500}}));
    EXPECT_TRUE(server::chunks_of(0).empty());
}

TEST(KeywordVerdicts, ShownBoxesOverManyPhotos) {
    server_tests::MigratedDb db;
    // The reference points into the fixture, so db has to live as long as conn is used.
    auto& conn = *db.conn;
    // 1,200 photos with one shown detection each, then the cases that are not shown.
    auto seeded = conn.exec("INSERT INTO images (lr_id, catalog) SELECT 'P-' || i, 'Main' FROM range(1200) t(i);"
                          "INSERT INTO detections (image_id, state, candidates, rtdetr_confidence) "
                          "SELECT id, 'to_review', '[]', 0.9 FROM images;"
                          "INSERT INTO images (lr_id, catalog) VALUES ('Q-1', 'Other');"
                          "INSERT INTO detections (image_id, state, rtdetr_confidence) SELECT id, 'to_review', 0.9 "
                          "FROM images WHERE lr_id = 'Q-1';"
                          "INSERT INTO detections (image_id, state, candidates, candidates_geo, validated_species, "
                          "rtdetr_confidence) SELECT id, NULL, '[1]', '[]', 'Pica pica', NULL FROM images "
                          "WHERE lr_id = 'P-1';"
                          "INSERT INTO detections (image_id, state, rtdetr_confidence) SELECT id, 'rejected', 0.9 "
                          "FROM images WHERE lr_id = 'P-2';"
                          "INSERT INTO detections (image_id, state, rtdetr_confidence) SELECT id, 'to_review', 0.4 "
                          "FROM images WHERE lr_id = 'P-2';");
    // The order of the seeding matters. The first insert of detections takes every image present,
    // so Q-1 is added after it and gets its own row. P-1 then receives a second box with NULL
    // state and NULL confidence, which still counts as shown: a missing confidence is not one
    // below the minimum. P-2 receives a rejected box and one at 0.4, under the 0.5 asked for.
    ASSERT_TRUE(seeded) << seeded.error().message;
    std::vector<std::string> ids;
    for (int i = 0; i < 1200; ++i) ids.push_back("P-" + std::to_string(i));
    ids.push_back("Q-1"); // another catalog's photo
    // 1,201 ids are asked for, which is more than two chunks of 500, so losses or repeats at a
    // chunk border would change the count below.
    auto boxes = server::shown_boxes(conn, "Main", 0.5f, ids);
    ASSERT_TRUE(boxes) << boxes.error();
    // Q-1 is asked for by id and has a box at 0.9, yet adds no entry: the catalog restricts the
    // result as well as the ids.
    EXPECT_EQ(boxes->size(), 1200u);
    ASSERT_EQ(boxes->at("P-1").size(), 2u);
    // The box added later comes second in its photo's list.
    const auto& extra = boxes->at("P-1")[1];
    // A NULL state reaches the caller as an empty string.
    EXPECT_EQ(extra.state, "");
    EXPECT_EQ(extra.validated_species, "Pica pica");
    EXPECT_EQ(extra.candidates, "[1]") << "an empty geo list falls back to the plain one";
    EXPECT_EQ(boxes->at("P-2").size(), 1u) << "rejected and low-confidence detections are not shown";
    // No ids means an empty map, neither an error nor the whole catalog.
    EXPECT_TRUE(server::shown_boxes(conn, "Main", 0.5f, {})->empty());
    // The catalog's boxes in one statement are those of all its photos asked by id.
    auto whole = server::catalog_shown_boxes(conn, "Main", 0.5f);
    ASSERT_TRUE(whole) << whole.error();
    // This compares the photos, every box and the order of boxes within a photo, so both ways of
    // reading must keep the same filter and the same order.
    EXPECT_EQ(*whole, *boxes);
    EXPECT_TRUE(server::catalog_shown_boxes(conn, "Nowhere", 0.5f)->empty());
}

// Fixed lookups: two binomials, common names (one of two species), a thesaurus path.
struct Lookups {
    // The thesaurus is asked with the whole path, not with the leaf: "Mystery" under another
    // parent would find nothing.
    server::ThesaurusLookup thesaurus =
        [](const server::KeywordPath& path) -> std::optional<std::string> {
        if (path == server::KeywordPath{"My birds", "Mystery"}) return "Pica pica";
        return std::nullopt;
    };
    // The answer is the current name, so a former name is translated by the lookup itself. Only
    // exact binomials are known here, which means the matcher must strip a text such as "(Blue
    // Tit)" before it asks.
    server::BinomialLookup binomial = [](const std::string& name) -> std::optional<std::string> {
        if (name == "Parus major" || name == "Pica pica") return name;
        if (name == "Parus caeruleus") return "Cyanistes caeruleus";
        return std::nullopt;
    };
    // The first answer repeats one species and must count as a single one; the second holds two
    // different species and must settle nothing.
    server::CommonLookup common = [](const std::string& name) -> std::vector<std::string> {
        if (name == "Mésange charbonnière") return {"Parus major", "Parus major"};
        if (name == "Tit") return {"Parus major", "Cyanistes caeruleus"};
        return {};
    };
};

TEST(KeywordMatching, SpeciesOfOnePhoto) {
    const Lookups l;
    using P = std::vector<server::KeywordPath>;
    struct Case {
        const char* what;
        P paths;
        server::KwMatch match;
    };
    // Ambiguity arises only between paths that each settle on a species. A common name shared by
    // two species settles on none, so "Tit" alone gives no species. A qualifier such as "male" is
    // passed over and its parent tried, but no further: with "adult" in between, "Parus major" is
    // not reached. The result names the element that matched, as written, and the full path; a
    // repeated path is listed once.
    const Case cases[] = {
        {"no path", {}, server::NoSpecies{}},
        {"scientific and common name of one species",
         {{"Birds", "Parus major"}, {"Fr", "Mésange charbonnière"}, {"Birds", "Parus major"}},
         server::OneSpecies{"Parus major",
                            "Parus major",
                            {{"Birds", "Parus major"}, {"Fr", "Mésange charbonnière"}}}},
        {"two species", {{"Parus major"}, {"Pica pica"}}, server::Ambiguous{}},
        {"a common name of two species", {{"Tit"}}, server::NoSpecies{}},
        {"a qualifier leaf",
         {{"Tits", "Parus major", "male"}},
         server::OneSpecies{"Parus major", "Parus major", {{"Tits", "Parus major", "male"}}}},
        {"three levels above the leaf", {{"Parus major", "adult", "male"}}, server::NoSpecies{}},
        {"the thesaurus path wins",
         {{"My birds", "Mystery"}},
         server::OneSpecies{"Pica pica", "Mystery", {{"My birds", "Mystery"}}}},
        {"a former name",
         {{"Parus caeruleus (Blue Tit)"}},
         server::OneSpecies{"Cyanistes caeruleus",
                            "Parus caeruleus (Blue Tit)",
                            {{"Parus caeruleus (Blue Tit)"}}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::match_species_with(c.paths, l.thesaurus, l.binomial, l.common), c.match)
            << c.what;
}

TEST(KeywordMatching, PhotosAgainstTheTaxonomyAndSavedThesaurus) {
    server_tests::MigratedDb db;
    // One leaf is mapped by hand and the other is unresolved although it also carries a scientific
    // name. That makes the status, not the name, decide whether a leaf is used.
    std::vector<thesaurus::MappedLeaf> leaves(2);
    leaves[0].segments = {"Mine", "Bird A"};
    leaves[0].status = thesaurus::LeafStatus::manual;
    leaves[0].scientific = "Parus major";
    leaves[1].segments = {"Mine", "Bird B"};
    leaves[1].status = thesaurus::LeafStatus::unresolved;
    leaves[1].scientific = "Pica pica";
    // The key is derived from the segments, so it can be filled in only after they are set.
    for (auto& leaf : leaves) leaf.path_key = thesaurus::path_key(leaf.segments);
    auto saved = database_migrations::save_thesaurus(*db.conn, leaves);
    ASSERT_TRUE(saved) << saved.error().message;
    auto created = db.create({}, {}, server_tests::open_fixture_taxonomy(db.dir.path() / "taxonomy"));

    // A and B depend on the saved thesaurus. C and D are not in it and go through the fixture
    // taxonomy: C as a common name in lower case with a trailing space, D as a former name.
    const server::PhotoPaths paths = {
        {"A", {{"Mine", "Bird A"}}},
        {"B", {{"Mine", "Bird B"}}},
        {"C", {{"Birds", "great tit "}}},
        {"D", {{"Parus caeruleus"}}},
    };
    auto matches = server::match_keyword_import_photos(created.state, paths);
    ASSERT_TRUE(matches) << matches.error();
    ASSERT_EQ(matches->size(), 4u);
    EXPECT_EQ(matches->at("A"),
              server::KwMatch(server::OneSpecies{"Parus major", "Bird A", {{"Mine", "Bird A"}}}));
    EXPECT_EQ(matches->at("B"), server::KwMatch(server::NoSpecies{}))
        << "an unresolved leaf is not used";
    EXPECT_EQ(std::get<server::OneSpecies>(matches->at("C")).species, "Parus major");
    EXPECT_EQ(std::get<server::OneSpecies>(matches->at("D")).species, "Cyanistes caeruleus");

    // Without a taxonomy the whole call is refused, even for photo A, whose species stands in the
    // saved thesaurus. The caller gets a code, not a partial result.
    created.state.set_taxonomy(std::nullopt);
    auto without = server::match_keyword_import_photos(created.state, paths);
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error(), "taxonomy_not_ready");
}

} // namespace keyword_verdicts_test
