// POST "/detections/{id}/validate" through the route table.
#include "desktop/detections/validate_detection.hpp"

#include "core/db/sql_text.hpp"
#include "desktop/server/usage_stats.hpp"
#include "desktop/tests/detections/detection_edit_support.hpp"

#include <gtest/gtest.h>

namespace validate_detection_test {

using detection_edit_tests::changes;
using detection_edit_tests::column;
using detections_tests::Store;
using nlohmann::json;
using testing_support::add_detection;
using testing_support::add_photo;

// The form is the species name plus a third word. The tests rely on that pairing: it is accepted
// for kBlueTit and refused for Parus major.
constexpr const char* kBlueTit = "Cyanistes caeruleus";
constexpr const char* kAlpinus = "Cyanistes caeruleus alpinus";

// Ids of the rows the fill wrote, in order.
struct Ids {
    // Starts in to_review with a phone source and device already set, so a test can see a desktop
    // decision clear them.
    std::int64_t folder_box = 0;
    // The one box on the Lightroom catalog's photo, for the cases where the catalog kind changes
    // the answer.
    std::int64_t lightroom_box = 0;
    // Shares its photo with folder_box but starts validated with a form, so the form has something
    // to lose.
    std::int64_t formed_box = 0;
};

// Builds one photo in each kind of catalog and three boxes on them. A failed catalog insert is
// reported with EXPECT, so the fill goes on and the ids are still returned.
Ids fill_store(db::Connection& conn) {
    Ids ids;
    auto ok = conn.exec("INSERT INTO catalogs (name, kind) VALUES ('Pictures', 'folder'), "
                        "('Main', 'lightroom')");
    EXPECT_TRUE(ok) << (ok ? "" : ok.error().message);
    auto folder = add_photo(conn, {{"lr_id", "folder-1"}, {"catalog", "Pictures"}});
    auto lightroom = add_photo(conn, {{"lr_id", "lr-1"}, {"catalog", "Main"}});
    const std::string candidates = testing_support::sample_candidates(0);
    ids.folder_box = add_detection(conn, folder,
                                   {{"candidates", candidates},
                                    {"state", "to_review"},
                                    {"validation_source", "phone"},
                                    {"validation_device", "dev-1"}});
    ids.lightroom_box = add_detection(conn, lightroom, {{"candidates", candidates}});
    ids.formed_box = add_detection(conn, folder,
                                   {{"state", "validated"},
                                    {"validated_species", kBlueTit},
                                    {"validated_form", kAlpinus}});
    return ids;
}

// GoogleTest builds a new fixture for each test, so each starts from freshly filled rows and no
// test sees another's decisions.
class Validate : public testing::Test {
protected:
    // The derived fixtures reach the store through these two parameters, for example to turn a
    // setting off or to do without the taxonomy.
    explicit Validate(std::map<std::string, std::string> settings = {}, bool taxonomy = true)
        : store_([this](db::Connection& conn) { ids_ = fill_store(conn); }, std::move(settings),
                 taxonomy) {}

    // Goes through the route table with the default content type and token.
    // BadInputIsRefusedBeforeAnyWrite calls post itself to vary those two.
    server::Response validate(std::int64_t id, const json& body) {
        return store_.post("/detections/" + std::to_string(id) + "/validate", body.dump());
    }

