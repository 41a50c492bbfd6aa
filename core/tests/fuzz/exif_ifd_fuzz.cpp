// libFuzzer target: the EXIF/TIFF IFD reader and the metadata field rules over it.
#include "core/image_source/decode.hpp"
#include "core/image_source/exif.hpp"
#include "core/image_source/metadata.hpp"

#include <cstddef>
#include <cstdint>

// There are no checks on the results; a crash, a hang or a sanitizer report is what counts as a
// failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    if (auto d = image_source::parse_tiff_exif(bytes)) {
        // Every tag is looked up in all three directories, including ones where it does not
        // belong, so the display code also meets fields whose type and count do not suit the tag.
        for (std::uint16_t tag : {0x010F, 0x0112, 0x829A, 0x829D, 0x8827, 0x920A}) {
            for (auto dir : {image_source::ExifDir::Tiff, image_source::ExifDir::Exif,
                             image_source::ExifDir::Gps}) {
                if (const auto *f = d->find(tag, dir)) (void)image_source::exif_display(*f, tag);
            }
        }
    }
    (void)image_source::read_exif(bytes);
    (void)image_source::exif_orientation(bytes);
    (void)image_source::metadata_from_bytes(bytes, "x.nef");
    (void)image_source::metadata_from_bytes(bytes, "x.jpg");
    return 0;
}
