// POST "/detections/batch-validate" and GET "/validate-progress" through the route table.
#include "desktop/detections/batch_validate.hpp"

#include "desktop/detections/batch_validate_steps.hpp"

#include "core/tests/support/wait.hpp"
#include "desktop/home/stacks/expand_lr_ids.hpp"
#include "desktop/home/stacks/stack_index.hpp"
#include "desktop/tests/detections/detection_edit_support.hpp"
#include "desktop/tests/home/stacks_support.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace batch_validate_test {

using detection_edit_tests::changes;
using detection_edit_tests::column;
using detections_tests::Store;
using nlohmann::json;
using stacks_tests::pin;
using testing_support::add_detection;
using testing_support::add_photo;
using Ids = std::map<std::string, std::int64_t>;

// Sends batch requests to a store filled for the test and checks the answer, the rows behind it
// and the progress report. fill_targets names its boxes after the case they serve, and
// BatchTargets looks states and species up by those names. Other fills add what one test needs:
// existing forms, a table that refuses a species, a burst of frames. The change counter taken
// before and after a request shows whether anything was written. Some tests skip the request and
// call the stack expansion, the file summary or the keyword routing directly.
constexpr const char* kBlueTit = "Cyanistes caeruleus";

// Top candidates of the palette: 0 Circus hudsonius, 1 Pica pica, 2 Vulpes vulpes.
std::string top(std::size_t species) {
    return testing_support::sample_candidates(species);
}

json post(Store& store, const json& body, int expected_status = 200) {
    auto res = store.post("/detections/batch-validate", body.dump());
    EXPECT_EQ(res.status, expected_status) << res.body;
    return json::parse(res.body, nullptr, false);
}

json progress(Store& store) {
    return json::parse(store.get("/validate-progress").body, nullptr, false);
}

const json kInactive = json{{"active", false}, {"done", 0}, {"total", 0}};

// The photos and boxes of the target cases; one photo (or two) per case.
Ids fill_targets(db::Connection& conn) {
    Ids ids;
    auto photo = [&](const std::string& lr_id) { return add_photo(conn, {{"lr_id", lr_id}}); };
    auto box = [&](const std::string& name, std::int64_t image, testing_support::Columns columns) {
        ids[name] = add_detection(conn, image, std::move(columns));
    };
    const auto exp = photo("exp");
    box("exp.rejected", exp, {{"state", "rejected"}, {"candidates", top(0)}});
    box("exp.other", exp, {{"state", "to_review"}, {"candidates", top(0)}});
    // Two waiting boxes of two species, so a request for a third species has no single box to
    // mean.
    const auto amb = photo("amb");
    box("amb.a", amb, {{"state", "to_review"}, {"candidates", top(0)}});
    box("amb.b", amb, {{"state", "to_review"}, {"candidates", top(1)}});
    box("single", photo("single"), {{"state", "to_review"}, {"candidates", top(0)}});
    const auto conf = photo("conf");
    // For a floor of 0.5 these lie just under it, clearly under it and without a value; the first
    // and the last are expected to pass, the middle one is not.
    box("conf.edge", conf, {{"candidates", top(0)}, {"rtdetr_confidence", 0.4999}});
    box("conf.low", conf, {{"candidates", top(0)}, {"rtdetr_confidence", 0.45}});
    box("conf.null", conf, {{"candidates", top(0)}, {"rtdetr_confidence", std::nullopt}});
    const auto clamp = photo("clamp");
    box("clamp.one", clamp, {{"candidates", top(0)}, {"rtdetr_confidence", 1.0}});
    box("clamp.high", clamp, {{"candidates", top(0)}, {"rtdetr_confidence", 0.99}});
    const auto tc = photo("top");
    box("top.some", tc, {{"candidates", top(1)}});
    box("top.empty", tc, {{"candidates", "[]"}});
    box("top.decided", tc,
        {{"state", "validated"}, {"validated_species", "Vulpes vulpes"}, {"candidates", top(2)}});
    const auto scope = photo("scope");
    box("scope.pica", scope, {{"candidates", top(1)}});
    box("scope.circus", scope, {{"candidates", top(0)}});
    // Two photos with the same boxes: the cases share one store, and a reopened box is no longer
    // decided, so the two reopen cases need a photo each.
    for (const char* name : {"reo", "reo-inv"}) {
        const auto image = photo(name);
        box(std::string(name) + ".pica", image,
            {{"state", "validated"}, {"validated_species", "Pica pica"}, {"candidates", top(1)}});
        box(std::string(name) + ".circus", image,
            {{"state", "overridden"},
             {"validated_species", "Circus hudsonius"},
             {"candidates", top(0)}});
    }
    return ids;
}

