// GET and PUT /share/presets and /share/history, and GET, PUT and DELETE /share/thumbs/{id},
// through the route table: stored forms, limits, refusals, damaged rows and failed writes.
#include "core/common/base64.hpp"
#include "desktop/tests/detections/detections_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace share_documents_routes_test {

using detections_tests::Store;

// Runs SQL straight on the writer connection, past the routes, so a test can plant rows or break
// the schema. A failed statement throws and ends the test, because later checks would otherwise
// run against a state that was never set up. The lock is a local, so it is released before the
// next request is sent.
void exec(Store& store, const std::string& sql) {
    auto writer = store.app().db.writer.lock();
    auto done = writer->exec(sql);
    if (!done) throw std::runtime_error(done.error().message);
}

/// An object {"a": "xx..."} whose compact text has exactly `bytes` bytes.
nlohmann::json object_of_size(std::size_t bytes) {
    // The frame {"a":""} takes 8 bytes and the rest is filler, so 600,000 bytes means 599,992
    // letters. `bytes` must be at least 8, since the unsigned subtraction would wrap below that.
    return {{"a", std::string(bytes - 8, 'x')}};
}

// `name` is the key that wraps the document in the GET answer, and `limit` counts the bytes of the
// compact text, not of the body as sent.
struct Document {
    const char* path;
    const char* name;
    std::size_t limit;
};

