// ONNX Runtime loaded at run time with dlopen; the one place that opens the library.
#pragma once

#include "core/common/result.hpp"

#include <filesystem>
#include <optional>
#include <string>

struct OrtApi;

namespace inference {

struct OrtRuntime {
    const OrtApi* api = nullptr;          ///< the C API table of the pinned version
    std::filesystem::path library;        ///< the file that was loaded
    std::string version;                  ///< the runtime's own version string
};

/// Where the runtime library is looked for, first hit wins: `explicit_path`, the environment
/// variable WRENLO_ORT_LIBRARY, "libonnxruntime.so" beside the running executable.
std::filesystem::path ort_library_path(const std::optional<std::filesystem::path>& explicit_path = {});

/// Loads the runtime once per process (later calls return the same runtime, whatever path they
/// pass). Fails with Errc::unavailable when the file cannot be loaded or lacks the API version
/// the build was made against.
Result<OrtRuntime> load_ort(const std::optional<std::filesystem::path>& explicit_path = {});

} // namespace inference
