// The graphics adapter for the accelerated execution provider: the one with the most dedicated
// video memory, enumerated once per process through the platform's adapter list.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gpu_adapters {

/// The chosen adapter.
struct GpuAdapterInfo {
    std::string name;                    ///< the adapter's description
    std::uint64_t dedicated_vram_mb = 0; ///< dedicated video memory in MiB, rounded down
    std::uint32_t vendor_id = 0;         ///< PCI vendor identifier
    std::uint32_t device_id = 0;         ///< position in enumeration order (the device index)
    bool operator==(const GpuAdapterInfo&) const = default;
};

/// {"name", "vendorId", "dedicatedVramMb", "deviceId"} in that order. Never fails.
nlohmann::ordered_json to_json(const GpuAdapterInfo& info);

/// One entry of the platform's adapter list, as the platform describes it.
struct RawAdapter {
    bool description_ok = true;               ///< false when the description could not be read
    std::u16string description;               ///< UTF-16 name, possibly followed by NULs
    std::uint64_t dedicated_video_memory = 0; ///< bytes
    std::uint32_t vendor_id = 0;
    std::uint32_t flags = 0; ///< bit 2 (value 2) marks a software adapter
};

inline constexpr std::uint32_t kSoftwareAdapterFlag = 2;

/// The platform's adapter list in enumeration order, or nothing when it cannot be opened.
using AdapterEnumerator = std::function<std::optional<std::vector<RawAdapter>>()>;

/// Replaces the platform enumerator (tests script adapters through it) and forgets the cached
/// adapter so that the next `cached_best_adapter` enumerates again.
void set_adapter_enumerator(AdapterEnumerator enumerator);

/// UTF-16 up to the first NUL, as UTF-8, invalid sequences replaced by U+FFFD. Never fails.
std::string decode_adapter_name(std::u16string_view utf16);

/// The hardware adapter with the most dedicated memory (the first of equals), or nothing when
/// every adapter is skipped (unreadable description, software adapter).
std::optional<GpuAdapterInfo> pick_best_adapter(const std::vector<RawAdapter>& adapters);

/// Enumerates now; nothing when the list cannot be opened or has no usable adapter.
std::optional<GpuAdapterInfo> best_adapter();

/// The adapter computed once per process on first use (concurrent first callers wait).
std::optional<GpuAdapterInfo> cached_best_adapter();

} // namespace gpu_adapters