class BatchTargets : public testing::Test {
protected:
    BatchTargets() : store_([this](db::Connection& conn) { ids_ = fill_targets(conn); }) {}

    json state_of(const std::string& box) { return column(store_, ids_.at(box), "state"); }
    json species_of(const std::string& box) {
        return column(store_, ids_.at(box), "validated_species");
    }

    // ids_ must stay declared before store_. Members are built in this order, and the fill handed
    // to the store's constructor assigns to ids_; the other way round it could assign to a map not
    // yet constructed.
    Ids ids_;
    Store store_;
};

TEST_F(BatchTargets, DryRunWritesNothing) {
    const auto before = changes(store_);
    json answer = post(
        store_, {{"lr_ids", {"amb", "single", "top"}}, {"dry_run", true}, {"top_candidate", true}});
    // Four boxes: Circus from amb.a and single, Pica from amb.b and top.some. The empty list and
    // the decided box of "top" fall out, yet its photo still counts, which makes three.
    const json preview = json::parse(
        R"j({"boxes":4,"bySpecies":[{"count":2,"species":"Circus hudsonius (Northern Harrier)"},)j"
        R"j({"count":2,"species":"Pica pica (Eurasian Magpie)"}],)j"
        R"("dryRun":true,"ok":true,"photos":3,"stackExpanded":0})");
    EXPECT_EQ(answer, preview);
    EXPECT_EQ(changes(store_), before);
    EXPECT_EQ(state_of("single"), "to_review");
    EXPECT_EQ(progress(store_), kInactive);

    // Reopen counts the previous species: the null species first among equal counts.
    ASSERT_TRUE(store_.app().db.writer.lock()->execute(
        "UPDATE detections SET validated_species = NULL WHERE id = ?",
        {ids_.at("reo-inv.circus")}));
    // The two photos hold four decided boxes: two Pica, one Circus and the one just set to null,
    // which forms an entry of its own instead of being left out. The writer was locked by a
    // temporary that ended with its statement, so this test no longer holds it during the request.
    answer = post(store_, {{"lr_ids", {"reo", "reo-inv"}}, {"reopen", true}, {"dry_run", true}});
    const json by_species = json::parse(R"([{"count":2,"species":"Pica pica"},)"
                                        R"({"count":1,"species":null},)"
                                        R"({"count":1,"species":"Circus hudsonius"}])");
    EXPECT_EQ(answer["bySpecies"], by_species);
    EXPECT_EQ(state_of("reo.pica"), "validated");
}

TEST_F(BatchTargets, EmptyListAnswersAtOnce) {
    // The short answer has five keys and none of those about files, skipped boxes or reopening
    // that a batch with work gives.
    EXPECT_EQ(post(store_, {{"lr_ids", json::array()}}),
              json::parse(R"({"affected":[],"keywordsQueued":0,"ok":true,"stackExpanded":0,)"
                          R"("validated":0})"));
    EXPECT_EQ(progress(store_), kInactive);
}

