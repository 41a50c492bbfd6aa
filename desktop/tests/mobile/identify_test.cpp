// The phone's identify and health routes: form reading, the format gate, the analysis answer
// with the small test models, keeping an upload, and the health object.
#include "desktop/mobile/mobile_identify.hpp"

#include "core/inference/detector.hpp"
#include "core/tests/inference/model_fixtures.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/wait.hpp"
#include "core/tests/tools/image_fixtures.hpp"
#include "desktop/ingest/identify.hpp"
#include "desktop/mobile/mobile_clients.hpp"
#include "desktop/mobile/mobile_router.hpp"
#include "desktop/mobile/mobile_store.hpp"
#include "desktop/server/multipart.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/ingest/species_engine_fixture.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace mobile_identify_test {

using Fields = std::vector<std::pair<std::string, std::string>>;
// Used by the header and by the body, which have to agree.
constexpr std::string_view kBoundary = "phoneBoundary7";

// Parts carry a name but no filename or content type, so the route can judge an image only by its
// bytes. With no fields, just the closing boundary is written.
std::string multipart_body(const Fields& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        body += "--" + std::string(kBoundary) + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    }
    return body + "--" + std::string(kBoundary) + "--\r\n";
}

using StringBody = server_tests::WholeBody;

// Copies by range, not as a C string, so zero bytes in the image survive.
std::string as_string(const fixtures::Buf& bytes) { return {bytes.begin(), bytes.end()}; }

/// A migrated state; the models are loaded on demand.
struct Desk {
    // Declared before the store so that it is destroyed after it: the species engine is installed
    // with this folder's path.
    testing_support::TempDir dir;
    ingest_fixture::Store store;

    // A failed ASSERT in here returns from this helper only; the calling test goes on and is
    // reported as failed.
    void load_models() {
        auto detector =
            inference::load_rtdetr_from_file(model_fixtures::model_once("detector"), false);
        ASSERT_TRUE(detector.has_value()) << detector.error().message;
        store.app().detector.set(*detector);
        species_engine_fixture::install_engine(store, dir.path(), {0.9f, 0.8f, 0.7f});
    }

    /// Waits until the jobs a stored upload queued have run: they use the state and the
    /// scripted detector, which must outlive them. False after the generous bound.
    bool settle() {
        // Both conditions must hold in the same round: nothing is left in the queue and no batch
        // is running.
        return testing_support::wait_until([&] {
            {
                // The inner block releases the queue lock before the batch lock is taken, so the
                // two are never held together and no lock order arises between this thread and the
                // workers.
                std::lock_guard lock(store.app().work.queue_mutex);
                if (!store.app().work.queue.empty()) return false;
            }
            std::lock_guard lock(store.app().work.batch_mutex);
            return store.app().work.batch.status != server::BatchStatus::running;
        });
    }

    // Calls the handler directly, without router, link or device guard, so the method, path,
    // headers and device that those would supply are filled in by hand. The extra headers are
    // taken by value because they are moved into the request.
    server::Response post(const Fields& fields, server::Headers extra = {}) const {
        StringBody body(multipart_body(fields));
        server::Request request;
        request.method = "POST";
        request.path = request.target = "/v1/mobile/identify";
        request.headers = {{"content-type",
                            "multipart/form-data; boundary=" + std::string(kBoundary)}};
        for (auto& h : extra) request.headers.push_back(std::move(h));
        // The request only points at the body, which therefore has to live until identify returns.
        request.body_reader = &body;
        // Stands in for the guard, which would have recognised the phone by its token.
        server::attach_device(request, {"dev_0123456789abcdef", "Pixel"});
        server::ServerState state = store.state();
        auto answer = server::identify(state, request);
        // A missing answer fails the test here, and the empty response returned below keeps the
        // caller from reading through an empty result.
        EXPECT_TRUE(answer.has_value());
        return answer ? *answer : server::Response{};
    }
};

// Does not throw on a body that is not JSON; the value is then marked as discarded.
nlohmann::json json_of(const server::Response& r) {
    return nlohmann::json::parse(r.body, nullptr, false);
}

