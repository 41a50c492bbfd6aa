// GET "/photo-sidecars" and POST "/image-metadata" over the real loopback server.
#include "desktop/metadata/image_metadata.hpp"
#include "desktop/metadata/photo_sidecars.hpp"

#include "core/image_source/exposure_forms.hpp"
#include "core/tests/support/test_support.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/serve.hpp"
#include "desktop/tests/metadata/metadata_fixture.hpp"
#include "desktop/tests/server/http_client.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/served_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace metadata_routes_test {

using json = nlohmann::json;

/// The metadata test state (photos of the Lightroom catalog "Main" or the folder catalog
/// "Folder") served on a free port.
class MetadataServer {
public:
    MetadataServer() {
        // GoogleTest's ASSERT macros contain a return statement and cannot be used in a
        // constructor, so a failed start is recorded with EXPECT and server_ stays null.
        auto started = served_store::start_on_free_port(fixture_.state());
        EXPECT_TRUE(started) << started.error().message;
        if (started) server_ = std::move(*started);
    }
    ~MetadataServer() {
        // server_ is null when the start in the constructor failed, so there may be nothing to
        // stop.
        if (server_) server_->stop();
    }

    const std::filesystem::path& dir() const { return fixture_.dir(); }
    // Gives tests direct access to the in-process state, for values they check without a request,
    // such as the sweep progress.
    server::AppState& app() { return *fixture_.state().app(); }

    // Sends one request with the test bearer token. The JSON content type is added for POST only,
    // even when the POST body is empty.
    test_http::Answer send(const std::string& method, const std::string& target,
                           const std::string& body = {}) {
        std::vector<std::pair<std::string, std::string>> headers = {
            {"authorization", server_tests::bearer()}};
        if (method == "POST") headers.emplace_back("content-type", "application/json");
        return test_http::fetch(server_->port(), method, target, headers, body);
    }

    /// POST "/image-metadata" that must answer 200; its "updated" count.
    std::int64_t post(const json& body) {
        auto answer = send("POST", "/image-metadata", body.dump());
        EXPECT_EQ(answer.status, 200) << answer.body;
        auto parsed = json::parse(answer.body, nullptr, false);
        EXPECT_EQ(parsed.value("ok", false), true) << answer.body;
        // The fallback is -1 because 0 is a valid count: an answer without "updated" can then
        // never pass for "nothing updated".
        return parsed.value("updated", -1);
    }

    db::QueryResult sql(std::string_view text, const std::vector<db::Param>& params = {}) {
        return fixture_.sql(text, params);
    }

    /// A photo rated 3 with a blue label.
    std::int64_t add_photo(const std::string& lr_id, const std::string& catalog = "Main") {
        // The catalog name decides the kind: "Main" gives a lightroom catalog, any other name a
        // folder catalog.
        const auto id =
            fixture_.add_photo(lr_id, catalog, catalog == "Main" ? "lightroom" : "folder");
        // Both columns start with non-default values, so a test can tell a column that was reset
        // from one that was left alone.
        fixture_.sql("UPDATE images SET rating = 3, color_label = 'blue' WHERE id = ?", {id});
        return id;
    }

    // Reads one column of a photo as text. SQL NULL comes back as "NULL", so expectations can be
    // plain strings such as "1.0", "true" or "NULL".
    std::string column(const std::string& lr_id, const std::string& name) {
        return fixture_.column(lr_id, name);
    }

private:
    // Must stay declared before server_: the server is started from this fixture's state, and
    // members are destroyed in reverse order, so the state outlives the server.
    metadata_tests::MetadataState fixture_;
    std::unique_ptr<server::HttpServer> server_;
};

