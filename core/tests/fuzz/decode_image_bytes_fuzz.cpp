// libFuzzer target: whole-photo decoding and metadata under every dispatch path.
#include "core/image_source/decode.hpp"
#include "core/image_source/metadata.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks the name, so every branch of the dispatch is reached.
    static const char *const names[] = {"a.jpg", "a.tif", "a.nef", "a.psd",
                                        "a.png", "a.cr3", "a",     "a.psb"};
    const char *name = names[data[0] % 8];
    std::span<const std::uint8_t> bytes(data + 1, size - 1);
    auto img = image_source::decode_image_bytes(bytes, name);
    if (img && img->rgba.size() != std::size_t(img->width) * img->height * 4) __builtin_trap();
    if (img && (img->width > 1600 || img->height > 1600)) __builtin_trap();
    (void)image_source::metadata_from_bytes(bytes, name);
    return 0;
}