/// Boxes at the given confidences from the detector, for one test.
struct ScriptedDetector {
    // The confidences are captured by copy because the installed function outlives this
    // constructor and its parameter. One box is returned for each confidence, in the same order.
    explicit ScriptedDetector(std::vector<float> confidences) {
        server::set_identify_detect(
            [confidences](const inference::Detector&, std::span<const std::uint8_t>, std::uint32_t,
                          std::uint32_t) -> Result<std::vector<inference::Detection>> {
                std::vector<inference::Detection> out;
                for (std::size_t i = 0; i < confidences.size(); ++i) {
                    // The left edge moves by 0.02 for each box and starts over after 40, which
                    // keeps boxes inside the image: index 39 gives 0.78, and its right edge is
                    // 0.98.
                    const float x = 0.02f * float(i % 40);
                    out.push_back(ingest_fixture::box(x, 0.1f, x + 0.2f, 0.8f, confidences[i]));
                }
                return out;
            });
    }
    // Removes the script, so jobs that still need it must have finished before this object goes;
    // see settle.
    ~ScriptedDetector() { server::set_identify_detect({}); }
};

// Without a usable positive number top_k falls back to 5, and a larger one is capped at 10. The
// long run of nines overflows and so counts as unreadable: it gives 5, not the cap.
TEST(MobileIdentify, FormFields) {
    for (auto [text, k] : std::vector<std::pair<std::string, std::size_t>>{
             {"0", 5}, {"abc", 5}, {"-3", 5}, {"", 5}, {"+", 5}, {"25", 10}, {"+7", 7},
             {"99999999999999999999999", 5}, {"3", 3}})
        EXPECT_EQ(server::read_top_k(text), k) << text;
    // Only the lower-case words and "1" switch storing on; a different case or "on" leaves it off.
    for (auto [text, on] : std::vector<std::pair<std::string, bool>>{
             {"True", false}, {"YES", false}, {"on", false}, {"1", true}, {"yes", true},
             {"true", true}})
        EXPECT_EQ(server::read_store(text), on) << text;
    // A UTF-8 byte order mark is dropped. The literal is split because "1" and "2" would otherwise
    // be read as further digits of the hex escape.
    EXPECT_EQ(server::part_text("\xEF\xBB\xBF" "12", std::nullopt), "12");
    // UTF-16 little-endian, recognised by its byte order mark. The length of 6 is given because
    // the text contains zero bytes, at which a plain literal would end.
    EXPECT_EQ(server::part_text(std::string("\xFF\xFE" "4\0" "2\0", 6), std::nullopt), "42");
    // The part's declared charset is honoured: the single Latin-1 byte E9 becomes the two UTF-8
    // bytes C3 A9.
    EXPECT_EQ(server::part_text("\xE9", "text/plain; charset=ISO-8859-1"), "\xC3\xA9");
    // Without a charset the same byte is not valid UTF-8, and the part is refused instead of being
    // passed on damaged.
    EXPECT_FALSE(server::part_text("\xE9", std::nullopt));
}

TEST(MobileIdentify, Languages) {
    using V = std::vector<std::string>;
    // Tags are lowered, ordered by falling q and followed by their base language, without
    // duplicates. In the fourth case "it" at 0.7 comes before "pt_BR" at 0.5, which becomes
    // "pt-br" and then "pt"; the unknown x parameter is ignored. A star and a q of 0 drop out, and
    // "en" is the fallback when no usable tag is left.
    const std::vector<std::pair<std::optional<std::string>, V>> cases = {
        {"fr-CH, fr;q=0.9, en;q=0.8, *;q=0.5", V{"fr-ch", "fr", "en"}},
        {"de;q=0, es", V{"es"}},
        {"en-GB, en;q=0.8", V{"en-gb", "en"}},
        {"pt_BR;q=0.5, it;x=1;q=0.7", V{"it", "pt-br", "pt"}},
        {"d\xC3\xA9", V{"en"}},
        {std::nullopt, V{"en"}},
    };
    for (const auto& [header, want] : cases)
        EXPECT_EQ(server::accept_languages_of(header), want) << header.value_or("(none)");
}