TEST(ImageMetadataRoute, RatingLabelsAndCounts) {
    MetadataServer server;
    server.add_photo("bare");
    server.add_photo("grey");
    server.add_photo("red");
    // An item without rating or label resets them: "bare" goes from 3 and blue to 0 and NULL. "
    // Grey " is stored as no label, and "Red" is stored in lower case. "unknown" has no row and is
    // skipped without an error, so four items give a count of 3.
    const json body = {{"items",
                        {{{"lr_id", "bare"}},
                         {{"lr_id", "grey"}, {"rating", 4}, {"color_label", " Grey "}},
                         {{"lr_id", "red"}, {"rating", 2}, {"color_label", "Red"}},
                         {{"lr_id", "unknown"}, {"rating", 5}}}}};
    EXPECT_EQ(server.post(body), 3);
    struct Case {
        const char* id;
        const char* rating;
        const char* label;
    };
    const Case cases[] = {{"bare", "0", "NULL"}, {"grey", "4", "NULL"}, {"red", "2", "red"}};
    for (const auto& c : cases) {
        EXPECT_EQ(server.column(c.id, "rating"), c.rating) << c.id;
        EXPECT_EQ(server.column(c.id, "color_label"), c.label) << c.id;
    }
    // An empty object is a valid request that updates nothing. The next check pins the exact
    // answer text as well.
    EXPECT_EQ(server.post(json::object()), 0);
    EXPECT_EQ(server.send("POST", "/image-metadata", "{}").body, R"({"ok":true,"updated":0})");
}

