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
    int passes = 1; ///< more than one for an interlaced image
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
    header.passes = png_set_interlace_handling(reader.png);
    png_read_update_info(reader.png, reader.info);
    header.width = png_get_image_width(reader.png, reader.info);
    header.height = png_get_image_height(reader.png, reader.info);
    header.row_bytes = png_get_rowbytes(reader.png, reader.info);
    header.color_type = png_get_color_type(reader.png, reader.info);
    return true;
}

/// Turns one row of 8-bit RGB or RGBA pixels into heights.
void row_heights(const std::uint8_t* p, std::size_t channels, float* out) {
    for (std::uint32_t c = 0; c < TILE_SIZE; ++c, p += channels)
        out[c] = terrarium_height(p[0], p[1], p[2]);
}

/// Decodes a tile that is not interlaced row by row through one row buffer, straight into
/// heights; false on a decoder error.
bool read_heights(PngReader& reader, std::uint8_t* row, std::size_t channels, float* out) {
    if (setjmp(png_jmpbuf(reader.png))) return false;
    for (std::uint32_t r = 0; r < TILE_SIZE; ++r) {
        png_read_row(reader.png, row, nullptr);
        row_heights(row, channels, out + std::size_t{r} * TILE_SIZE);
    }
    return true;
}

/// Decodes an interlaced image into the rows given (its passes revisit every row); false on a
/// decoder error.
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
    if (header.row_bytes * header.height > MEMORY_LIMIT) {
        return terrain_fail("png: limite de mémoire du décodeur dépassée");
    }
    // Shape and colour are known from the header: refuse before decoding any pixel.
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
    if (header.passes == 1) {
        std::vector<std::uint8_t> row(header.row_bytes);
        if (!read_heights(reader, row.data(), channels, heights.data()))
            return decoder_error(reader);
        return heights;
    }
    std::vector<std::uint8_t> pixels(header.row_bytes * TILE_SIZE);
    std::vector<png_bytep> rows(TILE_SIZE);
    for (std::uint32_t r = 0; r < TILE_SIZE; ++r)
        rows[r] = pixels.data() + r * header.row_bytes;
    if (!read_rows(reader, rows.data())) return decoder_error(reader);
    for (std::uint32_t r = 0; r < TILE_SIZE; ++r)
        row_heights(rows[r], channels, heights.data() + std::size_t{r} * TILE_SIZE);
    return heights;
}

} // namespace terrain::source
