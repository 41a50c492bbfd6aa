// The Picker client: its conversions, its records, and its five requests against the local
// stand-in (the bearer token sent only where it may go).
#include "desktop/google/google_picker.hpp"
#include "desktop/tests/google/google_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace google_picker_test {

using namespace google_tests;
using json = nlohmann::json;

// Trailing "s" letters are dropped and the rest must be a number as a whole. It is cut to whole
// seconds and held between 1 and the largest 64-bit value; text that is no number gives 3. The
// lower bound keeps a poll interval from becoming zero.
TEST(GooglePicker, DurationSeconds) {
    struct Case {
        const char* text;
        std::uint64_t secs;
    };
    // "1.9s" is cut to 1, and "0.2s" would be cut to 0 but is raised to 1, as are "-4s" and "NaN".
    // "1e30s" exceeds 64 bits and stops at the maximum. Blanks and hexadecimal are not accepted,
    // so " 5s", "5 s" and "0x10s" fall back to 3.
    static const Case cases[] = {
        {"5s", 5},
        {"1.9s", 1},
        {"0s", 1},
        {"0.2s", 1},
        {"5", 5},
        {"", 3},
        {"s", 3},
        {"abc", 3},
        {" 5s", 3},
        {"1e3s", 1000},
        {"-4s", 1},
        {"5ss", 5},
        {"1800s", 1800},
        {"NaN", 1},
        {"inf", std::numeric_limits<std::uint64_t>::max()},
        {"1e30s", std::numeric_limits<std::uint64_t>::max()},
        {"0x10s", 3},
        {"+7s", 7},
        {"5 s", 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::parse_duration_secs(c.text), c.secs) << '"' << c.text << '"';
}

// The result is local-style text without a zone. An offset is dropped and not applied:
// 10:20:30+02:00 stays 10:20:30 and does not become 08:20:30.
TEST(GooglePicker, CreateTimes) {
    struct Case {
        const char* text;
        std::optional<std::string> out;
    };
    // A fraction is cut to three digits, and dropped when those are all zero: ".123456789" gives
    // ".123", ".120" stays and ".000" goes. Surrounding white space is trimmed, but the date and
    // time must have their full width, the "T" and plain digits. The last row puts a two-byte
    // UTF-8 letter where a digit belongs.
    static const Case cases[] = {
        {"2024-05-01T10:20:30Z", "2024-05-01T10:20:30"},
        {"2024-05-01T10:20:30.000Z", "2024-05-01T10:20:30"},
        {"2024-05-01T10:20:30.5Z", "2024-05-01T10:20:30.5"},
        {"2024-05-01T10:20:30.123456789Z", "2024-05-01T10:20:30.123"},
        {"2024-05-01T10:20:30.120Z", "2024-05-01T10:20:30.120"},
        {"2024-05-01T10:20:30+02:00", "2024-05-01T10:20:30"},
        {"2024-05-01 10:20:30", std::nullopt},
        {"2024-5-1T10:20:30", std::nullopt},
        {" \t2024-05-01T10:20:30Z\n", "2024-05-01T10:20:30"},
        {"2024-05-01T10:20", std::nullopt},
        {"2024-05-01T10:2\xC3\xA9:30Z", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::normalize_create_time(c.text), c.out) << c.text;
}

TEST(GooglePicker, PhotoMetaFromItems) {
    struct Case {
        const char* name;
        const char* item;
        image_source::PhotoMeta meta;
    };
    // General metadata goes before photoMetadata: "Body" wins over "PModel", while "PMake" is used
    // because the general part has no make. A focal length of 400.04 is rounded to 400.0, and 0
    // counts as unknown. The f-number drops a needless decimal, so 4 gives "f/4" and 2.8 gives
    // "f/2.8". An ISO value is passed on as text, even -3.
    const Case cases[] = {
        {"no media file",
         R"({"id":"a","createTime":"2024-05-01T10:20:30Z"})",
         {.captured_at = "2024-05-01T10:20:30"}},
        {"no metadata", R"({"id":"a","createTime":"bad","mediaFile":{"baseUrl":"u"}})", {}},
        {"no photo metadata",
         R"({"id":"a","createTime":"2024-05-01T10:20:30Z","mediaFile":{"mediaFileMetadata":
             {"cameraMake":"Make","cameraModel":"Model","width":10}}})",
         {.captured_at = "2024-05-01T10:20:30", .camera_make = "Make", .camera_model = "Model"}},
        {"photo metadata",
         R"({"id":"a","mediaFile":{"mediaFileMetadata":{"cameraModel":"Body","photoMetadata":
             {"cameraMake":"PMake","cameraModel":"PModel","focalLength":400.04,
              "apertureFNumber":4,"isoEquivalent":100,"exposureTime":"0.004s"}}}})",
         {.focal_mm = 400.0,
          .camera_make = "PMake",
          .camera_model = "Body",
          .iso = "100",
          .aperture = "f/4",
          .shutter_speed = "0.004s"}},
        {"odd numbers",
         R"({"id":"a","mediaFile":{"mediaFileMetadata":{"photoMetadata":
             {"focalLength":0,"apertureFNumber":2.8,"isoEquivalent":-3}}}})",
         {.iso = "-3", .aperture = "f/2.8"}},
    };
    for (const Case& c : cases) {
        // The item is wrapped in a page and parsed, so the JSON field names are tested together
        // with the conversion.
        auto page =
            server::parse_media_items_page(std::string(R"({"mediaItems":[)") + c.item + "]}");
        ASSERT_TRUE(page) << c.name << ": " << page.error().message;
        const auto meta = server::media_item_to_photo_meta(page->media_items.at(0));
        EXPECT_EQ(meta.captured_at, c.meta.captured_at) << c.name;
        EXPECT_EQ(meta.camera_make, c.meta.camera_make) << c.name;
        EXPECT_EQ(meta.camera_model, c.meta.camera_model) << c.name;
        EXPECT_EQ(meta.focal_mm, c.meta.focal_mm) << c.name;
        EXPECT_EQ(meta.iso, c.meta.iso) << c.name;
        EXPECT_EQ(meta.aperture, c.meta.aperture) << c.name;
        EXPECT_EQ(meta.shutter_speed, c.meta.shutter_speed) << c.name;
        // These fields stay empty in each case: none of the item's data is mapped to them.
        EXPECT_FALSE(meta.lens || meta.lat || meta.rating || meta.orientation) << c.name;
    }
}