    // Must stay declared before store_. Members are initialised in declaration order, and the
    // callback handed to store_ assigns ids_; declared after it, the default initialisers would
    // set the ids back to 0.
    Ids ids_;
    Store store_;
};

// With no state in the body the box goes from to_review to validated, and with no species the
// species and taxonomy columns stay null.
TEST_F(Validate, EmptyBodyValidatesWithoutSpecies) {
    const auto before = changes(store_);
    auto res = validate(ids_.folder_box, json::object());
    ASSERT_EQ(res.status, 200) << res.body;
    // The comparison is on the exact text. nlohmann::json writes object keys in sorted order, so a
    // new field in the answer changes this string at its alphabetical place.
    EXPECT_EQ(res.body, R"({"fileSync":{"status":"none","target":"none"},"keywordsHeld":0,)"
                        R"("ok":true,"validatedTaxonomy":null})");
    EXPECT_EQ(column(store_, ids_.folder_box, "state"), "validated");
    for (const char* name : {"validated_species", "validated_taxonomy", "validation_source",
                             "validation_device"})
        EXPECT_TRUE(column(store_, ids_.folder_box, name).is_null()) << name;
    // One request adds exactly one change, although it touches several columns.
    EXPECT_EQ(changes(store_), before + 1);
}

TEST_F(Validate, APhoneDecisionNamesItsDeviceUntilTheDesktopDecides) {
    // Calls the function below the route, because the device is given as an argument here and not
    // in the request body that the other tests post.
    auto phone = server::validate_detection(store_.state(), ids_.lightroom_box, kBlueTit,
                                            "validated", std::nullopt, {"dev_00112233aabbccdd"});
    ASSERT_TRUE(phone.has_value());
    EXPECT_EQ(column(store_, ids_.lightroom_box, "validation_source"), "phone");
    EXPECT_EQ(column(store_, ids_.lightroom_box, "validation_device"), "dev_00112233aabbccdd");
    EXPECT_EQ(column(store_, ids_.lightroom_box, "validated_species"), kBlueTit);
    // A rejection is enough to clear the phone's source and device: the rule covers any desktop
    // decision tried here, not just a new species.
    ASSERT_EQ(validate(ids_.lightroom_box, json{{"state", "rejected"}}).status, 200);
    EXPECT_TRUE(column(store_, ids_.lightroom_box, "validation_source").is_null());
    EXPECT_TRUE(column(store_, ids_.lightroom_box, "validation_device").is_null());
}

TEST_F(Validate, StoresTheValidatedTaxonomyAsText) {
    auto res = validate(ids_.folder_box, json{{"species", kBlueTit}});
    ASSERT_EQ(res.status, 200) << res.body;
    json body = json::parse(res.body);
    // Needed before the comparison below, which would also hold if the answer and the column were
    // both null.
    ASSERT_TRUE(body["validatedTaxonomy"].is_string()) << res.body;
    EXPECT_EQ(body["validatedTaxonomy"], column(store_, ids_.folder_box, "validated_taxonomy"));
    EXPECT_EQ(column(store_, ids_.folder_box, "validated_species"), kBlueTit);
}

TEST_F(Validate, FormIsKeptOnlyForTheSameSpecies) {
    struct Case {
        json body;
        json form_after;
    };
    // The cases run in this order on the same box. Parus major comes last because it clears the
    // form; placed first, it would leave the other two nothing to keep.
    const Case cases[] = {
        {json{{"species", kBlueTit}}, kAlpinus},
        {json{{"species", kBlueTit}, {"state", "overridden"}}, kAlpinus},
        {json{{"species", "Parus major"}}, nullptr},
    };
    for (const Case& c : cases) {
        auto res = validate(ids_.formed_box, c.body);
        ASSERT_EQ(res.status, 200) << res.body;
        // The nullptr in the last case becomes a JSON null, which is how column reports an SQL
        // NULL.
        EXPECT_EQ(column(store_, ids_.formed_box, "validated_form"), c.form_after) << c.body;
    }
}

TEST_F(Validate, FormInTheSameRequestAndItsRefusal) {
    // The form is sent with two spaces before and one after, and is expected back without them.
    auto res = validate(ids_.folder_box, json{{"species", kBlueTit}, {"form", "  " + std::string(kAlpinus) + " "}});
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(column(store_, ids_.folder_box, "validated_form"), kAlpinus);

    // The species and the form are stored in two steps: the refusal of the form answers 400, yet
    // Parus major is already in the row. A caller that gets this 400 must not assume that nothing
    // changed.
    res = validate(ids_.lightroom_box, json{{"species", "Parus major"}, {"form", kAlpinus}});
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, json({{"error", std::string(kAlpinus) + " is not a form of Parus major"}}).dump());
    EXPECT_EQ(column(store_, ids_.lightroom_box, "validated_species"), "Parus major")
        << "the validation stays stored";

    res = validate(ids_.lightroom_box, json{{"species", "Parus major"}, {"form", "   "}});
    EXPECT_EQ(res.status, 200) << "a blank form is ignored: " << res.body;
}

TEST_F(Validate, UnknownIdAnswersWithoutFileSync) {
    const auto before = changes(store_);
    // An id with no row is not an error when only a species is sent: the answer is 200, nothing is
    // journaled, and fileSync is null instead of the "none" object that a known box gets.
    auto res = validate(987654, json{{"species", kBlueTit}});
    ASSERT_EQ(res.status, 200) << res.body;
    json body = json::parse(res.body);
    EXPECT_TRUE(body["fileSync"].is_null());
    EXPECT_EQ(body["keywordsHeld"], 0);
    EXPECT_EQ(changes(store_), before);
    // With a form in the body the same unknown id answers 404.
    EXPECT_EQ(validate(987654, json{{"form", kAlpinus}}).status, 404);
}

TEST_F(Validate, BadInputIsRefusedBeforeAnyWrite) {
    struct Case {
        std::string target;
        std::string body;
        // False sends the request without the JSON content type, which gives 415.
        bool json_type;
        // False leaves the token out, which gives 401 even though the body is valid.
        bool token;
        int status;
    };
    const std::string own = "/detections/" + std::to_string(ids_.folder_box) + "/validate";
    // State names are case-sensitive, so "Validated" is refused with 400, while a species of the
    // wrong JSON type gives 422.
    const Case cases[] = {
        {own, R"({"state":"Validated"})", true, true, 400},
        {"/detections/abc/validate", "{}", true, true, 400},
        {own, "{}", false, true, 415},
        {own, R"({"species":5})", true, true, 422},
        {own, "{}", true, false, 401},
    };
    const auto before = changes(store_);
    for (const Case& c : cases) {
        auto res = store_.post(c.target, c.body, c.json_type, c.token);
        EXPECT_EQ(res.status, c.status) << c.target << " " << c.body << ": " << res.body;
    }
    // Repeats the first case to check its message, and stands before the two checks below so that
    // they cover this request too.
    EXPECT_EQ(store_.post(own, R"({"state":"Validated"})").body, R"({"error":"unknown state"})");
    EXPECT_EQ(column(store_, ids_.folder_box, "state"), "to_review");
    EXPECT_EQ(changes(store_), before);
}

