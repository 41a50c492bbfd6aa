// The page's files over a real server: lookups with their fallbacks, content types, the
// policy headers, Brotli as stored, the redirects and the port script.
#include "desktop/tests/page/page_server.hpp"

#include "desktop/app_assets/asset_table.hpp"

#include <gtest/gtest.h>

namespace {

using page_tests::PageServer;

TEST(PageAssets, PathsAnswerTheirFiles) {
    PageServer server;
    struct Case {
        std::string target;
        std::string type;
        std::string body;
    };
    // The rows cover the lookup rules: "/app/guide/en" finds guide/en.html, a query is ignored,
    // and "/app/settings" matches no file and gets index.html. "%20" is decoded before the lookup,
    // and a backslash counts as a slash. x.bin is answered as image/png although its extension
    // does not say so; its bytes begin with the PNG signature.
    const Case cases[] = {
        {"/app/", "text/html", "<!doctype html><title>page</title>"},
        {"/app/index.html", "text/html", "<!doctype html><title>page</title>"},
        {"/app/guide/en", "text/html", "<!doctype html><title>guide</title>"},
        {"/app/guide/en.html?x=1", "text/html", "<!doctype html><title>guide</title>"},
        {"/app/settings", "text/html", "<!doctype html><title>page</title>"},
        {"/app/a%20b.html", "text/html", "<p>blank</p>"},
        {"/app/x.bin", "image/png", page_tests::png_bytes},
        {"/app/favicon.svg", "image/svg+xml", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
        {"/app/assets/main-D5Fc9uwz.js", "text/javascript", "console.log('main');"},
        {"/app/assets\\main-D5Fc9uwz.js", "text/javascript", "console.log('main');"},
    };
    for (const Case& c : cases) {
        auto answer = server.fetch("GET", c.target);
        // A failed exchange ends the test here, as status and headers would mean nothing without
        // an answer.
        ASSERT_TRUE(answer.ok) << c.target;
        EXPECT_EQ(answer.status, 200) << c.target;
        EXPECT_EQ(answer.header("content-type"), c.type) << c.target;
        EXPECT_EQ(answer.body, c.body) << c.target;
        // These requests name no accepted encoding, so the body has to arrive unpacked, with no
        // content-encoding header.
        EXPECT_EQ(answer.header("content-encoding"), std::nullopt) << c.target;
        EXPECT_EQ(answer.header("x-content-type-options"), "nosniff") << c.target;
        EXPECT_EQ(answer.header("cache-control"), "no-cache") << c.target;
        // Only the start of the policy is compared, so directives after script-src can change
        // without touching this test. A missing header becomes an empty string and fails the check
        // instead of throwing.
        EXPECT_TRUE(answer.header("content-security-policy")
                        .value_or("")
                        .starts_with("default-src 'self'; script-src 'self';"))
            << c.target;
    }
}

TEST(PageAssets, StoredBrotliGoesOutWhenAccepted) {
    const auto table = page_tests::table_of(page_tests::fixture_files());
    PageServer server(page_tests::table_of(page_tests::fixture_files()));
    auto answer = server.fetch("GET", "/app/guide/en", {{"Accept-Encoding", "gzip, br"}});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("content-encoding"), "br");
    EXPECT_EQ(answer.header("content-type"), "text/html");
    // The compressed body arrives in a std::string, while the decompressor reads unsigned bytes.
    // The view must not outlive answer.
    const auto* bytes = reinterpret_cast<const unsigned char*>(answer.body.data());
    auto plain = app_assets::brotli_decompress({bytes, answer.body.size()});
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, "<!doctype html><title>guide</title>");

    // A quality of 0 means "not acceptable" in HTTP, so finding the letters "br" in the header is
    // not enough to send Brotli.
    auto refused = server.fetch("GET", "/app/guide/en", {{"Accept-Encoding", "br;q=0, gzip"}});
    EXPECT_EQ(refused.header("content-encoding"), std::nullopt);
    EXPECT_EQ(refused.body, "<!doctype html><title>guide</title>");

    // HEAD has no body, yet content-length still gives the plain size of the file, 16 bytes for
    // png_bytes.
    auto head = test_http::Connection(server.port()).request("HEAD", "/app/x.bin");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-type"), "image/png");
    EXPECT_EQ(head.header("content-length"), std::to_string(page_tests::png_bytes.size()));
}

TEST(PageAssets, WithoutThePageTheAnswerIs500) {
    // This table has no index.html, so the fallback for unknown paths has nothing to send. The 500
    // names the file that is absent, while a path with its own file is still served.
    PageServer server(page_tests::table_of({{"guide/en.html", "guide"}}));
    auto answer = server.fetch("GET", "/app/missing");
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.header("content-type"), "text/plain");
    EXPECT_NE(answer.body.find("index.html"), std::string::npos);
    EXPECT_EQ(server.fetch("GET", "/app/guide/en").body, "guide");
}

TEST(PageAssets, RootsRedirectAndThePortScript) {
    PageServer server;
    for (const std::string target : {"/", "/app"}) {
        auto answer = server.fetch("GET", target);
        EXPECT_EQ(answer.status, 302) << target;
        EXPECT_EQ(answer.header("location"), "/app/") << target;
    }
    auto script = server.fetch("GET", "/shell/port-init.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.header("content-type"), "text/javascript; charset=utf-8");
    // The system picks the port at bind time, so the expected script is put together from the
    // running server.
    EXPECT_EQ(script.body, "window.__WRENLO_PORT__ = " + std::to_string(server.port()) + ";");
}

TEST(PageAssets, EveryEntryDecompressesToItsFile) {
    const auto files = page_tests::fixture_files();
    const auto table = page_tests::table_of(files);
    // Equal sizes rule out surplus entries, and the loop below rules out absent or altered ones.
    // The table is asked with a leading slash, although the files are listed without one.
    ASSERT_EQ(table.size(), files.size());
    for (const auto& [path, bytes] : files)
        EXPECT_EQ(table.get("/" + path), bytes) << path;
    EXPECT_EQ(table.get("/nothing"), std::nullopt);
    // None of the fixture pages holds an inline script, so there is nothing to hash for the
    // policy.
    EXPECT_TRUE(table.csp_hashes().empty());
}

} // namespace
