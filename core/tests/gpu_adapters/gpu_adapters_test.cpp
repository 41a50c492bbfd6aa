// Best adapter choice, adapter names and the JSON form.
#include "core/gpu_adapters/gpu_adapters.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using gpu_adapters::RawAdapter;

// The expected device is the adapter's position in the list, not a number stored in it: skipped
// entries still count, so "B" behind an unreadable "A" is device 1. The fourth value of a
// RawAdapter is the vendor id.
TEST(GpuAdapters, PicksMostDedicatedMemoryFirstOfEquals) {
    struct Case {
        const char* what;
        std::vector<RawAdapter> adapters;
        std::optional<std::uint32_t> device;
    };
    // Memory is given in bytes; 64-bit arithmetic is needed because 4 GiB no longer fits in 32
    // bits.
    constexpr std::uint64_t GiB = 1ull << 30;
    const Case cases[] = {
        {"empty", {}, std::nullopt},
        {"equal memory keeps the first",
         {{true, u"A", 4 * GiB, 1, 0}, {true, u"B", 4 * GiB, 2, 0}},
         0},
        {"more memory wins", {{true, u"A", 2 * GiB, 1, 0}, {true, u"B", 6 * GiB, 2, 0}}, 1},
        {"software never chosen",
         {{true, u"A", 1 * GiB, 1, 0},
          {true, u"WARP", 64 * GiB, 2, gpu_adapters::kSoftwareAdapterFlag}},
         0},
        {"only software",
         {{true, u"WARP", 64 * GiB, 2, gpu_adapters::kSoftwareAdapterFlag}},
         std::nullopt},
        {"unreadable description skipped",
         {{false, u"A", 16 * GiB, 1, 0}, {true, u"B", 1 * GiB, 2, 0}},
         1},
    };
    for (const auto& c : cases) {
        auto best = gpu_adapters::pick_best_adapter(c.adapters);
        EXPECT_EQ(best ? std::optional(best->device_id) : std::nullopt, c.device) << c.what;
    }
    // The name has nine units with a NUL after the fourth, so decoding must stop there. The size
    // is 3 GiB and 5 bytes, which gives 3072 MiB once the remainder is dropped.
    auto best = gpu_adapters::pick_best_adapter(
        {{true, std::u16string(u"Card\0junk", 9), (3 * GiB) + 5, 0x1002, 0}});
    ASSERT_TRUE(best);
    EXPECT_EQ(best->name, "Card");
    EXPECT_EQ(best->dedicated_vram_mb, 3072u);
    EXPECT_EQ(best->vendor_id, 0x1002u);
}

TEST(GpuAdapters, NameDecoding) {
    EXPECT_EQ(gpu_adapters::decode_adapter_name(u"Radeon\u00e9 GPU"), "Radeon\xc3\xa9 GPU");
    // 0xD800 is a high surrogate with no low one after it; it becomes U+FFFD, bytes ef bf bd, and
    // the "B" behind it survives.
    const char16_t lone[] = {u'A', char16_t(0xD800), u'B', 0};
    // The expected text is split in two literals because "\xbdB" would be read as one longer hex
    // escape.
    EXPECT_EQ(gpu_adapters::decode_adapter_name(lone), "A\xef\xbf\xbd"
                                                       "B");
}

TEST(GpuAdapters, JsonKeyOrder) {
    // The struct is filled as name, memory, vendor, device, but the JSON puts the vendor before
    // the memory; 0x10de is written as decimal 4318.
    const auto json = gpu_adapters::to_json({"Card", 8192, 0x10de, 1});
    EXPECT_EQ(json.dump(),
              R"({"name":"Card","vendorId":4318,"dedicatedVramMb":8192,"deviceId":1})");
}

TEST(GpuAdapters, LinuxHasNoAdapterList) {
    gpu_adapters::set_adapter_enumerator(nullptr);
    EXPECT_EQ(gpu_adapters::best_adapter(), std::nullopt);
    EXPECT_EQ(gpu_adapters::cached_best_adapter(), std::nullopt);
}

} // namespace