TEST_F(BatchTargets, Modes) {
    // The explicit ids never widen to stacks: "amb" shares a burst with "exp" here.
    auto index = std::make_shared<server::stacks::StackIndex>();
    index->stacks.push_back({{"exp", "amb"}});
    index->by_lr_id = {{"exp", 0}, {"amb", 0}};
    pin(store_, index);
    // body and check are functions so that each runs in its turn: a check reads the rows right
    // after its own request, before a later case writes to the same store.
    struct Case {
        const char* name;
        std::function<json()> body;
        std::function<void(const json&)> check;
    };
    const Case cases[] = {
        {"explicit ids rewrite any state and skip unknown ids",
         [&] {
             // detection_ids wins over lr_ids: "amb" is named as well, but its box stays as it
             // was. The second id matches no row and is missing from affected without making the
             // request fail.
             return json{{"detection_ids", {ids_.at("exp.rejected"), 987654}},
                         {"lr_ids", {"amb"}},
                         {"species", "Vulpes vulpes"}};
         },
         [&](const json& a) {
             EXPECT_EQ(a["affected"], json({ids_.at("exp.rejected")}));
             EXPECT_EQ(a["stackExpanded"], 0);
             EXPECT_EQ(state_of("exp.rejected"), "validated");
             EXPECT_EQ(species_of("exp.rejected"), "Vulpes vulpes");
             EXPECT_EQ(state_of("amb.a"), "to_review");
         }},
        {"several boxes of other species are ambiguous",
         [&] {
             return json{
                 {"lr_ids", {"amb"}}, {"species", "Vulpes vulpes"}, {"expand_stacks", false}};
         },
         [&](const json& a) {
             // The count is in photos, not boxes: two boxes are left alone and the answer says 1.
             EXPECT_EQ(a["skippedAmbiguous"], 1);
             EXPECT_EQ(a["validated"], 0);
             EXPECT_EQ(state_of("amb.a"), "to_review");
         }},
        {"a single box of another species is validated",
         [&] {
             // The candidate is Circus hudsonius, but with one box in the photo there is no doubt
             // which one is meant, so the species sent replaces it.
             return json{{"lr_ids", {"single"}}, {"species", "Vulpes vulpes"}};
         },
         [&](const json& a) {
             EXPECT_EQ(a["validated"], 1);
             EXPECT_EQ(species_of("single"), "Vulpes vulpes");
         }},
        {"per-photo confidence floor",
         [&] {
             return json{{"lr_ids", {"conf"}}, {"min_conf_by_photo", {{"conf", 0.5}}}};
         },
         [&](const json& a) {
             // 0.4999 passes a floor of 0.5 and 0.45 does not, so the comparison allows a small
             // tolerance. A box without a confidence passes too.
             EXPECT_EQ(a["affected"], json({ids_.at("conf.edge"), ids_.at("conf.null")}));
             EXPECT_EQ(state_of("conf.low"), "to_review");
             EXPECT_EQ(state_of("conf.edge"), "validated");
             EXPECT_TRUE(species_of("conf.edge").is_null());
         }},
        {"a floor above 1 counts as 1",
         [&] {
             // Taken literally, 1.5 would shut out even a confidence of 1.0; read as 1 it lets
             // that one through and still stops 0.99.
             return json{{"lr_ids", {"clamp"}}, {"min_conf_by_photo", {{"clamp", 1.5}}}};
         },
         [&](const json& a) { EXPECT_EQ(a["affected"], json({ids_.at("clamp.one")})); }},
        {"top candidates skip empty lists and decided boxes",
         [&] {
             return json{{"lr_ids", {"top"}}, {"top_candidate", true}};
         },
         [&](const json& a) {
             EXPECT_EQ(a["affected"], json({ids_.at("top.some")}));
             EXPECT_TRUE(a["validatedTaxonomy"].is_null());
             EXPECT_EQ(species_of("top.some"), "Pica pica (Eurasian Magpie)");
             EXPECT_EQ(species_of("top.decided"), "Vulpes vulpes");
         }},
        {"the card scope is ignored with all boxes in photo mode",
         [&] {
             // The scope names the Pica box alone, yet all_boxes takes both boxes of the photo.
             return json{{"lr_ids", {"scope"}},
                         {"species", "Pica pica"},
                         {"scope_species", "Pica pica"},
                         {"all_boxes", true}};
         },
         [&](const json& a) {
             EXPECT_EQ(a["affected"], json({ids_.at("scope.pica"), ids_.at("scope.circus")}));
         }},
        {"reopen keeps to the card",
         [&] {
             // The same four settings as in the case before, plus reopen, and now the scope holds:
             // reopening ignores all_boxes.
             return json{{"lr_ids", {"reo"}},
                         {"reopen", true},
                         {"species", "Pica pica"},
                         {"scope_species", "Pica pica"},
                         {"all_boxes", true}};
         },
         [&](const json& a) {
             // The answer reports species and state from before the reopening, while the row
             // itself already reads to_review with no species.
             EXPECT_EQ(a["reopened"], json({{{"id", ids_.at("reo.pica")},
                                             {"species", "Pica pica"},
                                             {"state", "validated"}}}));
             EXPECT_EQ(state_of("reo.pica"), "to_review");
             EXPECT_TRUE(species_of("reo.pica").is_null());
             EXPECT_EQ(state_of("reo.circus"), "overridden");
         }},
        {"reopen outside the card",
         [&] {
             return json{{"lr_ids", {"reo-inv"}},
                         {"reopen", true},
                         {"scope_species", "Pica pica"},
                         {"scope_invert", true}};
         },
         [&](const json& a) {
             EXPECT_EQ(a["reopened"], json({{{"id", ids_.at("reo-inv.circus")},
                                             {"species", "Circus hudsonius"},
                                             {"state", "overridden"}}}));
             EXPECT_EQ(state_of("reo-inv.pica"), "validated");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json answer = post(store_, c.body());
        ASSERT_EQ(answer["ok"], true) << answer;
        c.check(answer);
    }
}

TEST_F(BatchTargets, BadInputStartsNothing) {
    struct Case {
        std::string body;
        // Whether the request carries the token; the last case is valid in all else and is turned
        // away for that alone.
        bool token;
        int status;
    };
    // A value of the wrong JSON type gets 422, a string that is no known state gets 400 with a
    // message of its own.
    const Case cases[] = {
        {R"({"lr_ids":["single"],"dry_run":"yes"})", true, 422},
        {R"({"lr_ids":["single"],"min_conf_by_photo":{"single":"x"}})", true, 422},
        {R"({"lr_ids":["single"],"state":"bogus"})", true, 400},
        {R"({"lr_ids":["single"]})", false, 401},
    };
    const auto before = changes(store_);
    for (const Case& c : cases) {
        auto res = store_.post("/detections/batch-validate", c.body, true, c.token);
        EXPECT_EQ(res.status, c.status) << c.body << " " << res.body;
        if (c.status == 400) {
            EXPECT_EQ(res.body, R"({"error":"unknown state","ok":false})");
        }
    }
    EXPECT_EQ(changes(store_), before);
    EXPECT_EQ(state_of("single"), "to_review");
    EXPECT_EQ(store_.get("/validate-progress").status, 200);
}

// A real batch over photos with regional forms, on the fixture taxonomy.
Ids fill_forms(db::Connection& conn) {
    Ids ids;
    const auto a = add_photo(conn, {{"lr_id", "a"}});
    const auto b = add_photo(conn, {{"lr_id", "b"}});
    // Already validated as the species the batch will send, with a form of it, so the form has to
    // survive.
    ids["same"] = add_detection(conn, a,
                                {{"state", "validated"},
                                 {"validated_species", kBlueTit},
                                 {"validated_form", "Cyanistes caeruleus alpinus"},
                                 {"candidates", top(0)}});
    // Validated as another species: its form belongs to Parus major and would contradict the new
    // species, so form and source are both cleared.
    ids["changed"] = add_detection(conn, b,
                                   {{"state", "validated"},
                                    {"validated_species", "Parus major"},
                                    {"validated_form", "Parus major minor"},
                                    {"candidates", top(0)},
                                    {"validation_source", "phone"}});
    return ids;
}

TEST(BatchValidate, RealBatchKeepsFormsAndJournalsEachPhoto) {
    Ids ids;
    Store store([&](db::Connection& conn) { ids = fill_forms(conn); }, {}, true);
    const auto before = changes(store);
    testing::internal::CaptureStderr();
    auto res = store.post("/detections/batch-validate",
                          json{{"lr_ids", {"a", "b"}}, {"species", kBlueTit}}.dump());
    // The capture ends before the first ASSERT, since an early return with the capture still open
    // would leave it running into later tests.
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(res.status, 200) << res.body;
    json answer = json::parse(res.body);
    std::vector<std::string> keys;
    // items() walks the keys in alphabetical order, so the list below is sorted too and pins the
    // whole set of keys; notSaved, seen when a box is refused, is absent.
    for (const auto& [key, value] : answer.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"affected", "fileSync", "keywordsHeld", "keywordsQueued",
                                        "ok", "reopened", "skippedAmbiguous", "stackExpanded",
                                        "untouched", "validated", "validatedTaxonomy"}));
    EXPECT_EQ(answer["fileSync"], json::parse(R"({"done":2,"pending":0,"target":"lightroom"})"));
    EXPECT_EQ(answer["validated"], 2);
    EXPECT_EQ(answer["affected"], json({ids.at("same"), ids.at("changed")}));
    ASSERT_TRUE(answer["validatedTaxonomy"].is_string()) << res.body;
    EXPECT_EQ(column(store, ids.at("changed"), "validated_taxonomy"), answer["validatedTaxonomy"]);
    EXPECT_EQ(column(store, ids.at("same"), "validated_form"), "Cyanistes caeruleus alpinus");
    EXPECT_TRUE(column(store, ids.at("changed"), "validated_form").is_null());
    EXPECT_TRUE(column(store, ids.at("changed"), "validation_source").is_null());
    // The counter moves by one per photo, not once for the whole batch.
    EXPECT_EQ(changes(store), before + 2);

    auto line = err.find("[wrenlo] batch-validate: ");
    ASSERT_NE(line, std::string::npos) << err;
    EXPECT_EQ(server_tests::count_of(err, "[wrenlo] batch-validate: "), 1u) << err;
    const std::string text = err.substr(line, err.find('\n', line) - line);
    for (const char* part : {"2 photos, ", "2 boxes in ", " ms — resolve "})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    EXPECT_EQ(progress(store), kInactive);
}

