// Embedded JPEG discovery, preview choice and ISO base-media box walks over hostile buffers.
#include "core/image_source/jpeg_scan.hpp"

#include "core/tests/tools/image_fixtures.hpp"

#include <gtest/gtest.h>

namespace {

using fixtures::Buf;
using image_source::ByteRange;

Buf concat(std::initializer_list<Buf> parts) {
    Buf out;
    for (const auto &p : parts)
        fixtures::append(out, p);
    return out;
}

TEST(JpegScan, RangesSkipNestedThumbnailsTruncationAndLosslessStreams) {
    // A JPEG carrying an EXIF thumbnail inside its APP1: listed once, as the outer stream.
    fixtures::Tiff t;
    t.ascii(fixtures::Tiff::kRoot, 0x010F, "Cam");
    const int ifd1 = t.add_ifd();
    t.set_next(fixtures::Tiff::kRoot, ifd1);
    const Buf thumb = fixtures::jpeg(16, 12);
    const int blob = t.add_blob(thumb);
    t.blob_pointers(ifd1, 513, {blob});
    t.longs(ifd1, 514, {std::uint32_t(thumb.size())});
    const Buf outer = fixtures::jpeg(64, 48, t.build());
    auto ranges = image_source::embedded_jpeg_ranges(outer);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0], (ByteRange{0, outer.size()}));

    // A stream broken in its headers, then a complete one, a big lossless stream, and a stream
    // cut before its end marker at the end of the buffer.
    const Buf a = fixtures::jpeg(32, 32);
    const Buf broken(a.begin(), a.begin() + 12);
    const Buf lossless = fixtures::lossless_jpeg(200'000);
    const Buf truncated(a.begin(), a.end() - 10);
    const Buf buf = concat({Buf(7, 0), broken, Buf(40, 0), a, lossless, truncated});
    ranges = image_source::embedded_jpeg_ranges(buf);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].start, 7 + broken.size() + 40);
    EXPECT_EQ(ranges[0].size(), a.size());
    EXPECT_FALSE(image_source::jpeg_frame_is_dct(buf, ranges[0].end));

    // Zeros inside the entropy-coded data (a sparse read) do not break the end search.
    Buf sparse = fixtures::jpeg(256, 256);
    std::fill(sparse.end() - 2000, sparse.end() - 100, 0);
    EXPECT_EQ(image_source::jpeg_segment_end(sparse, 0), sparse.size());

    EXPECT_TRUE(image_source::embedded_jpeg_ranges(Buf{0xFF}).empty());
    EXPECT_FALSE(image_source::jpeg_segment_end(Buf{0xFF, 0xD8, 0xFF}, 0));
    EXPECT_FALSE(image_source::jpeg_frame_dims(Buf{0xFF, 0xD8, 0xFF, 0xC0, 0, 0}, 0));
}

TEST(JpegScan, LargestAndAnalysisChoice) {
    const Buf p160 = fixtures::jpeg(160, 120), p1620 = fixtures::jpeg(1620, 1080),
              p6000 = fixtures::jpeg(6000, 4000);
    const Buf p1600x1200 = fixtures::jpeg(1600, 1200);
    Buf buf = concat({p160, p1620, p6000});
    auto ranges = image_source::embedded_jpeg_ranges(buf);
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(*image_source::largest_jpeg_range(ranges), ranges[2]);
    EXPECT_EQ(*image_source::analysis_range_among(buf, ranges), ranges[1]);
    EXPECT_EQ(*image_source::jpeg_dims_at(buf, ranges[1].start),
              (image_source::JpegDims{1620, 1080}));

    buf = concat({p160, p1600x1200, p6000});
    ranges = image_source::embedded_jpeg_ranges(buf);
    EXPECT_EQ(*image_source::analysis_embedded_jpeg(buf), ranges[2]);

    // Equal lengths: the earlier one is the largest.
    const std::vector<ByteRange> ties = {{0, 10}, {20, 30}, {40, 45}};
    EXPECT_EQ(*image_source::largest_jpeg_range(ties), (ByteRange{0, 10}));
    EXPECT_FALSE(image_source::largest_jpeg_range({}));
    EXPECT_FALSE(image_source::analysis_range_among(buf, {}));

    auto copy = image_source::largest_embedded_jpeg(concat({Buf(5, 1), p160}));
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy, p160);
}

TEST(JpegScan, BoxesAndCr3MetadataBoxes) {
    // Size 0 runs to the end; a size past the end stops the walk.
    Buf buf = concat({fixtures::box("free", Buf(4, 0))});
    fixtures::be32(buf, 0);
    fixtures::append(buf, std::string_view("last"));
    fixtures::append(buf, Buf(6, 7));
    image_source::Boxes boxes(buf);
    auto b1 = boxes.next();
    auto b2 = boxes.next();
    ASSERT_TRUE(b1 && b2);
    EXPECT_EQ(b1->type, image_source::fourcc("free"));
    EXPECT_EQ(b2->payload, (ByteRange{20, buf.size()}));
    EXPECT_FALSE(boxes.next());

    Buf overrun = fixtures::box("moov", Buf(8, 0));
    overrun[3] = 200;
    EXPECT_FALSE(image_source::iter_boxes(overrun).next());

    fixtures::Cr3Spec spec;
    spec.cmt1 = Buf{'I', 'I', 42, 0, 8, 0, 0, 0};
    spec.cmt2 = Buf{1, 2, 3};
    const Buf cr3 = fixtures::cr3(spec);
    auto cmt1 = image_source::cr3_cmt_box(cr3, image_source::fourcc("CMT1"));
    ASSERT_TRUE(cmt1);
    EXPECT_EQ(
        Buf(cr3.begin() + std::ptrdiff_t(cmt1->start), cr3.begin() + std::ptrdiff_t(cmt1->end)),
        *spec.cmt1);
    EXPECT_EQ(image_source::cr3_cmt_box(cr3, image_source::fourcc("CMT2"))->size(), 3u);
    EXPECT_FALSE(image_source::cr3_cmt_box(cr3, image_source::fourcc("CMT4")));
    EXPECT_FALSE(image_source::cr3_cmt_box(fixtures::jpeg(8, 8), image_source::fourcc("CMT1")));
    EXPECT_FALSE(image_source::cr3_cmt_box(fixtures::exif_tiff({}), image_source::fourcc("CMT1")));
}

} // namespace
