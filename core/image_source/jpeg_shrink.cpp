// A JPEG decoded at full scale through libjpeg's scanline interface, each row shrunk by the
// horizontal triangle pass as soon as it is decoded: a whole decode's pixels resized, at the
// memory of the shrunk rows only.
#include "core/image_source/codecs.hpp"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace image_source::codecs {
namespace {

struct ShrinkErrors {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    bool damaged;
};

[[noreturn]] void shrink_error_exit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ShrinkErrors *>(cinfo->err)->jump, 1);
}

// Warnings fail the decode as they fail the whole-image decoder's, stray bytes between markers
// aside; trace messages are dropped.
void shrink_message(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code != JWRN_EXTRANEOUS_DATA)
        reinterpret_cast<ShrinkErrors *>(cinfo->err)->damaged = true;
}

using RowSink = void (*)(void *sink, const std::uint8_t *row);

// Plain C frame (no destructors between setjmp and longjmp): every row of the JPEG at full scale
// as RGBA in `row` (width x 4 bytes), handed to `each` in order, with the whole-image decoder's
// settings (accurate integer IDCT, smooth chroma upsampling). False on any failure.
bool decode_rows(const std::uint8_t *data, std::size_t size, std::uint32_t width,
                 std::uint32_t height, std::uint8_t *row, RowSink each, void *sink) {
    jpeg_decompress_struct cinfo;
    ShrinkErrors errors;
    cinfo.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = shrink_error_exit;
    errors.mgr.emit_message = shrink_message;
    errors.damaged = false;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK ||
        cinfo.image_width != width || cinfo.image_height != height) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height && !errors.damaged) {
        JSAMPROW out = row;
        if (jpeg_read_scanlines(&cinfo, &out, 1) != 1) break;
        each(sink, row);
    }
    const bool complete = cinfo.output_scanline == height && !errors.damaged;
    jpeg_destroy_decompress(&cinfo);
    return complete;
}

// Where each decoded row's horizontal pass goes.
struct Rows {
    const resample::fixed::Taps *taps;
    std::uint32_t out_width;
    std::uint8_t *next;
};

void shrink_row(void *sink, const std::uint8_t *row) {
    auto *rows = static_cast<Rows *>(sink);
    resample::fixed::horizontal_u8(row, *rows->taps, 4, rows->out_width, rows->next);
    rows->next += std::size_t(rows->out_width) * 4;
}

} // namespace

std::optional<Image> decode_jpeg_shrunk(Bytes bytes, std::uint32_t width, std::uint32_t height,
                                        std::uint32_t out_width, std::uint32_t out_height) {
    if (width == 0 || height == 0 || out_width == 0 || out_height == 0) return std::nullopt;
    const resample::fixed::Taps tx = triangle_taps(width, out_width);
    common::PixelBytes mid(std::size_t(out_width) * 4 * height);
    std::vector<std::uint8_t> row(std::size_t(width) * 4);
    Rows rows{&tx, out_width, mid.data()};
    if (!decode_rows(bytes.data(), bytes.size(), width, height, row.data(), shrink_row, &rows))
        return std::nullopt;
    Image out{out_width, out_height, 4,
              common::PixelBytes(std::size_t(out_width) * out_height * 4)};
    vertical_triangle(mid.data(), height, out_width, out_height, out.pixels.data());
    return out;
}

} // namespace image_source::codecs