// A store whose detections refuse the red fox, so that the update of its boxes fails.
constexpr const char* kRefused = "Vulpes vulpes (Red Fox)";

// Reads the table's own CREATE statement from DuckDB's catalog, adds a CHECK before its last
// bracket and builds the table anew. The drop loses any rows, so the detections are added
// afterwards. IS DISTINCT FROM is true for a null species, so undecided boxes can still be stored.
Ids fill_refusing(db::Connection& conn) {
    auto ddl = conn.execute("SELECT sql FROM duckdb_tables() WHERE table_name = 'detections'");
    if (!ddl || ddl->row_count() != 1) throw std::runtime_error("no detections table");
    std::string sql = *ddl->get_text(0, 0);
    sql.insert(sql.rfind(')'),
               std::string(", CHECK (validated_species IS DISTINCT FROM '") + kRefused + "')");
    if (!sql.empty() && sql.back() != ';') sql += ";";
    auto rebuilt = conn.exec("DROP TABLE detections; " + sql);
    if (!rebuilt) throw std::runtime_error(rebuilt.error().message);
    Ids ids;
    const auto a = add_photo(conn, {{"lr_id", "ok-1"}});
    const auto b = add_photo(conn, {{"lr_id", "ok-2"}});
    const auto c = add_photo(conn, {{"lr_id", "refused"}});
    ids["a"] = add_detection(conn, a, {{"candidates", top(0)}});
    ids["b"] = add_detection(conn, b, {{"candidates", top(1)}});
    ids["c"] = add_detection(conn, c, {{"candidates", top(2)}});
    ids["c2"] = add_detection(conn, c, {{"candidates", top(2)}});
    return ids;
}

