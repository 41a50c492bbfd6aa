// The platform's accelerated execution provider (the one file that knows which provider exists).
#pragma once

#include "core/inference/accelerator.hpp"

namespace inference {

/// The backend of this platform. On Linux the accelerated provider does not exist: appending it
/// asks ONNX Runtime for the provider by name, which this build's runtime refuses.
std::shared_ptr<AcceleratorBackend> platform_accelerator_backend();

} // namespace inference