TEST(GooglePicker, AddressesAndLinks) {
    // The size goes in as both width and height, so it bounds the longer side whichever way the
    // photo is turned.
    EXPECT_EQ(server::build_download_url("https://m.test/B", 800), "https://m.test/B=w800-h800");
    struct Case {
        const char* id;
        std::optional<std::string> link;
    };
    // The base ends in a slash and the link must not double it. After "gp:" at least one character
    // is needed, and the dot in "a.b" is refused while "-" and "_" pass.
    static const Case cases[] = {{"gp:AB-c_9", "https://photos.test/lr/photo/AB-c_9"},
                                 {"gp:", std::nullopt},
                                 {"gp:a.b", std::nullopt},
                                 {"lc:abc", std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(server::google_reveal_url("https://photos.test/", c.id), c.link) << c.id;
}

TEST(GooglePicker, RecordsAreStrictlyTyped) {
    struct Case {
        const char* body;
        bool page; ///< a media items page, else a session
        bool ok;
    };
    // Unknown fields are ignored and null counts as absent, but a known field of the wrong type
    // fails the whole record, however deep it lies: the width "800" as text rejects its page. An
    // id is required for a session and for each item, whereas a page without any items is valid.
    static const Case cases[] = {
        {R"({"id":"s","pickerUri":"https://p","pollingConfig":{"pollInterval":"5s"},
             "mediaItemsSet":true,"other":[1]})",
         false, true},
        {R"({"id":"s","mediaItemsSet":null,"pollingConfig":null})", false, true},
        {R"({"pickerUri":"https://p"})", false, false},
        {R"({"id":5})", false, false},
        {R"({"id":"s","mediaItemsSet":"yes"})", false, false},
        {R"({"id":"s","pollingConfig":{"timeoutIn":30}})", false, false},
        {R"({})", true, true},
        {R"({"mediaItems":[{"id":"a","mediaFile":{"mediaFileMetadata":{"width":"800"}}}]})", true,
         false},
        {R"({"mediaItems":[{"type":"PHOTO"}]})", true, false},
        {R"({"mediaItems":{}})", true, false},
        {"not json", true, false},
    };
    for (const Case& c : cases) {
        const bool ok = c.page ? server::parse_media_items_page(c.body).has_value()
                               : server::parse_session(c.body).has_value();
        EXPECT_EQ(ok, c.ok) << c.body;
    }
}

// GoogleTest builds this anew for each test, so the routes and the request log start fresh.
class GooglePickerService : public ::testing::Test {
protected:
    // Returned by value, so a test can change its copy without touching the service, as the
    // download test does.
    server::Config config() const { return google.config(); }
    GoogleService google;
};

TEST_F(GooglePickerService, SessionsWithTheBearerToken) {
    // The id "s 1" contains a space to show that it is escaped in the path, as %20. Unescaped, the
    // routes for reading and deleting would not match.
    google.server.set_routes(
        {{"POST /v1/sessions", {{"body", R"({"id":"s 1","pickerUri":"https://pick","pollingConfig":
                        {"pollInterval":"5s","timeoutIn":"1800s"},"mediaItemsSet":false})"}}},
         {"GET /v1/sessions/s%201", {{"body", R"({"id":"s 1","mediaItemsSet":true})"}}},
         {"DELETE /v1/sessions/s%201", {{"status", 500}}}});
    auto created = server::create_session(config(), "tok");
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(created->id, "s 1");
    // The durations are kept as the text that was received; turning them into seconds is left to
    // parse_duration_secs.
    EXPECT_EQ(created->polling_config->timeout_in, "1800s");
    auto read = server::get_session(config(), "tok", "s 1");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->media_items_set, true);
    server::delete_session(config(), "tok", "s 1");

    const auto sent = google.server.requests();
    ASSERT_EQ(sent.size(), 3u);
    // Creating a session sends an empty JSON object with its content type, not an empty body.
    EXPECT_EQ(sent[0]["body"], "{}");
    EXPECT_EQ(sent[0]["headers"]["content-type"], "application/json");
    EXPECT_EQ(sent[2]["method"], "DELETE");
    for (const auto& r : sent)
        EXPECT_EQ(r["headers"]["authorization"], "Bearer tok") << r["path"];
}

TEST_F(GooglePickerService, JsonRequestFailures) {
    struct Case {
        const char* name;
        json route;
        std::string error;
    };
    // The three failures are told apart by their message: a refusal gives the status and the body,
    // an answer that does not parse gives a fixed text, and so does a dropped connection, which
    // has no status to report.
    const Case cases[] = {
        {"refused",
         {{"status", 404}, {"body", "no such session"}},
         "picker get_session failed (404 Not Found): no such session"},
        {"not a session", {{"body", "[]"}}, "parse picker session"},
        {"dropped", {{"mode", "drop"}}, "get picker session"},
    };
    for (const Case& c : cases) {
        google.server.set_routes({{"GET /v1/sessions/s", c.route}});
        auto read = server::get_session(config(), "tok", "s");
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error().message, c.error) << c.name;
    }
    // With an empty body the message still ends in a colon and a space, so the format is the same
    // for each refusal.
    google.server.set_routes({{"POST /v1/sessions", {{"status", 429}, {"body", ""}}}});
    auto created = server::create_session(config(), "tok");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message, "picker create_session failed (429 Too Many Requests): ");
}

