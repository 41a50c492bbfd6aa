// GET /v1/photos/{id}/thumbnail: the size translation and the page's image answer.
#include "desktop/v1/partner_thumbnail.hpp"

#include "core/lrcat/safe_lr_id.hpp"
#include "desktop/tests/v1/partner_fixture.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace partner_thumbnail_test {

namespace fs = std::filesystem;
using partner_tests::Partner;

// Puts a different short text at the thumb, display and xs path of one photo, then tells from the
// body which of the three files a query selects. The parent directories are created first because
// an output stream does not create them. The contents are not real images, so the expected
// image/jpeg type belongs to the route's answer, not to the bytes.
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(PartnerThumbnail, TranslatesRecognitionThenAnswersAsThePage) {
    Partner partner;
    const fs::path& thumbs = partner.app().thumbs_dir;
    // Files are stored under the safe form of the id, while the requests below use the raw "fp:1".
    const std::string safe = lrcat::safe_lr_id("fp:1");
    write_text(server::thumb_path_for(thumbs, safe, false), "THUMB");
    write_text(server::thumb_path_for(thumbs, safe, true), "DISPLAY");
    write_text(server::xs_path_for(thumbs, safe), "XS");
    struct Case {
        const char* query;
        const char* body;
        const char* cache;
    };
    // size=recognition selects the thumb and overrides s=xs whichever comes first; another size
    // has no effect. Of two s values the last wins. The presence of v, even empty, turns no-store
    // into a year of immutable caching.
    static const Case cases[] = {
        {"?size=recognition&s=xs", "THUMB", "no-store"},
        {"?s=xs&size=recognition&v=7", "THUMB", "public, max-age=31536000, immutable"},
        {"?size=small&s=1", "THUMB", "no-store"},
        {"?s=xs", "XS", "no-store"},
        {"?s=xs&s=1", "THUMB", "no-store"},
        {"", "DISPLAY", "no-store"},
        {"?v=", "DISPLAY", "public, max-age=31536000, immutable"},
    };
    for (const Case& c : cases) {
        auto answer = partner.get(std::string("/v1/photos/fp:1/thumbnail") + c.query);
        EXPECT_EQ(answer.status, 200) << c.query;
        EXPECT_EQ(answer.body, c.body) << c.query;
        EXPECT_EQ(answer.header("content-type"), "image/jpeg") << c.query;
        EXPECT_EQ(answer.header("cache-control"), c.cache) << c.query;
    }
    auto missing = partner.get("/v1/photos/fp:2/thumbnail?size=recognition");
    EXPECT_EQ(missing.status, 404);
    // Plain text as the page answers, not the JSON error body of the photo document route.
    EXPECT_EQ(missing.body, "not found");
}

} // namespace partner_thumbnail_test