// Turns automatic keyword writing off, the condition under which a validation counts as held.
class ValidateHeld : public Validate {
protected:
    ValidateHeld() : Validate({{"auto_write_keywords", "0"}}, false) {}
};

TEST_F(ValidateHeld, FolderPhotoCountsAsHeldLightroomPhotoDoesNot) {
    const std::string line =
        "[keywords] 1 photo(s) validated without sending keywords: « write metadata on "
        "validation » (auto_write_keywords) is off (single validations: logged once per session)";
    auto res = validate(ids_.folder_box, json{{"species", "Pica pica"}});
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(json::parse(res.body)["keywordsHeld"], 1);
    const auto logged = server_tests::count_of(server_tests::log_text(), line);
    // As the line is logged once per process, this must be the first held single validation of the
    // test process.
    EXPECT_EQ(logged, 1u);

    // The count in the answer is given for each request, while the log line is not repeated.
    res = validate(ids_.folder_box, json{{"species", "Pica pica"}});
    EXPECT_EQ(json::parse(res.body)["keywordsHeld"], 1);
    EXPECT_EQ(server_tests::count_of(server_tests::log_text(), line), logged)
        << "single validations log once per process";

    res = validate(ids_.lightroom_box, json{{"species", "Pica pica"}});
    EXPECT_EQ(json::parse(res.body)["keywordsHeld"], 0);
    // Same box and same setting as the first request, so the missing species alone brings the
    // count from 1 to 0.
    res = validate(ids_.folder_box, json::object());
    EXPECT_EQ(json::parse(res.body)["keywordsHeld"], 0) << "no species, nothing held";
}

class ValidateUsage : public Validate {
protected:
    // Recording is process-wide: switched on here (as the launch does from the setting) and off
    // again after the test.
    ValidateUsage() : Validate({}, false) { (void)server::init_usage_stats("1", ""); }
    ~ValidateUsage() override { (void)server::init_usage_stats("0", ""); }

    // Takes the queued events and counts the validations among them. A second call is expected to
    // see only what was queued since the first, so call it once per step.
    std::size_t queued_validations() {
        std::size_t found = 0;
        for (const json& event : server::take_batch())
            if (event["ev"] == "species_validated") {
                EXPECT_EQ(event["props"], json({{"first", true}}));
                ++found;
            }
        return found;
    }
};

TEST_F(ValidateUsage, FirstSuccessfulValidationIsCountedOnce) {
    // With recording off, nothing would be queued and a count of 0 would prove nothing.
    ASSERT_TRUE(server::enabled());
    // A rejection counts as the first validation as well: what matters is that the decision
    // succeeded, not which state it set.
    EXPECT_EQ(validate(ids_.folder_box, json{{"state", "rejected"}}).status, 200);
    EXPECT_EQ(queued_validations(), 1u);
    // The stored mark is what keeps later validations from counting, as the second request, on
    // another box, then shows.
    EXPECT_EQ(detection_edit_tests::cell(store_, "SELECT value FROM settings WHERE key = "
                                                 "'usage_stats_first_validation'"),
              "1");
    EXPECT_EQ(validate(ids_.lightroom_box, json::object()).status, 200);
    EXPECT_EQ(queued_validations(), 0u);
}

TEST_F(ValidateUsage, FailedUpdateJournalsAndCountsNothing) {
    {
        // The inner block gives the writer lock back before the request is sent.
        auto writer = store_.app().db.writer.lock();
        // Without one of the columns it writes, the update is refused.
        auto indexes = writer->query(
            "SELECT index_name FROM duckdb_indexes() WHERE table_name = 'detections'");
        ASSERT_TRUE(indexes) << indexes.error().message;
        // DuckDB refuses to alter a table that indexes depend on, so they are all dropped before
        // the column goes.
        for (std::size_t i = 0; i < indexes->row_count(); ++i)
            ASSERT_TRUE(writer->exec("DROP INDEX " + db::quote_identifier(*indexes->get_text(i, 0))));
        auto done = writer->exec("ALTER TABLE detections DROP COLUMN validation_device");
        ASSERT_TRUE(done) << done.error().message;
    }
    // Taken after the schema change, so the comparison below measures the request alone.
    const auto before = changes(store_);
    auto res = validate(ids_.folder_box, json{{"species", "Pica pica"}});
    EXPECT_EQ(res.status, 500) << res.body;
    EXPECT_TRUE(json::parse(res.body)["error"].is_string());
    EXPECT_EQ(changes(store_), before);
    // The event is tied to a successful update, so a 500 must not use up the one first validation.
    EXPECT_EQ(queued_validations(), 0u);
}

} // namespace validate_detection_test
