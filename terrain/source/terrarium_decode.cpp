// Terrarium PNG decoding over libpng. libpng reports errors by longjmp, so every libpng call sits
// in a small function whose frame holds no object with a destructor; buffers live in the caller.
#include "terrain/source/terrarium_decode.hpp"

#include "terrain/source/source_tile.hpp"

#include <fmt/core.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <limits>

namespace terrain::source {
namespace {

/// Largest decoded image accepted, as the decoder's memory limit.
constexpr std::uint64_t MEMORY_LIMIT = 64ull << 20;

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    char message[200] = "";

    ~PngReader() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t row_bytes = 0;
    int color_type = 0;
};

void on_error(png_structp png, png_const_charp message) {
    auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
    std::snprintf(reader->message, sizeof reader->message, "%s", message ? message : "");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    if (length > reader->size - reader->pos) png_error(png, "unexpected end of PNG data");
    std::memcpy(out, reader->data + reader->pos, length);
    reader->pos += length;
}

/// Reads the header and sets up the transformations to 8-bit colour; false on a decoder error.
bool read_header(PngReader& reader, Header& header) {
    if (setjmp(png_jmpbuf(reader.png))) return false;
    png_set_read_fn(reader.png, &reader, read_bytes);
    png_read_info(reader.png, reader.info);
    png_set_expand(reader.png); // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_strip_16(reader.png);
    png_set_interlace_handling(reader.png);
    png_read_update_info(reader.png, reader.info);
    header.width = png_get_image_width(reader.png, reader.info);
    header.height = png_get_image_height(reader.png, reader.info);
    header.row_bytes = png_get_rowbytes(reader.png, reader.info);
    header.color_type = png_get_color_type(reader.png, reader.info);
    return true;
}

/// Decodes the image into the rows given; false on a decoder error.
bool read_rows(PngReader& reader, png_bytepp rows) {
    if (setjmp(png_jmpbuf(reader.png))) return false;
    png_read_image(reader.png, rows);
    return true;
}

const char* color_type_name(int type) {
    switch (type) {
    case PNG_COLOR_TYPE_GRAY:
        return "Grayscale";
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return "GrayscaleAlpha";
    case PNG_COLOR_TYPE_PALETTE:
        return "Indexed";
    case PNG_COLOR_TYPE_RGB:
        return "Rgb";
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return "Rgba";
    default:
        return "Unknown";
    }
}

std::unexpected<TerrainError> decoder_error(const PngReader& reader) {
    return terrain_fail(
        fmt::format("png: {}", reader.message[0] ? reader.message : "erreur de décodage"));
}

} // namespace

TerrainResult<std::vector<float>> decode_terrarium(std::span<const std::uint8_t> bytes) {
    PngReader reader;
    reader.data = bytes.data();
    reader.size = bytes.size();
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, on_warning);
    if (!reader.png) return terrain_fail("png: mémoire insuffisante");
    reader.info = png_create_info_struct(reader.png);
    if (!reader.info) return terrain_fail("png: mémoire insuffisante");

    Header header;
    if (!read_header(reader, header)) return decoder_error(reader);
    if (header.height != 0 &&
        header.row_bytes >
            std::uint64_t(std::numeric_limits<std::int64_t>::max()) / header.height) {
        return terrain_fail("png trop grand");
    }
    std::uint64_t total = header.row_bytes * header.height;
    if (total > MEMORY_LIMIT) return terrain_fail("png: limite de mémoire du décodeur dépassée");

    std::vector<std::uint8_t> pixels(total);
    std::vector<png_bytep> rows(header.height);
    for (std::uint32_t r = 0; r < header.height; ++r)
        rows[r] = pixels.data() + r * header.row_bytes;
    if (!read_rows(reader, rows.data())) return decoder_error(reader);

    if (header.width != TILE_SIZE || header.height != TILE_SIZE) {
        return terrain_fail(
            fmt::format("taille de tuile inattendue {}\u00d7{}", header.width, header.height));
    }
    std::size_t channels;
    if (header.color_type == PNG_COLOR_TYPE_RGB) {
        channels = 3;
    } else if (header.color_type == PNG_COLOR_TYPE_RGB_ALPHA) {
        channels = 4;
    } else {
        return terrain_fail(
            fmt::format("type de couleur inattendu {}", color_type_name(header.color_type)));
    }

    std::vector<float> heights(TILE_HEIGHTS);
    float* out = heights.data();
    for (std::uint32_t r = 0; r < TILE_SIZE; ++r) {
        const std::uint8_t* p = rows[r];
        for (std::uint32_t c = 0; c < TILE_SIZE; ++c, p += channels)
            *out++ = terrarium_height(p[0], p[1], p[2]);
    }
    return heights;
}

} // namespace terrain::source
