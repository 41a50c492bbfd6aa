// The plug-in's action records: JSON form, both readers, the request records, and the brace
// escaping of poll answers.
#include "desktop/lightroom/pending_action.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace pending_action_test {

using json = nlohmann::json;
using server::PendingAction;

// Sets the JSON content type because the readers refuse a body of another type with 415. Tests of
// that refusal replace the headers afterwards.
server::Request json_request(std::string body) {
    server::Request request;
    request.method = "POST";
    request.headers = {{"content-type", "application/json"}};
    request.body = std::move(body);
    return request;
}

TEST(PendingActionJson, ReadsDefaultsAndWritesBack) {
    struct Case {
        const char* in;
        const char* out; // the record written back
    };
    // Each pair shows a rule of the record form. An absent root is left out, a given one is kept;
    // a hires request gets prio background and size 0; a null caption is treated as absent; an
    // unknown key is dropped; the output keys are sorted.
    const Case cases[] = {
        {R"({"type":"remove_keywords","lr_id":"a","keywords":["k"]})",
         R"({"keywords":["k"],"lr_id":"a","type":"remove_keywords"})"},
        {R"({"type":"remove_keywords","lr_id":"a","keywords":[],"root":"R"})",
         R"({"keywords":[],"lr_id":"a","root":"R","type":"remove_keywords"})"},
        {R"({"type":"request_hires","lr_id":"a"})",
         R"({"lr_id":"a","prio":"background","size":0,"type":"request_hires"})"},
        {R"({"type":"write_fields","lr_id":"a","title":"T","caption":null})",
         R"({"lr_id":"a","title":"T","type":"write_fields"})"},
        {R"({"type":"sync_metadata","extra":1})", R"({"type":"sync_metadata"})"},
        {R"({"type":"analyze_catalog","scope":"all"})",
         R"({"scope":"all","selection_count":0,"selection_token":"","type":"analyze_catalog"})"},
        {R"({"type":"rewrite_keywords","lr_id":"a","keywords":["x"],"roots":[],"chains":[],"groups":[],"leaves":[],"mark":[-3,4]})",
         R"({"chains":[],"groups":[],"keywords":["x"],"leaves":[],"lr_id":"a","mark":[-3,4],"roots":[],"type":"rewrite_keywords"})"},
        {R"({"type":"open_in_lr","lr_id":"a"})", R"({"lr_id":"a","lr_ids":[],"type":"open_in_lr"})"},
    };
    for (const Case& c : cases) {
        auto read = server::pending_action_from_json(json::parse(c.in));
        ASSERT_TRUE(read) << c.in << ": " << read.error().message;
        EXPECT_EQ(server::pending_action_json(*read).dump(), c.out) << c.in;
    }
}

// The record reads a missing root as an empty string, although the form written back leaves the
// key out, as the first pair of the test above shows.
TEST(PendingActionJson, RemoveWithoutRootReadsAnEmptyRoot) {
    auto read = server::pending_action_from_json(
        json::parse(R"({"type":"remove_keywords","lr_id":"a","keywords":["k"]})"));
    ASSERT_TRUE(read);
    // get gives null when the action is of another kind, so this must hold before the pointer is
    // used.
    ASSERT_NE(read->get<PendingAction::RemoveKeywords>(), nullptr);
    EXPECT_EQ(read->get<PendingAction::RemoveKeywords>()->root, "");
    EXPECT_EQ(read->keyword_op(), "remove");
    EXPECT_EQ(read->tracked_photo(), "a");
}

TEST(PendingActionJson, NonFiniteCoordinateIsWrittenAsNull) {
    PendingAction action =
        PendingAction::WriteLocation{"a", "France", std::nullopt,
                                     std::numeric_limits<double>::quiet_NaN(), 2.5};
    const json out = server::pending_action_json(action);
    // The value itself must be null. A NaN stored in nlohmann::json would turn to null only when
    // dumped, and is_null would be false here.
    EXPECT_TRUE(out.at("gps_lat").is_null());
    EXPECT_EQ(out.at("gps_lon"), 2.5);
    // A field without a value is left out altogether, while a coordinate that is present but not
    // finite stays as a null key.
    EXPECT_FALSE(out.contains("iso_country_code"));
    EXPECT_EQ(action.tracked_photo(), "a");
    EXPECT_FALSE(action.keyword_op());
}