TEST(BatchValidate, FailingChunkIsRedoneBoxByBox) {
    Ids ids;
    Store store([&](db::Connection& conn) { ids = fill_refusing(conn); });
    const auto before = changes(store);
    // Three species batches in one transaction; the red fox's update fails.
    json answer = post(store, {{"lr_ids", {"ok-1", "ok-2", "refused"}}, {"top_candidate", true}});
    // The failure undoes the shared transaction with the two good species in it; redone box by
    // box, a and b are written and c and c2 are refused one at a time.
    EXPECT_EQ(answer["validated"], 2) << answer;
    // The answer names the boxes written and those that kept their state.
    EXPECT_EQ(answer["affected"], json({ids.at("a"), ids.at("b")}));
    EXPECT_EQ(answer["notSaved"], json({ids.at("c"), ids.at("c2")}));
    EXPECT_EQ(answer["keywordsQueued"], 2) << answer;
    EXPECT_EQ(column(store, ids.at("a"), "state"), "validated");
    EXPECT_EQ(column(store, ids.at("a"), "validated_species"),
              "Circus hudsonius (Northern Harrier)");
    EXPECT_EQ(column(store, ids.at("b"), "validated_species"), "Pica pica (Eurasian Magpie)");
    for (const char* refused : {"c", "c2"})
        EXPECT_EQ(column(store, ids.at(refused), "state"), "to_review") << refused;
    EXPECT_EQ(changes(store), before + 2);
}