const Document DOCUMENTS[] = {
    {"/share/presets", "presets", 600'000},
    {"/share/history", "history", 800'000},
};

TEST(ShareDocumentRoutes, StoredFormLimitsAndRefusals) {
    Store store([](db::Connection&) {});
    for (const Document& doc : DOCUMENTS) {
        const std::string name = doc.name;
        // A document that was never written reads as null under its own name, not as a 404. This
        // check has to run before the first accepted PUT to the same path.
        EXPECT_EQ(store.get(doc.path).body, "{\"" + name + "\":null}") << doc.path;
        // All four bodies are valid JSON, so the refusal comes from the type of the top-level
        // value and not from parsing.
        for (const char* body : {"[1]", "\"text\"", "3", "null"}) {
            const auto refused = store.send("PUT", doc.path, body);
            EXPECT_EQ(refused.status, 400) << doc.path << body;
            EXPECT_EQ(refused.body, R"({"error":"not_an_object"})") << doc.path << body;
        }
        // Exactly the limit once compact, sent pretty-printed (longer than the limit).
        const std::string pretty = object_of_size(doc.limit).dump(4);
        // Guards the next check: a 200 shows that the compact text is what counts only if the sent
        // text is over the limit. Indenting this object adds 7 bytes, for example 600,007 for the
        // presets.
        ASSERT_GT(pretty.size(), doc.limit);
        const auto stored = store.send("PUT", doc.path, pretty);
        EXPECT_EQ(stored.status, 200) << doc.path;
        EXPECT_EQ(stored.body, R"({"ok":true})");
        // One byte over the limit, and already compact, so here the size sent and the size counted
        // are the same.
        const auto large = store.send("PUT", doc.path, object_of_size(doc.limit + 1).dump());
        EXPECT_EQ(large.status, 400) << doc.path;
        EXPECT_EQ(large.body, R"({"error":"too_large"})");
        // Read after the refused PUT: the document of exactly the limit must still be there, so a
        // refusal leaves the stored value alone.
        EXPECT_EQ(nlohmann::json::parse(store.get(doc.path).body)[name], object_of_size(doc.limit));

        // The keys are out of order, there are spaces, and one character is outside ASCII, so that
        // the next check can pin down the stored form.
        ASSERT_EQ(store.send("PUT", doc.path, R"({"b": 1, "a": {"d": 1, "c": [2, "é"]}})").status,
                  200);
        EXPECT_EQ(store.get(doc.path).body, "{\"" + name + R"(":{"a":{"c":[2,"é"],"d":1},"b":1}})");
        // An empty object is a document of its own and must not read back as null.
        ASSERT_EQ(store.send("PUT", doc.path, "{}").status, 200);
        EXPECT_EQ(store.get(doc.path).body, "{\"" + name + "\":{}}");

        // The same body was accepted just above, so the 401 can only come from the last argument.
        EXPECT_EQ(store.send("PUT", doc.path, "{}", false).status, 401) << doc.path;
        EXPECT_EQ(store.send("PUT", doc.path, "{").status, 400) << doc.path;
    }
}

TEST(ShareDocumentRoutes, DamagedRowsReadAsNullAndFailedWritesAre500) {
    Store store([](db::Connection&) {});
    // One row is cut-off JSON and the other is valid JSON that is not an object. Both must read as
    // null, so a read checks the type as well as the syntax.
    exec(store, "INSERT INTO settings VALUES ('share_presets', '{\"a\":'), "
                "('share_history', '[1, 2]')");
    EXPECT_EQ(store.get("/share/presets").body, R"({"presets":null})");
    EXPECT_EQ(store.get("/share/history").body, R"({"history":null})");
    // From here on, statements on this table fail. The damaged rows had to be read first.
    exec(store, "DROP TABLE settings");
    for (const Document& doc : DOCUMENTS) {
        const auto failed = store.send("PUT", doc.path, R"({"a":1})");
        EXPECT_EQ(failed.status, 500) << doc.path;
        EXPECT_EQ(failed.body, R"({"error":"write_failed"})");
        // With the table gone a document read still answers 200, while the write above reports its
        // failure.
        EXPECT_EQ(store.get(doc.path).status, 200);
    }
    // An empty payload after the prefix is an accepted image, so this error comes from the write
    // and not from the check of the body.
    EXPECT_EQ(store.send("PUT", "/share/thumbs/a", R"({"url":"data:image/png;base64,"})").body,
              R"({"error":"write_failed"})");
    EXPECT_EQ(store.send("DELETE", "/share/thumbs/a").status, 500);
    // A thumb that cannot be read counts as absent, unlike the two documents, which still answer
    // 200.
    EXPECT_EQ(store.get("/share/thumbs/a").status, 404);
}

// The type goes in unchanged, so callers can also build URLs whose type the route must refuse.
std::string url_of(const std::string& type, const std::string& bytes) {
    return "data:" + type + ";base64," + common::base64_encode(bytes);
}

std::string put_body(const std::string& url) {
    return nlohmann::json{{"url", url}}.dump();
}

TEST(ShareThumbRoutes, IdsAreCheckedFirstOnAllThreeMethods) {
    Store store([](db::Connection&) {});
    const std::string longest(64, 'a');
    // A body the route accepts, so a 400 further down can only be about the id.
    const std::string ok_body = put_body("data:image/png;base64,");
    // A 404 and not a 400: 64 characters is still a valid id, there is just nothing stored under
    // it yet.
    EXPECT_EQ(store.get("/share/thumbs/" + longest).status, 404);
    EXPECT_EQ(store.send("PUT", "/share/thumbs/" + longest, ok_body).status, 200);
    EXPECT_EQ(store.send("PUT", "/share/thumbs/Az09-_", ok_body).status, 200);
    EXPECT_EQ(store.send("DELETE", "/share/thumbs/" + longest).status, 204);
    // One character too long, a dot, an encoded space and an encoded é: the rule is applied to the
    // decoded id.
    for (const std::string& id :
         {std::string(65, 'a'), std::string("a.b"), std::string("a%20b"), std::string("%C3%A9")}) {
        const std::string path = "/share/thumbs/" + id;
        for (const auto& res :
             {store.get(path), store.send("PUT", path, ok_body), store.send("DELETE", path)}) {
            EXPECT_EQ(res.status, 400) << id;
            // A refused id has an empty body, which sets it apart from a refused image with its
            // JSON error.
            EXPECT_EQ(res.body, "") << id;
        }
    }
}

TEST(ShareThumbRoutes, StoreReadAndDelete) {
    Store store([](db::Connection&) {});
    // The length is given because the ninth byte is zero; without it the string would end after 8
    // bytes and the test would lose its binary case.
    const std::string png("\x89PNG\r\n\x1a\n\0\x01", 10);
    const std::string body = put_body(url_of("image/png", png));
    // The second round writes to an id that already exists, which must succeed just like the
    // first.
    for (int round = 0; round < 2; ++round) {
        const auto put = store.send("PUT", "/share/thumbs/card-1", body);
        EXPECT_EQ(put.status, 200);
        EXPECT_EQ(put.body, R"({"ok":true})");
    }
    const auto got = store.get("/share/thumbs/card-1");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, png);
    EXPECT_EQ(got.header("content-type"), "image/png");
    EXPECT_EQ(got.header("cache-control"), "no-cache");

    ASSERT_EQ(store.send("PUT", "/share/thumbs/empty", put_body("data:image/webp;base64,")).status,
              200);
    // An image of no bytes is still a stored image: 200 with an empty body, not 404.
    const auto empty = store.get("/share/thumbs/empty");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "");
    EXPECT_EQ(empty.header("content-type"), "image/webp");

    EXPECT_EQ(store.send("DELETE", "/share/thumbs/card-1").status, 204);
    EXPECT_EQ(store.get("/share/thumbs/card-1").status, 404);
    // Deleting an id that was never stored gives the same 204 as a real delete, so a repeated
    // delete is harmless.
    EXPECT_EQ(store.send("DELETE", "/share/thumbs/never").status, 204);
    EXPECT_EQ(store.send("PUT", "/share/thumbs/x", body, false).status, 401);
    EXPECT_EQ(store.send("DELETE", "/share/thumbs/empty", "", false).status, 401);
    // A row damaged outside the application is not an image.
    exec(store, "INSERT INTO settings VALUES ('share_thumb:bad', 'data:image/png;base64,A')");
    // A lone "A" is not a complete base64 group, so the stored text cannot be decoded and the
    // route answers 404, not 500.
    EXPECT_EQ(store.get("/share/thumbs/bad").status, 404);
}