TEST(ImageMetadataRoute, CoordinatesAndCountries) {
    MetadataServer server;
    for (const char* id : {"half", "manual", "absent", "both-absent", "pair"}) {
        const auto image = server.add_photo(id);
        // Every location column starts filled, so an expected NULL below proves that the request
        // cleared it.
        server.sql("UPDATE images SET lat = 1, lon = 2, country = 'France', country_code = 'FR', "
                   "geo_city = 'X', location = 'Here' WHERE lr_id = ?",
                   {id});
        // The stored geo candidates show whether a change of position also drops data tied to the
        // old position.
        server.sql("INSERT INTO detections (image_id, candidates_geo) VALUES (?, '[1]')", {image});
    }
    server.sql("UPDATE images SET location_manual = TRUE WHERE lr_id = 'manual'");
    // This photo has no coordinates to lose, yet its country and its geo candidates must still be
    // cleared.
    server.sql("UPDATE images SET lat = NULL, lon = NULL WHERE lr_id = 'both-absent'");
    // Coordinates are sent as text. In "half", latitude 91 lies outside -90 to 90 and is ignored,
    // so lat stays 1.0 while the valid longitude still becomes 6.0. "manual" carries valid values
    // that must not replace a hand-set location. "absent" clears the position but keeps the
    // country name; that needs country_absent too, as in "both-absent".
    const json body = {
        {"items",
         {{{"lr_id", "half"}, {"lat", "91"}, {"lon", "6"}},
          {{"lr_id", "manual"}, {"lat", "45.5"}, {"lon", "6.25"}, {"country", "Italy"}},
          {{"lr_id", "absent"}, {"gps_absent", true}},
          {{"lr_id", "both-absent"}, {"gps_absent", true}, {"country_absent", true}},
          {{"lr_id", "pair"}, {"lat", "45.5"}, {"lon", "6.25"}}}}};
    server.post(body);

    struct Case {
        const char* id;
        const char* column;
        const char* expected;
    };
    const Case cases[] = {
        {"half", "lat", "1.0"},
        {"half", "lon", "6.0"},
        {"manual", "lat", "1.0"},
        {"manual", "country", "France"},
        {"absent", "lat", "NULL"},
        {"absent", "country_code", "NULL"},
        {"absent", "location", "NULL"},
        {"absent", "country", "France"},
        {"both-absent", "country", "NULL"},
        {"both-absent", "country_code", "NULL"},
        {"pair", "lat", "45.5"},
        {"pair", "lon", "6.25"},
        {"pair", "geo_city", "NULL"},
        // The country backfill after storing fills the country of the new position.
        {"pair", "country", "France"},
        {"pair", "country_code", "FR"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server.column(c.id, c.column), c.expected) << c.id << "." << c.column;
    auto geo = server.sql("SELECT i.lr_id, CAST(d.candidates_geo AS VARCHAR) FROM detections d "
                          "JOIN images i ON i.id = d.image_id ORDER BY i.lr_id");
    std::map<std::string, std::string> candidates;
    // NULL is turned into the text "NULL" because operator[] below yields an empty string for a
    // photo without a row, which would then fail the check instead of looking like a cleared
    // value.
    for (std::size_t r = 0; r < geo.row_count(); ++r)
        candidates[*geo.get_text(r, 0)] = geo.get_text(r, 1).value_or("NULL");
    EXPECT_EQ(candidates["manual"], "[1]");
    EXPECT_EQ(candidates["absent"], "NULL");
    EXPECT_EQ(candidates["both-absent"], "NULL");
    EXPECT_EQ(candidates["pair"], "NULL");
}

TEST(ImageMetadataRoute, CameraValuesEditedAndCapture) {
    MetadataServer server;
    server.add_photo("p");
    // Marks the capture date as hand-set, so the date sent below must not overwrite it.
    server.sql("UPDATE images SET captured_at_manual = TRUE, captured_at = TIMESTAMP "
               "'2019-05-05 05:05:05' WHERE lr_id = 'p'");
    const json body = {{"items",
                        {{{"lr_id", "p"},
                          {"edited", true},
                          {"camera_make", "Maker"},
                          {"lens", ""},
                          {"iso", "800"},
                          {"shutter_speed", "2/500"},
                          {"focal_length", "400 mm"},
                          {"captured_at", "2021-02-03 04:05:06"}}}}};
    server.post(body);
    // If the function returned nothing, the fallback would be the raw input and the comparison
    // would pass without any conversion. The EXPECT_NE that follows rules that out.
    const std::string shutter =
        image_source::canonical_exposure_text("shutter_speed", "2/500").value_or("2/500");
    EXPECT_NE(shutter, "2/500") << "the fixture needs a fraction that has a canonical form";
    EXPECT_EQ(server.column("p", "shutter_speed"), shutter);
    EXPECT_EQ(server.column("p", "iso"), "800");
    EXPECT_EQ(server.column("p", "camera_make"), "Maker");
    // An empty string is stored as NULL, not as empty text.
    EXPECT_EQ(server.column("p", "lens"), "NULL");
    EXPECT_EQ(server.column("p", "edited"), "true");
    // The number is taken out of the text: "400 mm" gives 400.0.
    EXPECT_EQ(server.column("p", "focal_mm"), "400.0");
    EXPECT_EQ(server.column("p", "captured_at"), "2019-05-05 05:05:05") << "a hand-set date stays";
    // The sent date is still kept here, next to the hand-set one in captured_at.
    EXPECT_EQ(server.column("p", "captured_at_original"), "2021-02-03 04:05:06");
}

TEST(ImageMetadataRoute, PathIsStoredOnlyWhenSafe) {
    MetadataServer server;
    // The "folder-entry" case needs a real directory at its path. The image files are not created,
    // so the "absolute" case shows that a path is stored without its file being present.
    std::filesystem::create_directories(server.dir() / "a-folder");
    struct Case {
        const char* id;
        const char* catalog;
        std::string path;
        bool stored;
    };
    // Each refused case breaks one condition: the path is relative, contains "..", names a
    // directory, or belongs to a photo of a folder catalog. Joining with operator/ does not
    // normalize, so ".." really reaches the server.
    const Case cases[] = {
        {"absolute", "Main", (server.dir() / "IMG_1.CR2").string(), true},
        {"relative", "Main", "photos/IMG_1.CR2", false},
        {"dotdot", "Main", (server.dir() / ".." / "IMG_1.CR2").string(), false},
        {"folder-entry", "Main", (server.dir() / "a-folder").string(), false},
        {"folder-kind", "Folder", (server.dir() / "IMG_2.CR2").string(), false},
    };
    json items = json::array();
    for (const auto& c : cases) {
        server.add_photo(c.id, c.catalog);
        items.push_back({{"lr_id", c.id}, {"path", c.path}});
    }
    // The server runs in this process, so whatever it writes to stderr during the request is
    // captured here. The text is discarded, not checked.
    testing::internal::CaptureStderr();
    // All cases travel in one request that must answer 200: a refused path neither fails the
    // request nor keeps the valid path from being stored.
    server.post({{"items", items}});
    testing::internal::GetCapturedStderr();
    for (const auto& c : cases)
        EXPECT_EQ(server.column(c.id, "lr_path"), c.stored ? c.path : "NULL") << c.id;
}

TEST(ImageMetadataRoute, SweepProgressAndRejections) {
    MetadataServer server;
    server.post({{"done", 5}});
    EXPECT_EQ(server.app().metadata_sweep.get().total, 0u) << "done without total changes nothing";
    server.post({{"done", 10}, {"total", 100}});
    auto progress = server.app().metadata_sweep.get();
    EXPECT_EQ(progress.done, 10u);
    EXPECT_EQ(progress.total, 100u);
    EXPECT_GT(progress.at, 0u);
    // A total on its own is accepted, unlike a done on its own, and keeps the earlier done of 10.
    server.post({{"total", 120}});
    EXPECT_EQ(server.app().metadata_sweep.get().done, 10u) << "done stays when not sent";

    struct Case {
        const char* body;
        int status;
    };
    // Text that is not JSON gives 400; valid JSON with wrong content gives 422. That covers items
    // that are no array, an item without lr_id, a numeric instead of a text latitude, a rating of
    // 3000000000, which exceeds the 32-bit maximum of 2147483647, and a negative total. Photo "p"
    // does not exist here, but unknown ids are no error, so the 422 comes from the values.
    const Case cases[] = {{"not json", 400},
                          {R"({"items": 3})", 422},
                          {R"({"items": [{"rating": 1}]})", 422},
                          {R"({"items": [{"lr_id": "p", "lat": 45.5}]})", 422},
                          {R"({"items": [{"lr_id": "p", "rating": 3000000000}]})", 422},
                          {R"({"total": -1})", 422}};
    for (const auto& c : cases)
        EXPECT_EQ(server.send("POST", "/image-metadata", c.body).status, c.status) << c.body;
}

TEST(PhotoSidecarsRoute, SidecarsAndDxoState) {
    MetadataServer server;
    const auto dir = server.dir();
    // Both sidecar namings are covered: "a.nef.xmp" appends to the full file name, "b.xmp"
    // replaces the extension. The dop file appends, as in "b.cr2.dop".
    testing_support::write_file(dir / "a.nef", "raw");
    testing_support::write_file(dir / "a.nef.xmp", "<x/>");
    testing_support::write_file(dir / "b.cr2", "raw");
    testing_support::write_file(dir / "b.xmp", "<x/>");
    testing_support::write_file(dir / "b.cr2.dop", "dop");
    testing_support::write_file(dir / "c.jpg", "jpg");
    server.add_photo("a");
    server.add_photo("b");
    server.add_photo("c");
    server.add_photo("nopath");
    server.sql("UPDATE images SET lr_path = ? WHERE lr_id = 'a'", {(dir / "a.nef").string()});
    server.sql("UPDATE images SET lr_path = ?, frame_basis = 'dxo', dxo_pending = TRUE WHERE "
               "lr_id = 'b'",
               {(dir / "b.cr2").string()});
    server.sql("UPDATE images SET lr_path = ? WHERE lr_id = 'c'", {(dir / "c.jpg").string()});
    // This photo keeps a NULL lr_path, so no sidecar can be found for it, while dxoFrame still
    // comes out true from the database column.
    server.sql("UPDATE images SET frame_basis = 'dxo' WHERE lr_id = 'nopath'");

    struct Case {
        const char* target;
        int status;
        const char* body;
    };
    // Bodies are compared as exact text, so key order matters; nlohmann::json writes object keys
    // in alphabetical order. A missing id gives 400, an id without a photo 404.
    const Case cases[] = {
        {"/photo-sidecars?id=a", 200,
         R"({"dop":false,"dxoFrame":false,"dxoPending":false,"xmp":true})"},
        {"/photo-sidecars?id=b", 200,
         R"({"dop":true,"dxoFrame":true,"dxoPending":true,"xmp":true})"},
        {"/photo-sidecars?id=c", 200,
         R"({"dop":false,"dxoFrame":false,"dxoPending":false,"xmp":false})"},
        {"/photo-sidecars?id=nopath", 200,
         R"({"dop":false,"dxoFrame":true,"dxoPending":false,"xmp":false})"},
        {"/photo-sidecars", 400, R"({"error":"id"})"},
        {"/photo-sidecars?id=zzz", 404, R"({"error":"unknown photo"})"},
    };
    for (const auto& c : cases) {
        auto answer = server.send("GET", c.target);
        EXPECT_EQ(answer.status, c.status) << c.target;
        EXPECT_EQ(answer.body, c.body) << c.target;
    }
}

} // namespace metadata_routes_test
