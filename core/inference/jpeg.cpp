// TurboJPEG decompression and compression, with libpng / libwebp as the general fallback decoder.
#include "core/inference/jpeg.hpp"

#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <cstring>
#include <memory>

namespace inference {

namespace {

struct TjFree {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjFree>;

std::optional<RgbaImage> turbo_decode(std::span<const std::uint8_t> bytes) {
    TjHandle handle(tjInitDecompress());
    if (!handle) return std::nullopt;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &width, &height, &subsampling,
                            &colorspace) != 0 ||
        width <= 0 || height <= 0)
        return std::nullopt;
    RgbaImage image{std::uint32_t(width), std::uint32_t(height), {}};
    image.pixels.resize(std::size_t(width) * height * 4);
    if (tjDecompress2(handle.get(), bytes.data(), bytes.size(), image.pixels.data(), width,
                      width * 4, height, TJPF_RGBA, 0) != 0)
        return std::nullopt;
    return image;
}

bool has_prefix(std::span<const std::uint8_t> bytes, std::string_view prefix, std::size_t at = 0) {
    return bytes.size() >= at + prefix.size() &&
           std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

} // namespace

Result<RgbaImage> decode_image_bytes(std::span<const std::uint8_t> bytes) {
    if (has_prefix(bytes, "\x89PNG\r\n\x1a\n")) {
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
            return fail(Errc::parse, png.message);
        png.format = PNG_FORMAT_RGBA;
        RgbaImage image{png.width, png.height, {}};
        image.pixels.resize(PNG_IMAGE_SIZE(png));
        if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
            std::string message = png.message;
            png_image_free(&png);
            return fail(Errc::parse, message);
        }
        return image;
    }
    if (has_prefix(bytes, "RIFF") && has_prefix(bytes, "WEBP", 8)) {
        int width = 0, height = 0;
        std::uint8_t* data = WebPDecodeRGBA(bytes.data(), bytes.size(), &width, &height);
        if (!data) return fail(Errc::parse, "invalid WebP data");
        RgbaImage image{std::uint32_t(width), std::uint32_t(height),
                        std::vector<std::uint8_t>(data, data + std::size_t(width) * height * 4)};
        WebPFree(data);
        return image;
    }
    return fail(Errc::unsupported, "The image format could not be determined");
}

Result<RgbaImage> decode_jpeg_bytes(std::span<const std::uint8_t> bytes) {
    if (auto image = turbo_decode(bytes)) return std::move(*image);
    auto image = decode_image_bytes(bytes);
    if (!image) return fail(image.error().code, "JPEG decode: " + image.error().message);
    return image;
}

std::optional<std::vector<std::uint8_t>> encode_jpeg_rgb(std::span<const std::uint8_t> rgb,
                                                         std::uint32_t width, std::uint32_t height,
                                                         int quality) {
    if (width == 0 || height == 0 || rgb.size() < std::size_t(width) * height * 3)
        return std::nullopt;
    TjHandle handle(tjInitCompress());
    if (!handle) return std::nullopt;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle.get(), rgb.data(), int(width), int(width) * 3, int(height), TJPF_RGB,
                    &out, &size, TJSAMP_420, quality, 0) != 0) {
        if (out) tjFree(out);
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(out, out + size);
    tjFree(out);
    return bytes;
}

} // namespace inference
