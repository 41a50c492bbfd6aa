// Response compression: encoding choice, encoders and the layer's size and type rules.
#include "desktop/server/compression.hpp"

#include "desktop/tests/server/server_test_support.hpp"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

namespace {

using server::Encoding;

// Tests compression in three steps: the choice made from an Accept-Encoding value, each encoder
// alone, and the layer working on a router's answer. Bodies are unpacked with the zlib, Brotli and
// zstd libraries themselves, so the tests compare text and not just headers. A decoder that fails
// returns a short marker text, which then shows up in the failed comparison. Output buffers hold 1
// MiB, so a test body must stay below that size.
std::string inflate_with(std::string_view data, int window_bits) {
    z_stream stream{};
    inflateInit2(&stream, window_bits);
    std::string out(1 << 20, '\0');
    // zlib's input pointer is not const by default, but inflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // Z_FINISH decodes everything in one call, which works because the output buffer is large
    // enough. Anything but Z_STREAM_END means the stream was cut short, damaged or too big.
    int rc = inflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return rc == Z_STREAM_END ? out : "(inflate failed)";
}

std::string decompress(Encoding encoding, std::string_view data) {
    switch (encoding) {
    case Encoding::gzip:
        // Window bits of 15 plus 16 make zlib expect a gzip header and trailer.
        return inflate_with(data, 15 + 16);
    case Encoding::deflate:
        // Plain 15 expects the zlib wrapper, which is what HTTP means by "deflate"; a raw deflate
        // stream would fail here.
        return inflate_with(data, 15);
    case Encoding::br: {
        std::string out(1 << 20, '\0');
        // Goes in as the buffer's capacity and comes back as the decoded length.
        std::size_t size = out.size();
        if (BrotliDecoderDecompress(data.size(), reinterpret_cast<const uint8_t*>(data.data()),
                                    &size, reinterpret_cast<uint8_t*>(out.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS)
            return "(brotli failed)";
        out.resize(size);
        return out;
    }
    case Encoding::zstd: {
        std::string out(1 << 20, '\0');
        // The result is either a length or an error code in the same type, so it must be checked
        // before it is used to resize.
        std::size_t size = ZSTD_decompress(out.data(), out.size(), data.data(), data.size());
        if (ZSTD_isError(size)) return "(zstd failed)";
        out.resize(size);
        return out;
    }
    }
    return {};
}

// The higher weight wins whatever the order, so gzip at 0.8 beats br at 0.5. A weight of 0 rules
// an encoding out, and when nothing usable is left the result is empty and no encoding is chosen.
TEST(Compression, ChoosesAnEncoding) {
    struct Case {
        const char* accept;
        std::optional<Encoding> expected;
    };
    static const Case cases[] = {
        {"gzip", Encoding::gzip},
        {"GZIP", Encoding::gzip},
        {"deflate, gzip, br, zstd", Encoding::zstd}, // equal weights: the later one
        {"br;q=0.5, gzip;q=0.8", Encoding::gzip},
        {"gzip;q=0, deflate", Encoding::deflate},
        {"identity", std::nullopt},
        {"", std::nullopt},
        {"gzip;q=0", std::nullopt},
        {"compress, x-gzip", std::nullopt},
        {" zstd ; q=0.9 , br ; q=0.2", Encoding::zstd},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::choose_encoding(c.accept), c.expected) << c.accept;
}

TEST(Compression, EveryEncoderRoundTrips) {
    // 2000 short records make 22,890 bytes of repetitive text, so every encoder has room to shrink
    // it.
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "{\"id\":" + std::to_string(i) + "},";
    for (Encoding e : {Encoding::gzip, Encoding::deflate, Encoding::br, Encoding::zstd}) {
        auto packed = server::compress(e, text);
        ASSERT_TRUE(packed) << server::encoding_name(e);
        EXPECT_LT(packed->size(), text.size());
        EXPECT_EQ(decompress(e, *packed), text) << server::encoding_name(e);
    }
}

server::Response answer_of(std::string content_type, std::size_t size,
                           std::optional<std::string> encoding = std::nullopt) {
    server::Router router;
    // Static so that the handler, which captures nothing, can reach it. Each call overwrites it
    // before sending its request, so calls must not overlap.
    static server::Response canned;
    canned = server::Response{200, {{"content-type", content_type}}, std::string(size, 'a')};
    if (encoding) canned.set_header("content-encoding", *encoding);
    router.add("GET", "/x",
               [](server::ServerState&, const server::Request&) -> Result<server::Response> {
                   return canned;
               });
    router.layer(server::compression());
    return server_tests::call(router, "GET", "/x", {{"accept-encoding", "gzip"}});
}

// The limit is inclusive: 4096 bytes are compressed, 4095 are not. Images are left alone except
// SVG, which is text, and application/grpc is skipped while application/grpc-web is not.
TEST(Compression, SizeAndTypeRules) {
    struct Case {
        const char* type;
        std::size_t size;
        bool compressed;
    };
    static const Case cases[] = {
        {"application/json", 5000, true},       {"application/json", 4096, true},
        {"application/json", 4095, false},      {"image/jpeg", 50'000, false},
        {"image/svg+xml", 50'000, true},        {"application/grpc", 50'000, false},
        {"application/grpc-web", 50'000, true}, {"text/plain; charset=utf-8", 50'000, true},
    };
    for (const Case& c : cases) {
        auto res = answer_of(c.type, c.size);
        EXPECT_EQ(res.header("content-encoding").has_value(), c.compressed)
            << c.type << " " << c.size;
        if (c.compressed) {
            EXPECT_EQ(decompress(Encoding::gzip, res.body), std::string(c.size, 'a'));
        } else {
            EXPECT_EQ(res.body.size(), c.size);
        }
    }
    // The body is plain letters merely labelled "br": the header alone makes the layer leave both
    // label and length unchanged.
    auto already = answer_of("application/json", 50'000, "br");
    EXPECT_EQ(already.header("content-encoding"), "br");
    EXPECT_EQ(already.body.size(), 50'000u);
}

} // namespace
