// Response compression with zlib (gzip, deflate), brotli and zstd.
#include "desktop/server/compression.hpp"

#include "core/common/text.hpp"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <cctype>
#include <charconv>

namespace server {
namespace {

/// A weight in thousandths; nothing when the parameter is malformed.
std::optional<int> parse_weight(std::string_view params) {
    // A coding without a "q" parameter has full weight, 1000. If "q" is repeated, the last one
    // counts.
    int weight = 1000;
    while (!params.empty()) {
        auto semi = params.find(';');
        std::string_view param = common::trim_space_tab(params.substr(0, semi));
        // `params` moves on before any `continue`, so the loop always ends. The npos case needs
        // its own branch: npos + 1 wraps to 0, and substr(0) would return the same text again.
        params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
        // Parameters other than "q" are skipped; only a malformed "q" makes the whole weight
        // invalid.
        if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
        std::string_view value = param.substr(2);
        // The longest weight is five characters, as in "0.125". That bounds the loop below to
        // three digits, with scales 100, 10 and 1.
        if (value.empty() || value.size() > 5) return std::nullopt;
        if (value[0] == '1') {
            weight = 1000;
        } else if (value[0] == '0') {
            weight = 0;
            if (value.size() > 1) {
                if (value[1] != '.') return std::nullopt;
                int scale = 100;
                // For "0.85" the digits add 8 * 100 and 5 * 10, giving 850. "0" and "0." both stay
                // at 0, which means the coding is refused.
                for (char c : value.substr(2)) {
                    if (c < '0' || c > '9') return std::nullopt;
                    weight += (c - '0') * scale;
                    scale /= 10;
                }
            }
        } else {
            return std::nullopt;
        }
    }
    return weight;
}

/// Calls `visit` with each coding of an Accept-Encoding value and its weight (nothing when the
/// weight is malformed), in order.
template <class Visit>
void for_each_coding(std::string_view accept_encoding, Visit visit) {
    // Each pass takes one item off the front. An empty item, as in "gzip,,br", is still visited,
    // with an empty name that matches no encoding.
    while (!accept_encoding.empty()) {
        auto comma = accept_encoding.find(',');
        std::string_view item = accept_encoding.substr(0, comma);
        accept_encoding = comma == std::string_view::npos ? std::string_view{}
                                                          : accept_encoding.substr(comma + 1);
        auto semi = item.find(';');
        visit(common::trim_space_tab(item.substr(0, semi)),
              parse_weight(semi == std::string_view::npos ? std::string_view{}
                                                          : item.substr(semi + 1)));
    }
}

Result<std::string> zlib_compress(std::string_view data, int window_bits) {
    // Zero initialisation matters: null allocator fields tell zlib to use its own allocation
    // functions.
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        return fail(Errc::internal, "zlib initialisation failed");
    // The bound is computed after initialisation because it depends on the stream's settings. A
    // buffer of this size lets a single Z_FINISH call complete, so there is no output loop.
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // The stream is released before `rc` is examined, so the failure path frees it too.
    deflateEnd(&stream);
    if (rc != Z_STREAM_END) return fail(Errc::internal, "zlib compression failed");
    return out;
}

} // namespace

std::optional<Encoding> choose_encoding(std::string_view accept_encoding) {
    std::optional<Encoding> best;
    // Zero weights return early below, so the first usable coding always replaces this starting
    // value. For "gzip;q=0.5, br, zstd" the best goes from gzip at 500 to br at 1000, then to
    // zstd, since an equal weight also replaces.
    int best_weight = 0;
    for_each_coding(accept_encoding, [&](std::string_view name, std::optional<int> weight) {
        // A malformed or zero weight drops this coding only; the rest of the list still counts.
        if (!weight || *weight == 0) return;
        std::optional<Encoding> encoding;
        // "identity" and "*" match none of these names, so they never select an encoding.
        for (Encoding known : {Encoding::gzip, Encoding::deflate, Encoding::br, Encoding::zstd})
            if (common::ascii_iequals(name, encoding_name(known))) encoding = known;
        if (encoding && *weight >= best_weight) {
            best = encoding;
            best_weight = *weight;
        }
    });
    return best;
}

bool accepts(std::string_view accept_encoding, Encoding encoding) {
    // Empty means "not named yet", which differs from "named and refused". The first mention
    // decides: "gzip;q=0, gzip" gives false, whereas `choose_encoding` weighs each mention.
    std::optional<bool> accepted;
    for_each_coding(accept_encoding, [&](std::string_view name, std::optional<int> weight) {
        if (!accepted && common::ascii_iequals(name, encoding_name(encoding)))
            accepted = weight && *weight > 0;
    });
    return accepted.value_or(false);
}

std::string_view encoding_name(Encoding encoding) {
    switch (encoding) {
    case Encoding::gzip:
        return "gzip";
    case Encoding::deflate:
        return "deflate";
    case Encoding::br:
        return "br";
    case Encoding::zstd:
        return "zstd";
    }
    return "identity";
}

Result<std::string> compress(Encoding encoding, std::string_view data) {
    switch (encoding) {
    case Encoding::gzip:
        // In zlib, 15 selects the 32 KiB window and adding 16 asks for a gzip wrapper. Plain 15
        // below gives the zlib wrapper, which is what HTTP calls "deflate".
        return zlib_compress(data, 15 + 16);
    case Encoding::deflate:
        return zlib_compress(data, 15);
    case Encoding::br: {
        std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
        // `size` goes in as the buffer's capacity and comes back as the number of bytes written.
        std::size_t size = out.size();
        // Quality 4 rather than the library's 11, which takes seconds on a large answer.
        if (!BrotliEncoderCompress(4, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                   reinterpret_cast<const uint8_t*>(data.data()), &size,
                                   reinterpret_cast<uint8_t*>(out.data())))
            return fail(Errc::internal, "brotli compression failed");
        out.resize(size);
        return out;
    }
    case Encoding::zstd: {
        std::string out(ZSTD_compressBound(data.size()), '\0');
        std::size_t size =
            ZSTD_compress(out.data(), out.size(), data.data(), data.size(), ZSTD_CLEVEL_DEFAULT);
        // zstd returns error codes in the same integer as the size, so this test must come before
        // the resize.
        if (ZSTD_isError(size)) return fail(Errc::internal, ZSTD_getErrorName(size));
        out.resize(size);
        return out;
    }
    }
    return fail(Errc::internal, "unknown encoding");
}

bool compressible(std::optional<std::string_view> content_type, std::size_t size) {
    if (size < COMPRESS_MIN_SIZE) return false;
    // An answer without a type is compressed once it is large enough; 4095 bytes is too small,
    // 4096 is enough.
    if (!content_type) return true;
    std::string_view type = common::trim_space_tab(*content_type);
    // SVG is text and shrinks well, unlike the other image formats.
    if (type.starts_with("image/") && type != "image/svg+xml") return false;
    if (type.starts_with("application/grpc") && type != "application/grpc-web") return false;
    return true;
}

Layer compression() {
    return [](Request& request, const Next& next) -> Response {
        // The inner layers run first because the choice depends on the finished body and headers.
        // An answer that already has a content-encoding is left alone, or it would be encoded
        // twice.
        Response res = next(request);
        // The client's codings are read only for an answer worth compressing.
        if (res.header("content-encoding") ||
            !compressible(res.header("content-type"), res.body.size()))
            return res;
        std::optional<Encoding> encoding;
        // Without an Accept-Encoding header no encoding is chosen and the body goes out as it is.
        if (auto accept = request.header("accept-encoding")) encoding = choose_encoding(*accept);
        if (!encoding) return res;
        auto packed = compress(*encoding, res.body);
        // Body and headers are changed only after success, so a failed encoder leaves the original
        // answer intact.
        if (!packed) return res;
        res.body = std::move(*packed);
        res.set_header("content-encoding", std::string(encoding_name(*encoding)));
        res.add_header("vary", "accept-encoding");
        return res;
    };
}

} // namespace server