TEST_F(GooglePickerService, ListingFollowsPagesUntilAnEmptyToken) {
    const std::string first = "/v1/mediaItems?sessionId=s&pageSize=100";
    // The token "p 2" must be sent as "p+2": a space in the query is written as a plus, unlike the
    // %20 in a session's path. The middle page has a token but no items and must not end the
    // listing.
    google.server.set_routes(
        {{first, {{"body", R"({"mediaItems":[{"id":"a"},{"id":"b"}],"nextPageToken":"p 2"})"}}},
         {first + "&pageToken=p+2", {{"body", R"({"nextPageToken":"p3"})"}}},
         {first + "&pageToken=p3",
          {{"body", R"({"mediaItems":[{"id":"c"}],"nextPageToken":""})"}}}});
    auto items = server::list_media_items(config(), "tok", "s");
    ASSERT_TRUE(items) << items.error().message;
    // Two items from the first page, none from the second and one from the third, kept in page
    // order. The empty token on the last page ends the loop just as a missing one would be
    // expected to.
    ASSERT_EQ(items->size(), 3u);
    EXPECT_EQ((*items)[2].id, "c");

    // One page that does not parse fails the whole listing.
    google.server.set_routes(
        {{first, {{"body", R"({"mediaItems":[{"id":"a"}],"nextPageToken":"p3"})"}}},
         {first + "&pageToken=p3",
          {{"body",
            R"({"mediaItems":[{"id":"c","mediaFile":{"mediaFileMetadata":{"width":"9"}}}]})"}}}});
    auto failed = server::list_media_items(config(), "tok", "s");
    ASSERT_FALSE(failed);
    // The item "a" from the valid first page is not returned, so a caller never takes a partial
    // listing for a complete one.
    EXPECT_EQ(failed.error().message, "parse media items page");
}

