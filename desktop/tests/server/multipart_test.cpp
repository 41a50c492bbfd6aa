// The streaming multipart reader, alone and behind a streaming route of the server.
#include "desktop/server/multipart.hpp"

#include "desktop/server/http_error.hpp"
#include "desktop/server/listener.hpp"
#include "desktop/server/local_auth.hpp"
#include "desktop/tests/server/http_client.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>

namespace {

/// Hands out a fixed body a few bytes at a time.
class PiecewiseBody final : public server::BodyReader {
public:
    PiecewiseBody(std::string body, std::size_t piece) : body_(std::move(body)), piece_(piece) {}
    // Copies the smallest of the room in `out`, the piece size and what is left of the body. Once
    // the body is used up that minimum is 0, which is how this source reports its end; it never
    // returns an error.
    Result<std::size_t> read(std::span<char> out) override {
        std::size_t n = std::min({out.size(), piece_, body_.size() - at_});
        std::copy_n(body_.data() + at_, n, out.data());
        at_ += n;
        return n;
    }

private:
    std::string body_;
    std::size_t piece_;
    // Never passes `body_.size()`, because `read` advances it by at most what is left; the
    // unsigned subtraction there depends on that.
    std::size_t at_ = 0;
};

/// "name[filename]=content;" for every part, or the error code.
std::string summarise(server::MultipartReader& reader) {
    std::string out;
    for (;;) {
        // Three outcomes: an error, a value holding no part (the closing delimiter was reached),
        // or a part whose content is read next.
        auto part = reader.next_part();
        // An error drops the parts gathered so far, so a body that fails halfway yields just the
        // code.
        if (!part) return "error:" + std::string(server::error_code(part.error().code));
        if (!*part) return out;
        auto data = reader.read_all(1 << 20);
        if (!data) return "error:" + std::string(server::error_code(data.error().code));
        out += (*part)->name;
        if ((*part)->filename) out += "[" + *(*part)->filename + "]";
        out += "=" + *data + ";";
    }
}

TEST(Multipart, Boundary) {
    EXPECT_EQ(server::multipart_boundary("multipart/form-data; boundary=abc"), "abc");
    // The media type and the parameter name match in either case, and a quoted value loses its
    // quotes but keeps its inner space.
    EXPECT_EQ(server::multipart_boundary("Multipart/Form-Data; charset=x; BOUNDARY=\"a b\""),
              "a b");
    // A boundary parameter is not enough without the multipart/form-data type, and the type is not
    // enough without the parameter.
    EXPECT_FALSE(server::multipart_boundary("application/json; boundary=abc"));
    EXPECT_FALSE(server::multipart_boundary("multipart/form-data"));
}

TEST(Multipart, ReadsPartsWhateverThePieceSize) {
    const std::string body = "preamble to ignore\r\n"
                             "--XyZ\r\n"
                             "Content-Disposition: form-data; name=\"meta\"\r\n"
                             "\r\n"
                             "{\"a\":1}\r\n"
                             "--XyZ  \r\n" // transport padding
                             "Content-Disposition: form-data; name=\"file\"; filename=\"x.jpg\"\r\n"
                             "Content-Type: image/jpeg\r\n"
                             "\r\n"
                             "bytes\r\n--Xy almost a boundary\r\n-\r\n--XyZ\r\n"
                             "Content-Disposition: form-data; name=\"empty\"\r\n"
                             "\r\n"
                             "\r\n"
                             "--XyZ--\r\n"
                             "epilogue";
    // The line break before a delimiter belongs to the delimiter, so `bytes` keeps its inner
    // breaks but not the last one. `--Xy` and the lone `-` begin like a delimiter and must come
    // back as content.
    const std::string expected =
        "meta={\"a\":1};file[x.jpg]=bytes\r\n--Xy almost a boundary\r\n-;empty=;";
    // The delimiter `\r\n--XyZ` is 7 bytes: pieces of 1 and 2 always split it, pieces of 7 split
    // it unless they happen to line up, and 4096 delivers the whole body in one read.
    for (std::size_t piece : {1u, 2u, 7u, 4096u}) {
        PiecewiseBody source(body, piece);
        server::MultipartReader reader(source, "XyZ");
        EXPECT_EQ(summarise(reader), expected) << piece;
    }
}

TEST(Multipart, MalformedBodies) {
    struct Case {
        const char* body;
        const char* expected;
    };
    // A body must reach its closing delimiter: content that just stops is an error even though its
    // part had begun. `--B--` alone is valid and holds no parts, hence the empty summary, while
    // `--Bxx` does not count as a delimiter for `B`.
    static const Case cases[] = {
        {"--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nunfinished",
         "error:parse_error"},
        {"--B\r\nno colon here\r\n\r\nx\r\n--B--", "error:parse_error"},
        {"no boundary at all", "error:parse_error"},
        {"--B--\r\n", ""},
        {"--Bxx\r\n", "error:parse_error"},
    };
    for (const Case& c : cases) {
        PiecewiseBody source(c.body, 3);
        server::MultipartReader reader(source, "B");
        EXPECT_EQ(summarise(reader), c.expected) << c.body;
    }
}

// Serves both as the route's limit on the whole body and as the handler's cap on a single part.
constexpr std::size_t UPLOAD_LIMIT = 10'000;

// POST /upload (multipart) -> 200 "name=size;..." or the handler's own error.
Result<server::Response> upload(server::ServerState&, const server::Request& request) {
    // A missing header becomes an empty string, which has no boundary, so it ends in the same
    // refusal as a wrong content type. The reader pointer is checked here too, before it is
    // dereferenced below.
    auto boundary = server::multipart_boundary(request.header("content-type").value_or(""));
    if (!boundary || !request.body_reader)
        return fail(Errc::invalid_argument, "multipart body expected");
    server::MultipartReader reader(*request.body_reader, *boundary);
    std::string out;
    for (;;) {
        // The body limit can strike while headers are being read or, further down, inside a part's
        // content. Both places give the same message, so the client's answer does not depend on
        // where the limit fell.
        auto part = reader.next_part();
        if (!part && part.error().code == Errc::too_large)
            return fail(Errc::too_large, "upload larger than allowed");
        if (!part) return std::unexpected(part.error());
        if (!*part) return server::Response::text(200, out);
        auto data = reader.read_all(UPLOAD_LIMIT);
        if (!data && data.error().code == Errc::too_large)
            return fail(Errc::too_large, "upload larger than allowed");
        if (!data) return std::unexpected(data.error());
        out += (*part)->name + "=" + std::to_string(data->size()) + ";";
    }
}

// Builds a body of exactly `total` bytes, framing included. `total` must be at least the 58 bytes
// of framing (49 in `head`, 9 in `tail`), or the unsigned subtraction wraps.
std::string multipart_of_size(std::size_t total) {
    const std::string head = "--B\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n";
    const std::string tail = "\r\n--B--\r\n";
    return head + std::string(total - head.size() - tail.size(), 'z') + tail;
}

TEST(Multipart, StreamingRouteGetsAReadErrorAtTheLimit) {
    server::Router router;
    router.add("POST", "/upload", &upload);
    router.set_options("/upload",
                       server::RouteOptions{.body_limit = UPLOAD_LIMIT, .streams_body = true});
    // Port 0 lets the system pick a free port; the requests below ask the server which one it got.
    auto bound = server::HttpServer::bind(0);
    ASSERT_TRUE(bound);
    auto& http = *bound;
    http->start(std::make_shared<const server::Router>(std::move(router)), {1, 2});
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", "multipart/form-data; boundary=B"}};

    auto at_limit =
        test_http::fetch(http->port(), "POST", "/upload", headers, multipart_of_size(UPLOAD_LIMIT));
    EXPECT_EQ(at_limit.status, 200);
    EXPECT_EQ(at_limit.body, "f=" + std::to_string(UPLOAD_LIMIT - 58) + ";"); // 58 bytes of framing

    // One byte over: the body is 10,001 bytes but its part only 9,943, still under the cap given
    // to `read_all`. The refusal therefore has to come from the route's body limit.
    auto past = test_http::fetch(http->port(), "POST", "/upload", headers,
                                 multipart_of_size(UPLOAD_LIMIT + 1));
    EXPECT_EQ(past.status, 413);
    EXPECT_EQ(past.body, R"({"error":"payload_too_large","message":"upload larger than allowed"})");
    http->stop();
}

} // namespace
