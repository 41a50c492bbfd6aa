// dlopen of libonnxruntime and the API-version check.
#include "core/inference/ort_runtime.hpp"

#include <onnxruntime_c_api.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace inference {

namespace {

// Finds the ONNX Runtime library, opens it with dlopen and fetches the C function table through
// OrtGetApiBase. load_ort does this under a mutex and keeps the first success in a static, so
// later calls skip the path lookup; a failure is not kept, and the next call tries again.
std::filesystem::path executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

Result<OrtRuntime> load_once(const std::filesystem::path& path) {
    // RTLD_NOW resolves the symbols here, so a missing dependency becomes this error and not a
    // crash at a later call.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = dlerror();
        return fail(Errc::unavailable, "cannot load ONNX Runtime from " + path.string() + ": " +
                                           (why ? why : "unknown error"));
    }
    using GetApiBase = const OrtApiBase* (*)();
    auto get_base = reinterpret_cast<GetApiBase>(dlsym(lib, "OrtGetApiBase"));
    if (!get_base) return fail(Errc::unavailable, path.string() + " has no OrtGetApiBase");
    const OrtApiBase* base = get_base();
    const OrtApi* api = base ? base->GetApi(ORT_API_VERSION) : nullptr;
    // Read before the null check on api, so that the message below can name the version that was
    // refused.
    const std::string version = base && base->GetVersionString ? base->GetVersionString() : "";
    if (!api)
        return fail(Errc::unavailable, "ONNX Runtime " + version + " does not offer API version " +
                                           std::to_string(ORT_API_VERSION));
    // The library stays loaded for the life of the process: sessions outlive any caller.
    return OrtRuntime{api, path, version};
}

} // namespace

std::filesystem::path ort_library_path(const std::optional<std::filesystem::path>& explicit_path) {
    if (explicit_path && !explicit_path->empty()) return *explicit_path;
    if (const char* env = std::getenv("WRENLO_ORT_LIBRARY"); env && *env) return env;
    // When the executable's directory is unknown this is the bare file name, which dlopen looks up
    // on the system's library search path.
    return executable_dir() / "libonnxruntime.so";
}

Result<OrtRuntime> load_ort(const std::optional<std::filesystem::path>& explicit_path) {
    static std::mutex mutex;
    static std::optional<OrtRuntime> loaded;
    std::lock_guard lock(mutex);
    if (loaded) return *loaded;
    auto runtime = load_once(ort_library_path(explicit_path));
    if (runtime) loaded = *runtime;
    return runtime;
}

} // namespace inference