// X in a burst of three: Y has as many counted detections, Z one more.
Ids fill_burst(db::Connection& conn) {
    Ids ids;
    for (const char* name : {"X", "Y", "Z"})
        ids[name] =
            add_detection(conn, add_photo(conn, {{"lr_id", name}}), {{"candidates", top(1)}});
    return ids;
}

TEST(BatchValidate, StackExpansionSkipsIneligibleFrames) {
    Ids ids;
    Store store([&](db::Connection& conn) { ids = fill_burst(conn); });
    auto index = std::make_shared<server::stacks::StackIndex>();
    index->stacks.push_back({{"X", "Y", "Z"}});
    index->by_lr_id = {{"X", 0}, {"Y", 0}, {"Z", 0}};
    // The store has one box per photo; Z's count of 2 exists in the index alone, and it is this
    // figure that shuts Z out, as it differs from X's 1.
    index->det_counts = {{"X", 1}, {"Y", 1}, {"Z", 2}};
    pin(store, index);

    json answer = post(store, {{"lr_ids", {"X"}}, {"species", "Pica pica"}, {"dry_run", true}});
    // stackExpanded counts the frames the burst added, Y and Z, whether eligible or not; photos
    // counts X and Y, since Z has dropped out by then.
    EXPECT_EQ(answer["stackExpanded"], 2);
    EXPECT_EQ(answer["photos"], 2);
    answer = post(store, {{"lr_ids", {"X"}}, {"species", "Pica pica"}, {"expand_stacks", false}});
    EXPECT_EQ(answer["stackExpanded"], 0);
    EXPECT_EQ(column(store, ids.at("Y"), "state"), "to_review");
    pin(store, index); // the validation above moved the data generation
    answer = post(store, {{"lr_ids", {"X"}}, {"species", "Pica pica"}});
    EXPECT_EQ(answer["stackExpanded"], 2);
    EXPECT_EQ(column(store, ids.at("Y"), "state"), "validated");
    EXPECT_EQ(column(store, ids.at("Z"), "state"), "to_review");

    // Another gap, or stacks switched off: no index, the list stays as sent.
    store.app().stack_settings.set_enabled(false);
    // Z is in the pinned index and has two neighbours there, so 0 shows that the index is not
    // consulted once stacks are off.
    EXPECT_EQ(post(store, {{"lr_ids", {"Z"}}, {"dry_run", true}})["stackExpanded"], 0);
}

