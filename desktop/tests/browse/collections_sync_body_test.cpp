// The collection sync body: defaults of absent members, every collection record read, and the
// bodies the reader refuses with their status.
#include "desktop/browse/collections_sync_body.hpp"

#include <gtest/gtest.h>

namespace {

// With `json_type` false the request carries no content-type header at all, rather than a wrong
// one; the 415 row below relies on that.
server::Request sync_request(std::string body, bool json_type = true) {
    server::Request request;
    request.method = "POST";
    request.path = "/collections/sync";
    if (json_type) request.headers.emplace_back("content-type", "application/json");
    request.body = std::move(body);
    return request;
}

// Members the reader does not know are passed over: `extra` even repeats the key "x" inside a
// nested object, and the record's `ignored` flag leaves no trace. A repeated key is refused only
// where the reader looks, as the `catalog` and `name` rows of the next test show.
TEST(CollectionsSyncBody, RecordsAndDefaults) {
    auto read = server::read_collections_sync_body(sync_request(R"({
        "catalog": "cat-1", "extra": [1, {"x": 1, "x": 2}],
        "collections": [
            {"lr_local_id": "12", "name": "Birds", "set_path": "Trips/2024", "kind": "smart",
             "lr_ids": ["a", "b"], "ignored": true},
            {"lr_local_id": "13"}]})"));
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(read->catalog, "cat-1");
    ASSERT_EQ(read->collections.size(), 2u);
    EXPECT_EQ(read->collections[0],
              (collections::CollectionInput{"12", "Birds", "Trips/2024", "smart", {"a", "b"}}));
    // A record needs nothing but its `lr_local_id`; the other texts come back empty and the id
    // list has no entries.
    EXPECT_EQ(read->collections[1], (collections::CollectionInput{"13", "", "", "", {}}));

    auto empty = server::read_collections_sync_body(sync_request("{}"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->catalog, "");
    EXPECT_TRUE(empty->collections.empty());
}

TEST(CollectionsSyncBody, RefusedBodies) {
    struct Case {
        const char* body;
        bool json_type;
        int status;
    };
    // The status tells how far the body got. The first row is valid JSON, so only the missing
    // header can refuse it (415); a text that does not parse gives 400; JSON of the wrong shape
    // gives 422. An explicit null counts as a wrong type, not as an absent member.
    static const Case cases[] = {
        {R"({"catalog": "c"})", false, 415},
        {R"({"catalog": )", true, 400},
        {R"(["c"])", true, 422},
        {R"({"catalog": 5})", true, 422},
        {R"({"catalog": null})", true, 422},
        {R"({"catalog": "c", "catalog": "d"})", true, 422},
        {R"({"collections": {}})", true, 422},
        {R"({"collections": [5]})", true, 422},
        {R"({"collections": [{"name": "no id"}]})", true, 422},
        {R"({"collections": [{"lr_local_id": 12}]})", true, 422},
        {R"({"collections": [{"lr_local_id": "12", "kind": null}]})", true, 422},
        {R"({"collections": [{"lr_local_id": "12", "lr_ids": "a"}]})", true, 422},
        {R"({"collections": [{"lr_local_id": "12", "lr_ids": [1]}]})", true, 422},
        {R"({"collections": [{"lr_local_id": "12", "name": "a", "name": "b"}]})", true, 422},
    };
    for (const auto& c : cases) {
        auto read = server::read_collections_sync_body(sync_request(c.body, c.json_type));
        // The assertion stops the test here, because `error()` may be read only on a result that
        // failed.
        ASSERT_FALSE(read) << c.body;
        EXPECT_EQ(read.error().status, c.status) << c.body << ": " << read.error().text;
    }
}

} // namespace
