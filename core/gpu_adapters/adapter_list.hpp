// The platform's list of graphics adapters (the one file that would talk to the OS about GPUs).
#pragma once

#include "core/gpu_adapters/gpu_adapters.hpp"

namespace gpu_adapters {

/// The adapters the platform offers to the accelerated execution provider, or nothing when the
/// platform has no such list. On Linux there is none: the accelerator does not exist here.
std::optional<std::vector<RawAdapter>> platform_adapter_list();

} // namespace gpu_adapters