TEST(MobileIdentify, SniffsTheKindFromTheBytes) {
    // Three bytes are enough for a JPEG, and the last check shows that two are not.
    EXPECT_EQ(server::sniff_ext("\xFF\xD8\xFFxx"), "jpg");
    EXPECT_EQ(server::sniff_ext("\x89PNG\r\n"), "png");
    // The kind is read from the brand after "ftyp" at offset 4, so "heic" is known and "avif" is
    // not. The explicit length of 12 keeps the leading zero bytes.
    EXPECT_EQ(server::sniff_ext(std::string("\0\0\0\x18" "ftypheic", 12)), "heic");
    EXPECT_EQ(server::sniff_ext(std::string("\0\0\0\x18" "ftypavif", 12)), std::nullopt);
    EXPECT_EQ(server::sniff_ext("GIF89a"), std::nullopt);
    EXPECT_EQ(server::sniff_ext("\xFF\xD8"), std::nullopt);
}

TEST(MobileIdentify, Refusals) {
    Desk desk;
    // Another brand of the same container, which must also be answered as HEIC and not as an
    // unknown format.
    const std::string heic = std::string("\0\0\0\x18" "ftypmif1", 12) + "rest";
    struct Case {
        const char* name;
        Fields fields;
        int status;
        const char* code;
    };
    // Without models: the form and the format are refused first.
    for (const Case& c : std::vector<Case>{
             {"no image", {{"lat", "1"}}, 400, "image_required"},
             {"heic", {{"image", heic}}, 415, "heic_unsupported"},
             {"gif", {{"image", "GIF89a....."}}, 415, "unsupported_image"},
             {"two bytes", {{"image", "\xFF\xD8"}}, 415, "unsupported_image"},
             {"models", {{"image", "\xFF\xD8\xFF garbage"}}, 503, "models_not_ready"},
         }) {
        // No models are loaded yet, so a 400 or 415 proves that its check comes before the one for
        // the models. The last case passes the format gate on its first three bytes and only then
        // meets the 503.
        auto r = desk.post(c.fields);
        EXPECT_EQ(r.status, c.status) << c.name << r.body;
        EXPECT_EQ(json_of(r)["error"]["code"], c.code) << c.name;
    }
    EXPECT_EQ(json_of(desk.post({{"image", "\xFF\xD8\xFF"}}))["error"]["message"],
              "Wrenlo is still loading its models");

    // From here on the same garbage gets past the models check and fails in decoding instead.
    desk.load_models();
    // A 30000 x 30000 frame header: refused before any decoding.
    fixtures::Buf big = fixtures::jpeg(16, 16);
    // Looks for a baseline (C0) or progressive (C2) frame marker, starting after the two-byte
    // start marker. The upper bound leaves room for the eight bytes after the match that are
    // touched.
    for (std::size_t i = 2; i + 8 < big.size(); ++i)
        if (big[i] == 0xFF && (big[i + 1] == 0xC0 || big[i + 1] == 0xC2)) {
            // Height sits at offset 5 from the marker and width at offset 7, high byte first:
            // 30000 is 0x7530, so each becomes 0x75, 0x30.
            big[i + 5] = 30000 >> 8, big[i + 6] = 30000 & 0xFF;
            big[i + 7] = 30000 >> 8, big[i + 8] = 30000 & 0xFF;
            break;
        }
    for (const Case& c : std::vector<Case>{
             {"garbage", {{"image", "\xFF\xD8\xFF garbage"}}, 422, "image_undecodable"},
             {"huge", {{"image", as_string(big)}, {"store", "1"}}, 422, "image_undecodable"},
         }) {
        // The huge case also asks for storing, which gives the folder check below its meaning.
        auto r = desk.post(c.fields);
        EXPECT_EQ(r.status, c.status) << c.name << r.body;
        EXPECT_EQ(json_of(r)["error"]["code"], c.code) << c.name;
    }
    // 30000 by 30000 is 900 megapixels, and the message names the size read from the header.
    EXPECT_EQ(json_of(desk.post({{"image", as_string(big)}}))["error"]["message"],
              "image of 30000\u00d730000 pixels is over the 100-megapixel limit");
    // Refused uploads leave nothing on disk, not even the folder.
    EXPECT_FALSE(std::filesystem::exists(desk.store.app().thumbs_dir.parent_path() / "Mobile"));
    // The pause counter is back at zero, so a request that fails after the models check does not
    // leave classification paused.
    EXPECT_EQ(desk.store.app().classify_pause.load(), 0u);
}

