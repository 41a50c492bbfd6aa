// Share templates for the phone: the revision and its short answer, the assets taken out of
// the presets once each, the presets left out, and the asset route.
#include "core/common/base64.hpp"
#include "core/database/database_migrations.hpp"
#include "core/tests/tools/image_fixtures.hpp"
#include "desktop/mobile/sync_extract.hpp"
#include "desktop/mobile/sync_templates.hpp"
#include "desktop/share/share_documents.hpp"
#include "desktop/tests/mobile/sync_fixture.hpp"

namespace sync_templates_test {

using sync_tests::SyncDesk;

TEST(SyncTemplates, NoPresets) {
    SyncDesk desk;
    auto answer = desk.get("/v1/mobile/sync/templates");
    ASSERT_EQ(answer.status, 200);
    // Comparing the raw text pins the exact set of keys, including the null logo; the JSON library
    // writes object keys in sorted order.
    EXPECT_EQ(answer.body, R"({"apiVersion":"1","assets":[],"logo":null,"rev":"t.0",)"
                           R"("templates":[],"unchanged":false})");
    EXPECT_EQ(desk.get("/v1/mobile/sync/templates?rev=t.0").body,
              R"({"apiVersion":"1","rev":"t.0","unchanged":true})");
}

TEST(SyncTemplates, AssetsAreTakenOutOnceAndPresetsFiltered) {
    SyncDesk desk;
    // 2 by 2 pixels with 4 channels need 16 bytes, hence the buffer size.
    const auto png = fixtures::png(2, 2, fixtures::Buf(2 * 2 * 4, 200), 4);
    const std::string png_bytes(png.begin(), png.end());
    // The trailing space must not stop the image from being taken out, nor change its id, which is
    // made from the decoded bytes.
    const std::string image = "data:image/png;base64," + common::base64_encode(png_bytes) + " ";
    // These three have to stay inline: an SVG, a base64 text with an incomplete last group, and
    // data that isn't an image.
    const std::string svg = "data:image/svg+xml;base64,PHN2Zy8+";
    const std::string broken = "data:image/png;base64,AAA";
    const std::string text = "data:text/plain;base64,aGk=";
    // Only the first "a" and "b" survive. The others have a repeated, empty or missing id, a blank
    // name or a spec that isn't an object. D2 is dropped although it is well formed, because the
    // rejected entry before it already used the id "d".
    const nlohmann::json presets = {
        {"presets",
         {{{"id", "a"},
           {"name", " Card "},
           {"spec", {{"template", "set-grid"}, {"bg", image}, {"icon", svg}, {"bad", broken}}}},
          {{"id", "b"}, {"name", "B"}, {"spec", {{"layers", {image, text}}}}},
          {{"id", "a"}, {"name", "again"}, {"spec", nlohmann::json::object()}},
          {{"id", ""}, {"name", "empty id"}, {"spec", nlohmann::json::object()}},
          {{"id", "c"}, {"name", "  "}, {"spec", nlohmann::json::object()}},
          {{"id", "d"}, {"name", "D"}, {"spec", "not an object"}},
          {{"id", "d"}, {"name", "D2"}, {"spec", nlohmann::json::object()}},
          {{"name", "no id"}, {"spec", nlohmann::json::object()}}}},
        {"profile", {{"logo", image}}}};
    std::string stored;
    {
        // The inner braces release the writer lock before the first request.
        auto guard = desk.store.app().db.writer.lock();
        ASSERT_TRUE(server::share_presets_write(guard.conn(), presets));
        // The revision is a hash of the stored text, so that text is read back and not rebuilt
        // from presets.
        stored = database_migrations::get_setting(guard.conn(), "share_presets", "");
    }
    const std::string rev = "t." + server::hex16(stored);
    const std::string id = server::hex16(png_bytes);
    const std::string ref = "asset:" + id;

    auto body = desk.get_json("/v1/mobile/sync/templates?rev=t.0");
    EXPECT_EQ(body["unchanged"], false);
    EXPECT_EQ(body["rev"], rev);
    // The same image is used as a background, a layer and the logo, yet it is listed once because
    // equal bytes give an equal id.
    EXPECT_EQ(body["assets"], nlohmann::json{id});
    EXPECT_EQ(body["logo"], ref);
    ASSERT_EQ(body["templates"].size(), 2u);
    const auto& a = body["templates"][0];
    EXPECT_EQ(a["id"], "a");
    // The kind comes from the spec: the template "set-grid" makes a set, while the second preset
    // names no template and is a photo.
    EXPECT_EQ(a["kind"], "set");
    EXPECT_EQ(a["name"], "Card");
    EXPECT_EQ(a["spec"], (nlohmann::json{
                             {"template", "set-grid"}, {"bg", ref}, {"icon", svg}, {"bad", broken}}));
    // The hash takes the name as stored, with its spaces, then a separator and the spec after its
    // images were replaced by references. Hashing the trimmed name would give another value.
    EXPECT_EQ(a["hash"], server::hex16(" Card \x1f" + a["spec"].dump()));
    const auto& b = body["templates"][1];
    EXPECT_EQ(b["kind"], "photo");
    EXPECT_EQ(b["spec"]["layers"], (nlohmann::json{ref, text}));

    EXPECT_EQ(desk.get("/v1/mobile/sync/templates?rev=" + rev).body,
              R"({"apiVersion":"1","rev":")" + rev + R"(","unchanged":true})");

    auto asset = desk.get("/v1/mobile/sync/templates/assets/" + id);
    ASSERT_EQ(asset.status, 200);
    EXPECT_EQ(asset.header("content-type"), "image/png");
    EXPECT_EQ(asset.header("cache-control"), "private, max-age=86400");
    // The asset route returns the decoded image, not its base64 text.
    EXPECT_EQ(asset.body, png_bytes);
    auto missing = desk.get("/v1/mobile/sync/templates/assets/0000000000000000");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(nlohmann::json::parse(missing.body)["error"]["code"], "asset_not_found");

    // The change feed carries the same revision on its first page.
    EXPECT_EQ(desk.get_json("/v1/mobile/sync/changes")["templatesRev"], rev);
}

} // namespace sync_templates_test
