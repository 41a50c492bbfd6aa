// The frame form: its parts, its JSON description and the stored form of the frame hash.
#include "desktop/v1/frame_form.hpp"

#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace frame_form_test {

using server::FrameParts;

using Parts = std::vector<std::pair<std::string, std::string>>;

// Builds a multipart body by hand from the parts, in the order given. Parts is a vector of pairs
// rather than a map so that a name can appear twice. The request only points to the reader, which
// has to live until read_frame_form returns. No content-length is sent, so a size refusal here
// comes from reading the body.
std::expected<FrameParts, server::Response> read_form(const Parts& parts) {
    std::string body;
    for (const auto& [name, value] : parts)
        body += "--b0\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
                "\r\n";
    body += "--b0--\r\n";
    server_tests::WholeBody reader(std::move(body));
    server::Request request;
    request.headers = {{"content-type", "multipart/form-data; boundary=b0"}};
    request.body_reader = &reader;
    return server::read_frame_form(request);
}

// Gives the error code of a refusal, or an empty string when the error object has none.
std::string code_of(const server::Response& answer) {
    return nlohmann::json::parse(answer.body, nullptr, false)["error"].value("code", "");
}

TEST(FrameForm, PhashParse) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> value;
    };
    // The parser takes one optional plus sign, then hexadecimal digits of either case. The number
    // of digits is not the limit, the 64-bit value is: twenty digits with leading zeros give 15,
    // while a one followed by sixteen zeros is 2^64 and is refused. A minus sign, a lone sign and
    // a leading space are refused as well.
    const Case cases[] = {
        {"000000000000000f", 15},
        {"+000000000000000f", 15},
        {"000000000000000F", 15},
        {"ffffffffffffffff", UINT64_MAX},
        {"0000000000000000000f", 15},        // twenty digits, the value still fits
        {"10000000000000000", std::nullopt}, // seventeen digits above 2^64 - 1
        {"-000000000000000f", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"00000000000000g0", std::nullopt},
        {" 0f", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::phash_parse(c.text), c.value) << "'" << c.text << "'";
    EXPECT_EQ(server::phash_text(15), "000000000000000f");
    // The value has its top bit set, so the round trip would show a hash being handled as a signed
    // number.
    EXPECT_EQ(server::phash_parse(server::phash_text(0xabcdef0123456789)),
              0xabcdef0123456789);
}

TEST(FrameForm, MetaReadsEveryRecordAndRefusesBadShapes) {
    // Fills every record once, with an unknown key among them that must not cause a refusal. The
    // longitude is written as the integer -2 and still has to arrive as a floating-point number.
    auto full = server::read_frame_meta(
        R"({"run_id":"r","photo_id":"p","havrel_ref":"u","basis":"master","edited":true,)"
        R"("render_sig":"s","render_sig_kind":"k","force":true,"unknown":[1],)"
        R"("geometry":{"crop":"0.1:0.2:0.5:0.5","rotation":90},)"
        R"("host":{"kind":"folder","catalog":null,"catalog_path":"/x","external_id":"e",)"
        R"("havrel_source_uuid":"s","label":"L"},)"
        R"("master":{"path":"/x/a.NEF","size":1,"mtime":2,"ino":3,"width":4,"height":5},)"
        R"("metadata":{"lat":1.5,"lon":-2,"captured_at":"2024-01-02 03:04:05","rating":3,)"
        R"("color_label":"red","camera_make":"M","camera_model":"C","lens":"Ls"}})");
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(full->host.kind, havrel_link::HostKind::folder);
    EXPECT_FALSE(full->host.catalog.has_value());
    EXPECT_EQ(full->master.ino, 3);
    EXPECT_EQ(full->metadata.rating, 3);
    EXPECT_EQ(full->metadata.lon, -2.0);
    ASSERT_TRUE(full->geometry.has_value());
    EXPECT_EQ(full->geometry->rotation, 90);
    EXPECT_TRUE(full->edited && full->force);

    // For an optional value, null means the same as leaving it out: the host's kind, the geometry
    // and the run id can all be null.
    for (const char* valid : {"{}", R"({"host":{"kind":null},"geometry":null,"run_id":null})"}) {
        auto meta = server::read_frame_meta(valid);
        ASSERT_TRUE(meta.has_value()) << valid << ": " << meta.error();
        EXPECT_FALSE(meta->host.kind.has_value());
        EXPECT_FALSE(meta->edited);
    }
    // Null is refused for the host, master and metadata records and for the two flags, unlike the
    // optional values above. A repeated key is refused at the top level and inside a record. The
    // crop is refused for a width of 2 where the whole picture is 1, and the rating because
    // 4294967296 is 2^32, one more than 32 bits can hold.
    for (const char* refused :
         {"", "[]", "null", R"({"host":null})", R"({"master":null})", R"({"metadata":null})",
          R"({"edited":null})", R"({"force":null})", R"({"host":{"kind":"Folder"}})",
          R"({"run_id":"a","run_id":"b"})", R"({"host":{"label":"a","label":"b"}})",
          R"({"geometry":{"crop":"0:0:2:1"}})", R"({"metadata":{"rating":4294967296}})",
          R"({"master":{"size":"big"}})", R"({"edited":"yes"})"})
        EXPECT_FALSE(server::read_frame_meta(refused).has_value()) << refused;
}

