// Best-adapter choice and its once-per-process cache.
#include "core/gpu_adapters/gpu_adapters.hpp"

#include "core/gpu_adapters/adapter_list.hpp"

#include <mutex>

namespace gpu_adapters {

namespace {

// Picks one adapter out of an enumerated list and remembers the answer. An enumerator comes from
// the override if one is set, otherwise from the platform; its raw list is filtered and ranked,
// and the winner's UTF-16 name is converted to UTF-8. The override and the cache are shared state
// guarded by this mutex, which is not held while an enumerator runs.
std::mutex state_mutex;
AdapterEnumerator enumerator_override;
// The outer optional says whether an enumeration has finished, the inner one whether it found an
// adapter, so a failed search is remembered too.
std::optional<std::optional<GpuAdapterInfo>> cache;

// Example: U+00E9 needs two bytes, 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

} // namespace

nlohmann::ordered_json to_json(const GpuAdapterInfo& info) {
    return {{"name", info.name},
            {"vendorId", info.vendor_id},
            {"dedicatedVramMb", info.dedicated_vram_mb},
            {"deviceId", info.device_id}};
}

void set_adapter_enumerator(AdapterEnumerator enumerator) {
    std::lock_guard lock(state_mutex);
    enumerator_override = std::move(enumerator);
    cache.reset();
}

std::string decode_adapter_name(std::u16string_view utf16) {
    if (auto nul = utf16.find(u'\0'); nul != std::u16string_view::npos)
        utf16 = utf16.substr(0, nul);
    std::string out;
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char16_t u = utf16[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // U+1F600.
            append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

std::optional<GpuAdapterInfo> pick_best_adapter(const std::vector<RawAdapter>& adapters) {
    std::optional<GpuAdapterInfo> best;
    for (std::size_t index = 0; index < adapters.size(); ++index) {
        const RawAdapter& a = adapters[index];
        if (!a.description_ok || (a.flags & kSoftwareAdapterFlag)) continue;
        const std::uint64_t mb = a.dedicated_video_memory >> 20;
        // Sizes are compared in whole MiB and strictly, so a tie keeps the earlier adapter. The
        // index also counts skipped entries: with a software adapter at 0, the next one has
        // device_id 1.
        if (!best || mb > best->dedicated_vram_mb)
            best = GpuAdapterInfo{decode_adapter_name(a.description), mb, a.vendor_id,
                                  std::uint32_t(index)};
    }
    return best;
}

std::optional<GpuAdapterInfo> best_adapter() {
    AdapterEnumerator enumerator;
    {
        std::lock_guard lock(state_mutex);
        enumerator = enumerator_override;
    }
    auto adapters = enumerator ? enumerator() : platform_adapter_list();
    if (!adapters) return std::nullopt;
    return pick_best_adapter(*adapters);
}

std::optional<GpuAdapterInfo> cached_best_adapter() {
    // Held across the enumeration so that concurrent first callers wait for the one result.
    static std::mutex fill_mutex;
    std::lock_guard fill(fill_mutex);
    {
        std::lock_guard lock(state_mutex);
        if (cache) return *cache;
    }
    // best_adapter locks state_mutex itself, so that lock must be released before this call.
    auto best = best_adapter();
    std::lock_guard lock(state_mutex);
    cache = best;
    return best;
}

} // namespace gpu_adapters