TEST(PendingActionJson, RefusesWhatIsNotAnAction) {
    // Refused in turn for: a type in the wrong case, a missing scope, missing keywords, an id that
    // is a number, an unknown prio, no type at all, and a value that is not an object.
    const char* refused[] = {
        R"({"type":"Write_keywords","lr_id":"a","keywords":[]})",
        R"({"type":"analyze_catalog"})",
        R"({"type":"write_keywords","lr_id":"a"})",
        R"({"type":"write_keywords","lr_id":1,"keywords":[]})",
        R"({"type":"request_hires","lr_id":"a","prio":"soon"})",
        R"({"lr_id":"a"})",
        R"([1])",
    };
    for (const char* text : refused)
        EXPECT_FALSE(server::pending_action_from_json(json::parse(text))) << text;
}

TEST(PendingActionBody, RefusesARepeatedKeyAndBadBodies) {
    struct Case {
        std::string body;
        std::string content_type;
        int status;
    };
    // The statuses tell the failures apart: 422 for readable JSON that is not acceptable, 400 for
    // JSON cut short, 415 for the content type. A plain parse would merge the repeated key
    // silently, so the reader has to look for it.
    const Case cases[] = {
        {R"({"type":"sync_metadata","type":"sync_metadata"})", "application/json", 422},
        {R"({"type":"analyze_catalog"})", "application/json", 422},
        {R"({"type":)", "application/json", 400},
        {R"({"type":"sync_metadata"})", "text/plain", 415},
    };
    for (const Case& c : cases) {
        server::Request request = json_request(c.body);
        request.headers = {{"content-type", c.content_type}};
        auto read = server::read_pending_action(request);
        ASSERT_FALSE(read) << c.body;
        EXPECT_EQ(read.error().status, c.status) << c.body;
    }
    auto ok = server::read_pending_action(json_request(R"({"type":"dump_selection"})"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->type(), "dump_selection");
}

TEST(PendingActionRecords, ReadTheirFieldsAndDefaults) {
    auto ack = server::read_ack_body(json_request(R"({"ids":[1,2],"catalog":"C"})"));
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->ids, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_TRUE(ack->missing.empty());
    EXPECT_EQ(ack->catalog, "C");
    // Ids are unsigned, so a negative one refuses the body instead of wrapping round to a huge id.
    EXPECT_FALSE(server::read_ack_body(json_request(R"({"ids":[-1]})")));

    auto open = server::read_lr_open_result_body(json_request(R"({"missing":["x"]})"));
    ASSERT_TRUE(open);
    EXPECT_EQ(open->found, 0u);
    EXPECT_EQ(open->catalog, "");

    auto wrenlo = server::read_open_in_wrenlo_body(json_request(R"({"lr_ids":["a"],"focus":null})"));
    ASSERT_TRUE(wrenlo);
    EXPECT_EQ(wrenlo->lr_ids, std::vector<std::string>{"a"});
    // A null focus reads the same as one that was not sent.
    EXPECT_FALSE(wrenlo->focus);

    server::Request query;
    query.query = "wait=25&ack=1";
    auto poll = server::read_pending_actions_query(query);
    ASSERT_TRUE(poll);
    EXPECT_EQ(poll->wait, 25u);
    EXPECT_EQ(poll->ack, 1);
    // 256 is one more than eight bits can hold. It is refused, not cut down to 0, which would read
    // as a different mode.
    query.query = "ack=256";
    EXPECT_FALSE(server::read_pending_actions_query(query));
}

TEST(EscapeBraces, ReplacesBracesInsideStringsOnly) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Braces that belong to the structure stay. In the first case the escaped quote does not end
    // the string, so the brace after it is still replaced; in the second the two backslashes are
    // one escaped backslash, and the brace after them is replaced as well.
    const Case cases[] = {
        {R"({"a":"x{y}","b":{"c":"q\"{"}})",
         R"({"a":"x\u007by\u007d","b":{"c":"q\"\u007b"}})"},
        {R"({"a":"\\{"})", R"({"a":"\\\u007b"})"},
        {"", ""},
        {R"(["é{"])", R"(["é\u007b"])"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(server::escape_braces_in_json_strings(c.in), c.out) << c.in;
        // Empty text passes through the function but is not valid JSON, so parsing it would throw.
        if (!c.in.empty()) {
            // The escape changes the spelling only: a JSON reader gets the same value from both
            // texts.
            EXPECT_EQ(json::parse(server::escape_braces_in_json_strings(c.in)), json::parse(c.in));
        }
    }
}

} // namespace pending_action_test