TEST(FrameForm, PartsInAnyOrderTheLastImageWins) {
    const std::string meta = R"({"photo_id":"p1"})";
    // The second order puts the images before the meta and adds a part with an unknown name, which
    // is passed over.
    for (const Parts& parts :
         {Parts{{"meta", meta}, {"image", "one"}, {"image", "two"}},
          Parts{{"image", "one"}, {"observation", "x"}, {"image", "two"}, {"meta", meta}}}) {
        auto read = read_form(parts);
        ASSERT_TRUE(read.has_value()) << read.error().body;
        EXPECT_EQ(read->image, "two");
        EXPECT_EQ(read->meta.photo_id, "p1");
    }
    // The meta part may be missing altogether, and the frame then carries an empty description.
    auto image_only = read_form({{"image", "one"}});
    ASSERT_TRUE(image_only.has_value());
    EXPECT_FALSE(image_only->meta.photo_id.has_value());
}

TEST(FrameForm, Refusals) {
    struct Case {
        Parts parts;
        int status;
        const char* code;
    };
    // A meta part that is present but empty is refused, although a missing one is accepted. The
    // large image goes through the reader without a declared length, so this case covers the limit
    // on the bytes actually read.
    const Case cases[] = {
        {{{"meta", "{}"}}, 400, "image_required"},
        {{{"image", "x"}, {"meta", ""}}, 400, "bad_meta"},
        {{{"image", "x"}, {"meta", R"({"host":{"kind":"nas"}})"}}, 400, "bad_meta"},
        // One byte over the 32 MiB a frame's body may hold.
        {{{"image", std::string(33'554'433, 'x')}},
         413,
         "frame_too_large"},
    };
    for (const Case& c : cases) {
        auto read = read_form(c.parts);
        ASSERT_FALSE(read.has_value()) << c.code;
        EXPECT_EQ(read.error().status, c.status) << c.code;
        EXPECT_EQ(code_of(read.error()), c.code);
    }
    // A declared length over the limit is answered before the body is read.
    server_tests::WholeBody unread("");
    // The reader holds nothing while the header announces 40 MiB, so the 413 can only come from
    // the declared length.
    server::Request announced;
    announced.headers = {{"content-type", "multipart/form-data; boundary=b0"},
                         {"content-length", std::to_string(40 * 1024 * 1024)}};
    announced.body_reader = &unread;
    auto early = server::read_frame_form(announced);
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error().status, 413);
    EXPECT_EQ(code_of(early.error()), "frame_too_large");

    server::Request plain;
    plain.headers = {{"content-type", "application/json"}};
    auto refused = server::read_frame_form(plain);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().status, 400);
}

} // namespace frame_form_test
