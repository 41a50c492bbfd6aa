// libFuzzer target: Photoshop header, resource walks, rewrites and composite decoding.
#include "core/psd/psd.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    auto c = psd::decode_psd(bytes);
    if (c && c->rgba.size() != std::size_t(c->width) * c->height * 4) __builtin_trap();
    for (auto span : {psd::xmp_packet(bytes), psd::exif_bytes(bytes), psd::icc_profile(bytes)}) {
        if (span && span->offset + span->size > size) __builtin_trap();
    }
    static const std::uint8_t packet[] = {'<', 'x', '/', '>'};
    if (auto r = psd::replace_xmp(bytes, packet)) {
        // With sound sections, the new packet must be found again.
        if (psd::image_resources(bytes) && !psd::xmp_packet(*r)) __builtin_trap();
    }
    (void)psd::replace_xmp(bytes, {});
    (void)psd::replace_image_resources(bytes, packet);
    return 0;
}
