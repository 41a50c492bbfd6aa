// Matching photos described by a partner to the stored ones.
#include "desktop/server/install_id.hpp"
#include "desktop/v1/photo_match.hpp"

#include "desktop/tests/v1/partner_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace photo_match_test {

using partner_tests::Partner;

// Counts the searches that matching runs, through a test hook, and sends candidates to the match
// route. GoogleTest builds a new fixture for each test, so the partner's data and the count start
// fresh.
class PhotoMatch : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda holds this, so TearDown has to clear the hook before the fixture is
        // destroyed.
        server::on_match_search_for_tests = [this] { ++searches; };
    }
    void TearDown() override { server::on_match_search_for_tests = nullptr; }

    // Wraps the candidates in the request body, checks the status and returns the parsed answer.
    // Parsing runs without exceptions: a body that is not JSON gives a discarded value after the
    // status check has printed the text.
    nlohmann::json match(const nlohmann::json& candidates, int status = 200) {
        auto answer = partner.send("POST", "/v1/photos/match",
                                   nlohmann::json{{"candidates", candidates}}.dump());
        EXPECT_EQ(answer.status, status) << answer.body;
        return nlohmann::json::parse(answer.body, nullptr, false);
    }

    Partner partner;
    int searches = 0;
};

TEST_F(PhotoMatch, AnswersOneObjectPerCandidateWithinItsLimit) {
    EXPECT_EQ(match(nlohmann::json::array()).dump(), R"({"matches":[]})");
    // A candidate with nothing but a ref still gets its object, with a null level, so the caller
    // can pair answers with what it sent.
    EXPECT_EQ(match(nlohmann::json::array({{{"ref", "only"}}})).dump(),
              R"({"matches":[{"level":null,"ref":"only"}]})");
    // Neither request had anything to look up, so no search may have run.
    EXPECT_EQ(searches, 0);

    nlohmann::json hundred = nlohmann::json::array();
    for (int i = 0; i < 100; ++i)
        hundred.push_back({{"ref", std::to_string(i)}});
    // A hundred candidates are the most one call takes. The 101st makes the whole call fail; the
    // first hundred are not answered in part.
    EXPECT_EQ(match(hundred)["matches"].size(), 100u);
    hundred.push_back({{"ref", "one too many"}});
    EXPECT_EQ(match(hundred, 400).dump(),
              R"({"error":{"code":"too_many_candidates","details":{"max":100},)"
              R"("message":"at most 100 candidates per call"}})");

    // These bodies are valid JSON of the wrong shape, which gives 422 and not 400: no ref, wrenlo
    // without install_id, a host of kind "Apple", a size as text, an object for the list, a
    // repeated key, and no candidates at all.
    static const char* refused[] = {
        R"({"candidates":[{"paths":[]}]})",
        R"({"candidates":[{"ref":"r","wrenlo":{"photo_id":"p"}}]})",
        R"({"candidates":[{"ref":"r","host":{"kind":"Apple"}}]})",
        R"({"candidates":[{"ref":"r","file":{"size":"big"}}]})",
        R"({"candidates":{}})",
        R"({"candidates":[{"ref":"r","file":{"name":"a","name":"b"}}]})",
        R"({})",
    };
    for (const char* body : refused)
        EXPECT_EQ(partner.send("POST", "/v1/photos/match", body).status, 422) << body;
}

