// Linux has no adapter list for the accelerated provider: enumeration always fails.
#include "core/gpu_adapters/adapter_list.hpp"

namespace gpu_adapters {

std::optional<std::vector<RawAdapter>> platform_adapter_list() {
    return std::nullopt;
}

} // namespace gpu_adapters
