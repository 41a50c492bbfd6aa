// libFuzzer target: CR3 box scanning, embedded JPEG discovery and the sparse reader's box helpers.
#include "core/image_source/jpeg_scan.hpp"
#include "core/raw_read/raw_read.hpp"

#include <cstddef>
#include <cstdint>

// Malformed input may be rejected in any way, but a range that is returned must lie within the
// input. The traps turn a broken bound into a crash the fuzzer can record, even when no bad read
// follows.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    using image_source::fourcc;
    for (std::uint32_t tag : {fourcc("CMT1"), fourcc("CMT2"), fourcc("CMT4")}) {
        if (auto r = image_source::cr3_cmt_box(bytes, tag)) {
            // An empty box is allowed here, so start may equal end.
            if (r->end > size || r->start > r->end) __builtin_trap();
        }
    }
    image_source::Boxes boxes(bytes);
    while (auto b = boxes.next()) {
        if (b->payload.end > size) __builtin_trap();
    }
    const auto ranges = image_source::embedded_jpeg_ranges(bytes);
    for (const auto &r : ranges) {
        // A JPEG range must hold at least one byte, unlike the box above, because its start is
        // read straight away as the beginning of an image.
        if (r.end > size || r.start >= r.end) __builtin_trap();
        (void)image_source::jpeg_frame_dims(bytes, r.start);
    }
    (void)image_source::analysis_range_among(bytes, ranges);
    for (const auto &r : raw_read::child_boxes(bytes, fourcc("trak"))) {
        if (r.end > size) __builtin_trap();
    }
    (void)raw_read::stsz_sizes(bytes);
    (void)raw_read::chunk_offsets(bytes, true);
    (void)raw_read::chunk_offsets(bytes, false);
    return 0;
}