TEST(MobileIdentify, MalformedOrOversizedBody) {
    Desk desk;
    server::Request request;
    // The part is cut off after "abc" with no closing boundary. That is answered as a 400 with its
    // own code, not as an error of the handler.
    StringBody broken("--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; "
                      "name=\"image\"\r\n\r\nabc");
    request.headers = {{"content-type", "multipart/form-data; boundary=" + std::string(kBoundary)}};
    request.body_reader = &broken;
    server::ServerState state = desk.store.state();
    auto answer = server::identify(state, request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(json_of(*answer)["error"]["code"], "bad_multipart");

    // The phone router gives the upload its 64 MiB limit and streams the body.
    const server::Router router = server::mobile_router(desk.store.state());
    // Only the route's settings are looked up; no request is sent.
    const server::RouteInfo info = router.lookup("/v1/mobile/identify");
    EXPECT_EQ(info.body_limit, 67108864u);
    EXPECT_TRUE(info.streams_body);
}

TEST(MobileIdentify, AnswerWithTheSmallModels) {
    Desk desk;
    desk.load_models();
    fixtures::ExifSpec exif;
    exif.date_time_original = "2024:05:06 07:08:09";
    // Degrees, minutes and seconds as fractions: 48 degrees 30 minutes north is 48.5, and 2
    // degrees 15 minutes east is 2.25.
    exif.lat = std::vector<std::pair<std::uint32_t, std::uint32_t>>{{48, 1}, {30, 1}, {0, 1}};
    exif.lat_ref = "N";
    exif.lon = std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 1}, {15, 1}, {0, 1}};
    exif.lon_ref = "E";
    const std::string photo = as_string(fixtures::jpeg(320, 240, fixtures::exif_tiff(exif)));

    // More boxes than the 20 an answer may hold, so the cap is really exercised.
    std::vector<float> thirty(30, 0.9f);
    ScriptedDetector scripted(thirty);
    // A latitude of 95 is out of range, so the form's place is ignored and the photo's own
    // position is used.
    auto r = desk.post({{"image", photo}, {"top_k", "2"}, {"lat", "95"}, {"lon", "3"}},
                       {{"accept-language", "de-CH, fr;q=0.5"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const nlohmann::json answer = json_of(r);
    std::vector<std::string> keys;
    // The parsed object iterates in sorted order, so this list proves which keys exist but not how
    // they were sent.
    for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"apiVersion", "capturedAt", "detections",
                                              "elapsedMs", "image", "languages", "place",
                                              "stored"}));
    // The order on the wire is checked on the raw text: position 1 is right after the opening
    // brace.
    EXPECT_EQ(r.body.find("\"apiVersion\""), 1u);
    EXPECT_EQ(answer["apiVersion"], "1");
    EXPECT_EQ(answer["image"], (nlohmann::json{{"height", 240}, {"width", 320}}));
    EXPECT_EQ(answer["languages"], (nlohmann::json{"de-ch", "de", "fr"}));
    EXPECT_EQ(answer["place"]["source"], "exif");
    EXPECT_NEAR(answer["place"]["lat"].get<double>(), 48.5, 1e-4);
    EXPECT_TRUE(answer["capturedAt"].is_string());
    EXPECT_TRUE(answer["stored"].is_null());
    ASSERT_TRUE(answer["detections"].is_array());
    EXPECT_LE(answer["detections"].size(), 20u);
    ASSERT_FALSE(answer["detections"].empty());
    const auto& first = answer["detections"][0];
    // The detector's float is widened and not rounded, so the expected value is double(0.9f),
    // which differs from 0.9.
    EXPECT_EQ(first["detector"]["score"].get<double>(), double(0.9f));
    EXPECT_EQ(first["insectWithoutIndex"], false);
    ASSERT_FALSE(first["species"].empty());
    // At most two, from the form's top_k.
    EXPECT_LE(first["species"].size(), 2u);
    // No taxonomy in this state: raw encoder names.
    EXPECT_TRUE(first["species"][0]["taxonId"].is_null());
    // The lineage key is absent altogether, while taxonId is present with null.
    EXPECT_FALSE(first["species"][0].contains("lineage"));
    EXPECT_EQ(first["species"][0]["rank"], "species");

    // The form's place wins; 0,0 is reported as it is.
    auto at_zero = json_of(desk.post({{"image", photo}, {"lat", "0"}, {"lon", "0"}}));
    // The photo has a position of its own, so this also shows that zeros are not mistaken for a
    // missing place.
    EXPECT_EQ(at_zero["place"], (nlohmann::json{{"lat", 0.0}, {"lon", 0.0}, {"source", "request"}}));
    // A latitude without a longitude makes no place, and this photo has no EXIF data to fall back
    // on.
    auto without = json_of(desk.post({{"image", as_string(fixtures::jpeg(64, 48))}, {"lat", "10"}}));
    EXPECT_TRUE(without["place"].is_null());
    EXPECT_TRUE(without["capturedAt"].is_null());
}