TEST_F(GooglePickerService, DownloadsOnlyFromHostsThatMayHaveTheToken) {
    // The body starts with control bytes to show that the data comes back unchanged and is not
    // treated as text.
    google.server.set_routes({{"/media/a=w800-h800", {{"body", std::string("\x01\x02jpeg", 6)}}},
                              {"/media/b=w800-h800", {{"status", 403}, {"body", "no"}}}});
    const std::string base = google.server.root() + "media/";
    auto bytes = server::download_media(config(), "tok", base + "a", 800);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(*bytes, std::string("\x01\x02jpeg", 6));
    auto refused = server::download_media(config(), "tok", base + "b", 800);
    ASSERT_FALSE(refused);
    // Unlike the JSON requests, a refused download leaves the body out of its message. The pick
    // stores this text as the detail of the skip.
    EXPECT_EQ(refused.error().message, "picker download failed (403 Forbidden)");
    EXPECT_EQ(google.server.requests().size(), 2u);

    // A base address on another host never receives the token: nothing is sent.
    const std::string port = google.server.root().substr(google.server.root().rfind(':'));
    for (const std::string& foreign :
         {"https://localhost" + port + "media/a", "http://127.0.0.1" + port + "media/a"}) {
        auto elsewhere = server::download_media(config(), "tok", foreign, 800);
        ASSERT_FALSE(elsewhere) << foreign;
        EXPECT_EQ(elsewhere.error().message, "download picker media");
    }
    // Still the two earlier requests: the address is checked before anything is sent.
    EXPECT_EQ(google.server.requests().size(), 2u);

    // A media host named by the settings may.
    auto config_with_hosts = config();
    config_with_hosts.picker_base = "https://picker.test/v1";
    config_with_hosts.media_hosts = {"127.0.0.1"};
    EXPECT_TRUE(server::download_media(config_with_hosts, "tok", base + "a", 800));
}

} // namespace google_picker_test