TEST(StackExpansion, AddsEachOtherFrameOnceAndOnlyLowersFlags) {
    server::stacks::StackIndex index;
    index.stacks = {{{"a", "b", "c"}}, {{"d", "e"}}};
    index.by_lr_id = {{"a", 0}, {"b", 0}, {"c", 0}, {"d", 1}, {"e", 1}};
    index.det_counts = {{"a", 1}, {"b", 2}, {"c", 1}, {"d", 1}};
    std::vector<std::string> list = {"a", "b", "d", "lonely"};
    // The list is extended in place and the added frames come back with a flag, true if the count
    // equals that of the listed frames of its stack. The frames sent keep their places, and c is
    // added once although both a and b lead to it.
    auto added = server::stacks::expand_with_index(index, list);
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "d", "lonely", "c", "e"}));
    // c matches a (1) but not b (2); e has no count where d has one.
    EXPECT_EQ(added, (server::stacks::Expansion{{"c", false}, {"e", false}}));

    std::vector<std::string> alone = {"c"};
    index.det_counts["b"] = 1;
    EXPECT_EQ(server::stacks::expand_with_index(index, alone),
              (server::stacks::Expansion{{"a", true}, {"b", true}}));
}

// Holding the taxonomy lock stops a batch in its planning.
TEST(BatchValidate, ProgressWhilePlanning) {
    Store store([](db::Connection& conn) {
        for (int i = 0; i < 6; ++i)
            add_detection(conn, add_photo(conn, {{"lr_id", "p" + std::to_string(i)}}),
                          {{"candidates", top(1)}});
    });
    EXPECT_EQ(progress(store), kInactive);
    // Taken before the batch thread starts, so the batch is bound to stop at it and the active
    // state can be seen without a race.
    std::unique_lock hold(store.app().taxonomy_mutex);
    std::atomic<bool> finished{false};
    json answer;
    std::thread batch([&] {
        answer = post(store, {{"lr_ids", {"p0", "p1", "p2", "p3", "p4", "p5"}}});
        finished = true;
    });
    ASSERT_TRUE(testing_support::wait_until([&] { return progress(store)["active"] == true; },
                                            std::chrono::seconds(60)))
        << "the batch never became active";
    json held = progress(store);
    EXPECT_EQ(held["total"], 6);
    EXPECT_LE(held["done"].get<int>(), 6);
    std::vector<std::uint64_t> seen;
    // The lock must go before the loop: the batch cannot finish while it is held, and the loop
    // waits for finished.
    hold.unlock();
    while (!finished) {
        json now = progress(store);
        // Samples after the end are skipped, since done falls back to 0 then and would break the
        // rising order.
        if (now["active"] == true) {
            EXPECT_LE(now["done"].get<std::uint64_t>(), now["total"].get<std::uint64_t>());
            seen.push_back(now["done"].get<std::uint64_t>());
        }
    }
    batch.join();
    // done may stand still but not go back. A batch that ended before the first sample leaves the
    // list empty, which passes as sorted.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(answer["validated"], 6) << answer;
    EXPECT_EQ(progress(store), kInactive);
}

