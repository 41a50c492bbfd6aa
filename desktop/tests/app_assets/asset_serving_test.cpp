// Asset keys from request addresses, content types from bytes and names, and the application
// context around the table.
#include "desktop/app_assets/asset_serving.hpp"
#include "desktop/app_assets/asset_table.hpp"
#include "desktop/startup/app_context.hpp"

#include <gtest/gtest.h>

namespace {

// Checks how a request address becomes an asset key, how a content type is chosen and what a
// damaged entry answers, then the application context built around an asset table. The key and
// type tests are tables of cases run in a loop, where a failure prints the input that caused it.
// The damaged-entry test joins the two halves of serving: the address is mapped to a key, and the
// lookup of that key fails.
TEST(AssetKeys, AddressesBecomeKeys) {
    struct Case {
        std::string address;
        std::string key;
    };
    // Empty paths lead to the index, and the query, the fragment, doubled and trailing slashes are
    // dropped. Valid escapes are decoded: %20 gives a space, while %FF alone is no valid UTF-8 and
    // becomes the replacement character. %zz is not hexadecimal and stays as typed.
    const Case cases[] = {
        {"/app/", "/index.html"},
        {"/app", "/index.html"},
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/app/guide/en", "/guide/en"},
        {"/app/guide/en.html?x=1#top", "/guide/en.html"},
        {"/app/a%20b.html", "/a b.html"},
        {"/app/%E2%82%AC.txt", "/\xE2\x82\xAC.txt"},
        {"/app/%FF.txt", "/\xEF\xBF\xBD.txt"},
        {"/app/%zz", "/%zz"},
        {"/app/assets\\main.js", "/assets/main.js"},
        {"/app//double//slash/", "/double/slash"},
        {"/app/../x", "/../x"},
        {"/other/file.js", "/other/file.js"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app_assets::key_for(c.address, "/app"), c.key) << c.address;
}

TEST(AssetKeys, ContentTypes) {
    struct Case {
        std::string key;
        std::string bytes;
        std::string type;
    };
    // Recognised bytes win over the name, so JPEG bytes in "/photo.txt" are image/jpeg, except
    // that ".svg" wins even over PNG bytes. Names without a known extension fall back to
    // text/html.
    const Case cases[] = {
        {"/x.bin", std::string("\x89PNG\r\n\x1a\n", 8), "image/png"},
        {"/photo.txt", "\xff\xd8\xff\xe0", "image/jpeg"},
        {"/font", "wOF2....", "font/woff2"},
        {"/pic.svg", std::string("\x89PNG\r\n\x1a\n", 8), "image/svg+xml"},
        {"/main.mjs", "export {}", "text/javascript"},
        {"/style.styl", "a{}", "text/css"},
        {"/data.jsonld", "{}", "application/ld+json"},
        {"/favicon.ico", "..", "image/vnd.microsoft.icon"},
        {"/blob.bin", "plain", "application/octet-stream"},
        {"/README", "text", "text/html"},
        {"/notes.md", "text", "text/html"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app_assets::content_type_for(c.key, c.bytes), c.type) << c.key;
}

TEST(AssetKeys, DamagedEntriesAreRefused) {
    // The stored bytes are no brotli stream, so unpacking them fails although the key exists.
    auto table = app_assets::AssetTable::owning({{"/index.html", "text/html", "not brotli"}});
    EXPECT_EQ(table.get("/index.html"), std::nullopt);
    auto answer = app_assets::answer_asset(table, "/app/", "/app", false);
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.content_type, "text/plain");
    EXPECT_EQ(answer.body, "a file of the page is damaged; reinstall Wrenlo to repair it");
    // The page is told neither the decoder's reason nor the file's name.
    EXPECT_EQ(answer.body.find("brotli"), std::string::npos);
    EXPECT_EQ(answer.body.find("index.html"), std::string::npos);
}

TEST(AppContext, ValuesOfTheBuild) {
    const app_assets::AssetTable assets;
    const auto context = startup::build_app_context(assets);
    EXPECT_EQ(context.product_name, "Wrenlo");
    EXPECT_EQ(context.identifier, "io.vuda.Wrenlo");
    // The version text and its parsed form are separate fields and must agree.
    EXPECT_EQ(startup::parse_semver(context.version), context.semver);
    // This must stop the test on failure, because the lines below index both windows.
    ASSERT_EQ(context.windows.size(), 2u);
    EXPECT_EQ(context.windows[0].label, "main");
    EXPECT_FALSE(context.windows[0].decorations);
    EXPECT_FALSE(context.windows[0].visible);
    EXPECT_EQ(context.windows[1].min_size, (std::pair{360, 480}));
    EXPECT_EQ(context.window_icon_rgba.size(), 4096u);
    EXPECT_EQ(context.bundle_icons.size(), 5u);
    EXPECT_FALSE(context.security.csp);
    // The context holds the table's address, not a copy, so the table must outlive it.
    EXPECT_EQ(context.assets, &assets);
    EXPECT_FALSE(context.grants.empty());
    EXPECT_EQ(context.deep_link_schemes.front(), "wrenlo");
}

TEST(AppContext, SemanticVersions) {
    struct Case {
        std::string text;
        std::optional<startup::SemVer> version;
    };
    // All three numbers are required and a leading zero is refused. "2.10.3-beta.1+abc" splits
    // into pre-release "beta.1" and build "abc"; a bare "-" with nothing after it fails.
    const Case cases[] = {
        {"1.1.0", startup::SemVer{1, 1, 0, "", ""}},
        {"2.10.3-beta.1+abc", startup::SemVer{2, 10, 3, "beta.1", "abc"}},
        {"1.1", std::nullopt},
        {"01.1.0", std::nullopt},
        {"1.1.0-", std::nullopt},
        {"a.b.c", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(startup::parse_semver(c.text), c.version) << c.text;
}

} // namespace