TEST_F(PhotoMatch, BestGradeWinsAndCarriesTheAnalysis) {
    partner.sql("INSERT INTO catalogs (name, path, kind) VALUES ('Main', '/cats/Main.lrcat', "
                "'lightroom')");
    // The two rows agree in name, size, time and dimensions and differ in folder. The copy has the
    // lower id and a recorded analysis, so orig can win only through its path.
    partner.sql("INSERT INTO images (id, lr_id, catalog, lr_path, file_size, file_mtime, "
                "captured_at, master_w, master_h, rev, analyzed_at) VALUES "
                "(1, 'copy', 'Main', '/b/IMG_7.JPG', 10, 100, '2024-05-01 10:20:30', 60, 40, 2, "
                "'2024-06-01 08:00:00'), "
                "(2, 'orig', 'Main', '/a/IMG_7.JPG', 10, 100, '2024-05-01 10:20:30', 60, 40, NULL, "
                "NULL)");
    // orig has no analyzed_at of its own, so the time of this detection is what the answer gives
    // as analyzedAt.
    partner.sql("INSERT INTO detections (id, image_id, created_at) VALUES (5, 2, "
                "'2024-07-01 09:10:11')");
    partner.sql("INSERT INTO image_render_sigs (lr_id, kind, sig) VALUES ('orig', 'host', 's1')");
    // The candidate is off in small ways that must not spoil the match: the path differs in case,
    // mtime is 101 against 100, and width and height are swapped.
    const nlohmann::json candidate = {
        {"ref", "R"},
        {"paths", {"/A/img_7.jpg"}},
        {"file", {{"size", 10}, {"mtime", 101}, {"captured_at", "2024-05-01 10:20:30"},
                  {"width", 40}, {"height", 60}}}};
    auto answer = match(nlohmann::json::array({candidate}));
    const std::string text = answer["matches"][0].dump();
    // A NULL revision is answered as 0, and the stored time gets a "T" in place of the blank.
    EXPECT_EQ(text, R"({"analyzedAt":"2024-07-01T09:10:11","catalog":"Main","level":"strong",)"
                    R"("photoId":"orig","proof":"same_path","ref":"R","renderSigs":{"host":"s1"},)"
                    R"("rev":0})");

    // Elsewhere, both only grade probable: same name and instant, sizes swapped.
    nlohmann::json by_name = candidate;
    by_name["paths"] = {"/elsewhere/IMG_7.jpg"};
    auto probable = match(nlohmann::json::array({by_name}))["matches"][0];
    EXPECT_EQ(probable["level"], "probable");
    EXPECT_EQ(probable["proof"], "name_and_capture_instant");

    // The photo id is sent together with this installation's own id. That pair gives the exact
    // level with no path or file details in the candidate.
    const std::string install = server::install_id_of(partner.state());
    nlohmann::json own = {{"ref", "X"},
                          {"wrenlo", {{"photo_id", "copy"}, {"install_id", install}}}};
    auto exact = match(nlohmann::json::array({own}))["matches"][0];
    EXPECT_EQ(exact["level"], "exact");
    EXPECT_EQ(exact["proof"], "xmp_photo_id");
    EXPECT_EQ(exact["rev"], 2);
    // The copy has no detections, so its own analyzed_at is used here.
    EXPECT_EQ(exact["analyzedAt"], "2024-06-01T08:00:00");
}

TEST_F(PhotoMatch, NamesMatchLiterally) {
    // Sixty decoys named axb.jpg: if "_" worked as a wildcard, a_b.jpg would match all of them
    // besides the one real photo.
    partner.sql("INSERT INTO images (lr_id, lr_path, captured_at) SELECT 'w' || i, "
                "'/w' || i || '/axb.jpg', '2024-05-01 10:20:30' FROM range(60) t(i)");
    partner.sql("INSERT INTO images (lr_id, lr_path, captured_at) VALUES "
                "('under', '/real/a_b.jpg', '2024-05-01 10:20:30'), "
                "('pct', 'C:\\real\\100%.jpg', '2024-05-01 10:20:30'), "
                "('pct-like', '/real/100x.jpg', '2024-05-01 10:20:30'), "
                "('quote', '/real/O''Neil.jpg', '2024-05-01 10:20:30')");
    // photo is the id that must be found, or null when no stored photo may match.
    struct Case {
        const char* name;
        const char* photo;
    };
    // "100%.JPG" must find pct, whose path uses backslashes and lower case, and not 100x.jpg. "a%"
    // would match axb.jpg and a_b.jpg as a pattern, but as a literal name it matches nothing.
    static const Case cases[] = {
        {"a_b.jpg", "under"},
        {"100%.JPG", "pct"},
        {"o'neil.jpg", "quote"},
        {"a%", nullptr},
    };
    for (const Case& c : cases) {
        nlohmann::json candidate = {
            {"ref", c.name}, {"file", {{"name", c.name}, {"captured_at", "2024-05-01T10:20:30"}}}};
        // The candidate writes its instant with a "T" while the rows hold a blank, and the two
        // still have to count as equal.
        auto found = match(nlohmann::json::array({candidate}))["matches"][0];
        if (c.photo) {
            EXPECT_EQ(found["photoId"], c.photo) << c.name << ": " << found.dump();
        } else {
            EXPECT_EQ(found["level"], nullptr) << c.name;
        }
    }
}

TEST_F(PhotoMatch, AnExactIdIsFoundAmongManySameNames) {
    // Sixty photos share the candidate's name and instant. The target has another name and no
    // instant, so only its id can lead to it.
    partner.sql("INSERT INTO images (lr_id, lr_path, captured_at) SELECT 'n' || i, "
                "'/n' || i || '/IMG_1.JPG', '2024-05-01 10:20:30' FROM range(60) t(i)");
    partner.sql("INSERT INTO images (lr_id, lr_path) VALUES ('target', '/t/renamed.jpg')");
    const std::string install = server::install_id_of(partner.state());
    nlohmann::json candidate = {
        {"ref", "R"},
        {"wrenlo", {{"photo_id", "target"}, {"install_id", install}}},
        {"file", {{"name", "IMG_1.JPG"}, {"captured_at", "2024-05-01T10:20:30"}}}};
    // Set to zero right before the request, so the count below covers this one candidate.
    searches = 0;
    auto found = match(nlohmann::json::array({candidate}))["matches"][0];
    EXPECT_EQ(found["photoId"], "target");
    EXPECT_EQ(found["level"], "exact");
    // A candidate with both an id and a file name costs two searches, however many photos share
    // the name.
    EXPECT_EQ(searches, 2);
}

} // namespace photo_match_test