TEST(ShareThumbRoutes, OnlyAcceptedDataUrlsWithinTheLimitAreStored) {
    Store store([](db::Connection&) {});
    // The longest data URLs that fit: 299,998 bytes of PNG and 299,999 of JPEG (base64 comes
    // in fours); the next lengths they can take are over the limit.
    const std::string png_prefix = "data:image/png;base64,";
    const std::string jpeg_prefix = "data:image/jpeg;base64,";
    struct Case {
        std::string body;
        int status;
    };
    // The PNG prefix has 22 characters and the JPEG prefix 23, so 299,976 characters of payload
    // give 299,998 and 299,999, while 299,980 give 300,002 and 300,003. The short cases cover the
    // type (case, kind, parameters), the base64 and the JSON shape. "AB==" has valid letters, but
    // B leaves non-zero bits behind the single byte, and that is refused too.
    const Case cases[] = {
        {put_body(png_prefix + std::string(299'976, 'A')), 200},
        {put_body(jpeg_prefix + std::string(299'976, 'A')), 200},
        {put_body(png_prefix + std::string(299'980, 'A')), 400},
        {put_body(jpeg_prefix + std::string(299'980, 'A')), 400},
        {put_body(url_of("IMAGE/PNG", "x")), 400},
        {put_body(url_of("image/gif", "GIF89a")), 400},
        {put_body(url_of("image/png;charset=utf-8", "x")), 400},
        {put_body("data:image/png;base64,AAE"), 400},
        {put_body("data:image/png;base64,AA*="), 400},
        {put_body("data:image/png;base64,AB=="), 400},
        {put_body("data:image/png,AAAA"), 400},
        {put_body("image/png;base64,AAAA"), 400},
        {R"({"url": 5})", 400},
        {R"({"link": "data:image/png;base64,"})", 400},
        {R"(["data:image/png;base64,"])", 400},
    };
    for (const Case& c : cases) {
        const auto res = store.send("PUT", "/share/thumbs/t", c.body);
        // Only the start of the body is printed, since some of them are about 300,000 characters
        // long.
        EXPECT_EQ(res.status, c.status) << c.body.substr(0, 60);
        if (c.status == 400) {
            EXPECT_EQ(res.body, R"({"error":"not_an_image"})");
        }
    }
    // Here the JSON itself is broken, so only the status is checked and not the image error.
    EXPECT_EQ(store.send("PUT", "/share/thumbs/t", "{").status, 400);
}

} // namespace share_documents_routes_test