TEST(MobileIdentify, StoresOneFilePerContent) {
    Desk desk;
    desk.load_models();
    // Declared after the desk, so it is destroyed first, while the desk's jobs could still call
    // it.
    ScriptedDetector scripted({0.9f});
    const std::string photo = as_string(fixtures::jpeg(96, 64));
    auto first = desk.post({{"image", photo}, {"store", "1"}});
    ASSERT_EQ(first.status, 200) << first.body;
    const auto stored = json_of(first)["stored"];
    EXPECT_EQ(stored["status"], "queued");
    EXPECT_EQ(stored["photoId"].get<std::string>().substr(0, 3), "if:");
    // Must come before the folder is read and before the script goes out of scope.
    ASSERT_TRUE(desk.settle());

    const auto data = desk.store.app().thumbs_dir.parent_path();
    const auto month = server::month_folder(data, std::chrono::system_clock::now());
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(month)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string().size(), 24u); // 20 hex digits and ".jpg"
    EXPECT_EQ(files[0].extension(), ".jpg");

    // The queued job may have ingested the kept file already; otherwise this row stands for it.
    desk.store.sql("INSERT OR IGNORE INTO images (lr_id, catalog) "
                   "VALUES (?, '__independent_files__')",
                   {stored["photoId"].get<std::string>()});
    // The same bytes again, with the other spelling of the flag: the photo is recognised, keeps
    // its id and is not queued a second time.
    auto again = json_of(desk.post({{"image", photo}, {"store", "yes"}}));
    EXPECT_EQ(again["stored"]["status"], "known");
    EXPECT_EQ(again["stored"]["photoId"], stored["photoId"]);
    // Still one file, so the repeat wrote nothing beside the first.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(month),
                            std::filesystem::directory_iterator{}),
              1);
    // Five seconds before the epoch is still December 1969, but the folder name is held at
    // 1970-01.
    EXPECT_EQ(server::month_folder("/d", std::chrono::system_clock::time_point(
                                                     std::chrono::seconds(-5))),
              std::filesystem::path("/d/Mobile/1970-01"));
}

TEST(MobileIdentify, Health) {
    Desk desk;
    server::Request request;
    server::attach_device(request, {"dev_0123456789abcdef", "Pixel"});
    // Taken once, before the models are loaded, and used for both calls: the second answer changes
    // because the state refers to the desk's app and does not hold a snapshot of it.
    server::ServerState state = desk.store.state();
    auto loading = json_of(*server::mobile_health(state, request));
    EXPECT_EQ(loading["modelReady"], false);
    EXPECT_EQ(loading["bioclipReady"], false);
    EXPECT_EQ(loading["platform"], "linux");
    EXPECT_EQ(loading["apiVersion"], "1");
    EXPECT_EQ(loading["device"], (nlohmann::json{{"id", "dev_0123456789abcdef"}, {"name", "Pixel"}}));
    // Only checked for being present, since its value is not fixed by the test.
    EXPECT_FALSE(loading["installId"].get<std::string>().empty());
    desk.load_models();
    auto ready = json_of(*server::mobile_health(state, request));
    // Both flags turn together here because load_models installs the detector and the species
    // engine.
    EXPECT_EQ(ready["modelReady"], true);
    EXPECT_EQ(ready["bioclipReady"], true);
}

} // namespace mobile_identify_test