TEST(BatchValidate, FileSyncSummary) {
    const json sidecar = {{"status", "written"}, {"target", "sidecar"}};
    const json pending = {{"status", "pending"}, {"target", "sidecar"}};
    // queued counts as done: two written sidecars and one of these give done 3, and two kinds of
    // target in one batch give "mixed".
    const json lightroom = {{"status", "queued"}, {"target", "lightroom"}};
    const json none = {{"status", "none"}, {"target", "none"}};
    struct Case {
        std::vector<json> outcomes;
        json expected;
    };
    // An outcome without a target, or with one that is not a string, adds nothing: the second case
    // stays at 0 and "none" even though one entry says pending.
    const Case cases[] = {
        {{}, {{"done", 0}, {"pending", 0}, {"target", "none"}}},
        {{none, json{{"status", "pending"}}, json{{"target", 3}}},
         {{"done", 0}, {"pending", 0}, {"target", "none"}}},
        {{sidecar, pending, none}, {{"done", 1}, {"pending", 1}, {"target", "sidecar"}}},
        {{sidecar, sidecar, lightroom}, {{"done", 3}, {"pending", 0}, {"target", "mixed"}}},
        // Kinds left alone by their switch are listed once each, beside the files written.
        {{json{{"status", "none"}, {"target", "none"}, {"skipped", "jpeg"}}, sidecar,
          json{{"status", "none"}, {"target", "none"}, {"skipped", "psd"}},
          json{{"status", "none"}, {"target", "none"}, {"skipped", "jpeg"}}},
         {{"done", 1}, {"pending", 0}, {"target", "sidecar"}, {"skipped", {"jpeg", "psd"}}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::summarise_file_sync(c.outcomes), c.expected) << c.expected;
}

/// Five photos p1..p5 with two keyword actions each.
std::vector<server::PhotoActions> two_actions_per_photo() {
    std::vector<server::PhotoActions> lists;
    for (const char* photo : {"p1", "p2", "p3", "p4", "p5"}) {
        keywords::KwAction action;
        action.lr_id = photo;
        lists.push_back({photo, {action, action}});
    }
    return lists;
}

TEST(BatchValidate, RoutingRaisesProgressToTotal) {
    Store store([](db::Connection&) {});
    const std::vector<server::PhotoActions> lists = two_actions_per_photo();
    // 12 plans, 10 of them with an action: routing starts at (24 - 10) / 2.
    store.app().validate_progress.set({true, 7, 12});
    server::RoutingTimes times;
    // Counted in halves, 7 of 12 is 14 of 24; ten actions add one half each and bring it to 24,
    // which is 12. The progress is set by hand because no planning ran before.
    server::route_photo_actions(store.state(), store.app(), lists, 12, 10, 0, times);
    const server::ValidateProgress after = store.app().validate_progress.get();
    // active stays true after the last action; closing the progress is not part of this call.
    EXPECT_TRUE(after.active);
    EXPECT_EQ(after.done, 12u);
    EXPECT_EQ(after.total, 12u);
}

TEST(BatchValidate, ThrowingKeywordActionIsLoggedAndCountsAsRouted) {
    Store store([](db::Connection&) {});
    const std::vector<server::PhotoActions> lists = two_actions_per_photo();
    std::atomic<int> routed_after_throw{0};
    // The hook is a global and holds a reference to this test's counter, so it is cleared again
    // before the counter goes out of scope. The throw for p3 comes ahead of the count, so the
    // counter shows the actions of the other four photos.
    server::before_kw_routing_for_tests = [&](const keywords::KwAction& action) {
        if (action.lr_id == "p3") throw std::runtime_error("boom");
        ++routed_after_throw;
    };
    store.app().validate_progress.set({true, 7, 12});
    server::RoutingTimes times;
    testing::internal::CaptureStderr();
    server::route_photo_actions(store.state(), store.app(), lists, 12, 10, 0, times);
    const std::string err = testing::internal::GetCapturedStderr();
    server::before_kw_routing_for_tests = nullptr;
    // Both actions of p3 threw; every other action was routed and the scope joined.
    EXPECT_EQ(routed_after_throw.load(), 8);
    // Two lines, one per action: the first throw ends that action and not the rest of the photo's
    // list.
    EXPECT_EQ(server_tests::count_of(err, "batch-validate: keyword routing of p3 failed: boom"), 2u)
        << err;
    const server::ValidateProgress after = store.app().validate_progress.get();
    EXPECT_EQ(after.done, 12u) << "the throwing actions count as routed";
    EXPECT_EQ(after.total, 12u);
}

} // namespace batch_validate_test
