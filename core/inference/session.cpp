// Session builder over the ONNX Runtime C API, and float-tensor runs of committed sessions.
#include "core/inference/session.hpp"

#include "core/gpu_adapters/gpu_adapters.hpp"
#include "core/inference/ort_runtime.hpp"
#include "core/platform/processors.hpp"
#include "core/platform/regular_file.hpp"

#include <onnxruntime_c_api.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace inference {

namespace {

// Takes the status's text and releases it.
std::string status_text(const OrtApi* api, OrtStatus* status) {
    // The text belongs to the status, so it is copied before the release frees it.
    std::string message = api->GetErrorMessage(status);
    api->ReleaseStatus(status);
    return message;
}

// The process-wide runtime environment; sessions may outlive every caller, so it is never freed.
Result<OrtEnv*> ort_env(const OrtApi* api) {
    static std::mutex mutex;
    static OrtEnv* env = nullptr;
    std::lock_guard lock(mutex);
    if (env) return env;
    if (OrtStatus* status = api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "wrenlo", &env)) {
        // The pointer doubles as the "already created" flag; it must be null after a failure for
        // the next call to try again.
        env = nullptr;
        return fail(Errc::unavailable, status_text(api, status));
    }
    return env;
}

// Returns a raw pointer that the caller must release; build_session_with_threads hands it straight
// to a SessionBuilder for that.
Result<OrtSessionOptions*> new_options() {
    auto rt = load_ort();
    if (!rt) return std::unexpected(rt.error());
    OrtSessionOptions* options = nullptr;
    if (OrtStatus* status = rt->api->CreateSessionOptions(&options))
        return fail(Errc::unavailable, status_text(rt->api, status));
    return options;
}

// Matches the variable exactly, case included. An unset or unknown value gives nothing and leaves
// `selection` untouched, so the caller goes on to pick an adapter.
std::optional<DeviceChoice> env_preference(std::string& selection) {
    const char* value = std::getenv("WRENLO_GPU_PREFERENCE");
    if (!value) return std::nullopt;
    const std::string_view v(value);
    std::optional<PerformancePreference> p;
    if (v == "default")
        p = PerformancePreference::Default;
    else if (v == "high_performance")
        p = PerformancePreference::HighPerformance;
    else if (v == "minimum_power")
        p = PerformancePreference::MinimumPower;
    if (!p) return std::nullopt;
    selection = fmt::format("env preference={}", preference_name(*p));
    // No device id is given, only the preference.
    return DeviceChoice{std::nullopt, *p};
}

} // namespace

// Nulling the source's options leaves one owner, so its destructor releases nothing. The
// moved-from builder must not be committed.
SessionBuilder::SessionBuilder(SessionBuilder&& other) noexcept
    : api_(other.api_), options_(std::exchange(other.options_, nullptr)),
      label_(std::move(other.label_)), backend_(std::move(other.backend_)) {}

SessionBuilder& SessionBuilder::operator=(SessionBuilder&& other) noexcept {
    if (this != &other) {
        // The old options are released through the old api_, before both members are overwritten.
        if (options_) api_->ReleaseSessionOptions(options_);
        api_ = other.api_;
        options_ = std::exchange(other.options_, nullptr);
        label_ = std::move(other.label_);
        backend_ = std::move(other.backend_);
    }
    return *this;
}

SessionBuilder::~SessionBuilder() {
    if (options_) api_->ReleaseSessionOptions(options_);
}

// The options stay with the builder and are released by its destructor, on success and failure
// alike. The session takes copies of the label and of the shared backend pointer, so the backend
// lives on after the builder is gone.
Result<Session> SessionBuilder::commit_from_file(const std::filesystem::path& model) && {
    auto env = ort_env(api_);
    if (!env) return std::unexpected(env.error());
    // The runtime's own open would wait on a FIFO: the file is checked just before it opens it.
    if (!platform::opens_as_regular_file(model))
        return fail(Errc::unavailable, model.string() + ": not a regular file that can be read");
    OrtSession* session = nullptr;
    if (OrtStatus* status = api_->CreateSession(*env, model.c_str(), options_, &session))
        return fail(Errc::unavailable, status_text(api_, status));
    return Session(api_, session, label_, backend_);
}

Result<Session> SessionBuilder::commit_from_memory(std::span<const std::uint8_t> model) && {
    auto env = ort_env(api_);
    if (!env) return std::unexpected(env.error());
    OrtSession* session = nullptr;
    if (OrtStatus* status =
            api_->CreateSessionFromArray(*env, model.data(), model.size(), options_, &session))
        return fail(Errc::unavailable, status_text(api_, status));
    return Session(api_, session, label_, backend_);
}

Session::Session(Session&& other) noexcept
    : api_(other.api_), session_(std::exchange(other.session_, nullptr)),
      label_(std::move(other.label_)), backend_(std::move(other.backend_)) {}

Session& Session::operator=(Session&& other) noexcept {
    if (this != &other) {
        // As in the builder: the session held so far is released first, or it would leak when the
        // pointer is replaced.
        if (session_) api_->ReleaseSession(session_);
        api_ = other.api_;
        session_ = std::exchange(other.session_, nullptr);
        label_ = std::move(other.label_);
        backend_ = std::move(other.backend_);
    }
    return *this;
}

Session::~Session() {
    if (session_) api_->ReleaseSession(session_);
}

// Wraps the input, runs the session, copies each output into a vector, then lets the backend's
// hook see the results. The runtime's handles are plain pointers, so each return path has to
// release those still held.
Result<std::vector<NamedOutput>> Session::run(const FloatInput& input,
                                              const std::vector<OutputRequest>& outputs) {
    const OrtApi* api = api_;
    OrtMemoryInfo* memory = nullptr;
    OrtValue* tensor = nullptr;
    if (OrtStatus* status = api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory))
        return fail(Errc::internal, "create input tensor: " + status_text(api, status));
    // The tensor borrows the caller's buffer without copying it, so `input.values` must stay alive
    // until Run returns. The const_cast is there because the C API takes a mutable pointer. The
    // runtime refuses a shape that needs more bytes than given: {1, 3, 2, 2} needs 12 floats, 48
    // bytes.
    OrtStatus* status = api->CreateTensorWithDataAsOrtValue(
        memory, const_cast<float*>(input.values.data()), input.values.size() * sizeof(float),
        input.shape.data(), input.shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &tensor);
    // Released before the status is looked at, so that success and failure both free it.
    api->ReleaseMemoryInfo(memory);
    if (status) return fail(Errc::internal, "create input tensor: " + status_text(api, status));

    const char* input_names[] = {input.name.c_str()};
    std::vector<const char*> output_names;
    for (const auto& o : outputs)
        output_names.push_back(o.name.c_str());
    // Null entries ask the runtime to allocate the outputs itself; this function then owns them
    // and must release them.
    std::vector<OrtValue*> values(outputs.size(), nullptr);
    const OrtValue* inputs[] = {tensor};
    status = api->Run(session_, nullptr, input_names, inputs, 1, output_names.data(),
                      output_names.size(), values.data());
    api->ReleaseValue(tensor);
    // Skips nulls, since a failed run can leave entries unfilled.
    auto release_values = [&] {
        for (OrtValue* v : values)
            if (v) api->ReleaseValue(v);
    };
    if (status) {
        release_values();
        return fail(Errc::internal, "session.run: " + status_text(api, status));
    }

    std::vector<NamedOutput> result;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        // A lambda, so that its several failure returns meet at one place below, which releases
        // the outputs and adds the context.
        auto extract = [&]() -> Result<std::vector<float>> {
            OrtTensorTypeAndShapeInfo* info = nullptr;
            if (OrtStatus* s = api->GetTensorTypeAndShape(values[i], &info))
                return fail(Errc::internal, status_text(api, s));
            size_t count = 0;
            ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
            OrtStatus* s = api->GetTensorShapeElementCount(info, &count);
            // Asked only if the first query succeeded, so at most one status is pending, and
            // `info` can be released before it is checked.
            if (!s) s = api->GetTensorElementType(info, &type);
            api->ReleaseTensorTypeAndShapeInfo(info);
            if (s) return fail(Errc::internal, status_text(api, s));
            // Reading another element type, such as int64, through a float pointer would give
            // meaningless numbers.
            if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
                return fail(Errc::internal, "the output is not a float tensor");
            float* data = nullptr;
            // An output of shape {0, 4} has no elements: `data` stays null and the result is an
            // empty vector, not an error.
            if (count > 0) {
                if (OrtStatus* d =
                        api->GetTensorMutableData(values[i], reinterpret_cast<void**>(&data)))
                    return fail(Errc::internal, status_text(api, d));
            }
            // Copied because the runtime's buffer goes away with release_values.
            return std::vector<float>(data, data + count);
        };
        auto floats = extract();
        if (!floats) {
            // One bad output fails the whole run; the outputs already extracted are dropped too.
            release_values();
            return fail(floats.error().code, outputs[i].context + ": " + floats.error().message);
        }
        result.push_back(NamedOutput{outputs[i].name, std::move(*floats)});
    }
    release_values();
    if (backend_) {
        // Runs after the floats were copied and the runtime's values released. If the hook fails,
        // the caller gets the error and no results.
        if (auto hooked = backend_->after_run(label_, result); !hooked)
            return fail(hooked.error().code, "session.run: " + hooked.error().message);
    }
    return result;
}

// Sets the provider first and the thread options last, because the CPU fallback swaps in new
// options and would lose anything set earlier.
Result<SessionBuilder> build_session_with_threads(bool use_accelerator, unsigned intra_threads,
                                                  std::string_view label) {
    fmt::print(stderr, "[diag] build_session({}): Session::builder() …\n", label);
    auto options = new_options();
    if (!options) return fail(options.error().code, "session builder: " + options.error().message);
    // Dereferenced without a check: new_options succeeded, so the runtime is already loaded and
    // load_ort returns the kept copy.
    const OrtApi* api = load_ort()->api;
    // From here the builder owns the options, and the error returns below free them through its
    // destructor.
    SessionBuilder builder(api, *options, std::string(label));
    fmt::print(stderr, "[diag] build_session({}): builder created, use_coreml={}\n", label,
               use_accelerator ? "true" : "false");

    if (!use_accelerator) {
        record_accelerator(label, "CPU");
    } else {
        std::string selection;
        std::optional<gpu_adapters::GpuAdapterInfo> adapter;
        auto choice = env_preference(selection);
        // The environment preference wins over the adapter lookup. `adapter` then stays empty, and
        // the record says plain "DirectML" with no device name.
        if (!choice) {
            adapter = gpu_adapters::cached_best_adapter();
            if (adapter) {
                choice = DeviceChoice{adapter->device_id, PerformancePreference::HighPerformance};
                selection = fmt::format("device_id={} ({})", adapter->device_id, adapter->name);
            } else {
                choice = DeviceChoice{std::nullopt, PerformancePreference::HighPerformance};
                selection = "DXGI enumeration failed, falling back to preference=HighPerformance";
            }
        }
        auto backend = accelerator_backend();
        auto appended = backend->append(api, builder.options_, *choice);
        if (appended) {
            fmt::print(stderr, "[wrenlo] DirectML execution provider registered ({}, GPU, {})\n",
                       label, selection);
            record_accelerator(label, adapter ? "DirectML · " + adapter->name : "DirectML");
            // Set only once the provider was appended: accelerated() tests this pointer, and the
            // committed session calls its hook after each run.
            builder.backend_ = std::move(backend);
        } else {
            fmt::print(stderr, "[wrenlo] DirectML unavailable ({}), falling back to CPU: {}\n",
                       label, appended.error().message);
            record_accelerator(label, "CPU (DirectML indisponible)");
            // The fallback starts from new options, so nothing a failed append may have left in
            // the old ones reaches the CPU session.
            auto fresh = new_options();
            if (!fresh)
                return fail(fresh.error().code,
                            "session builder (CPU fallback): " + fresh.error().message);
            // The move assignment releases the old options and leaves backend_ null, so
            // accelerated() is false.
            builder = SessionBuilder(api, *fresh, std::string(label));
        }
    }

    // Fetched only now, as the fallback may have replaced and freed the earlier options.
    OrtSessionOptions* o = builder.options_;
    if (OrtStatus* s = api->SetIntraOpNumThreads(o, int(intra_threads)))
        return fail(Errc::internal, "intra_threads: " + status_text(api, s));
    if (OrtStatus* s = api->SetInterOpNumThreads(o, 1))
        return fail(Errc::internal, "inter_threads: " + status_text(api, s));
    // Without spinning, idle worker threads sleep and do not burn processor time between runs, at
    // the price of a slower wake-up.
    if (OrtStatus* s = api->AddSessionConfigEntry(o, "session.intra_op.allow_spinning", "0"))
        return fail(Errc::internal, "intra_spinning: " + status_text(api, s));
    if (OrtStatus* s = api->AddSessionConfigEntry(o, "session.inter_op.allow_spinning", "0"))
        return fail(Errc::internal, "inter_spinning: " + status_text(api, s));
    return builder;
}

Result<SessionBuilder> build_session(bool use_accelerator, std::string_view label) {
    return build_session_with_threads(use_accelerator,
                                      default_intra_threads(platform::usable_processors()), label);
}

unsigned default_intra_threads(std::optional<unsigned> processors) {
    if (!processors) return 2;
    // 8 processors give 4 threads and 5 give 2; a single one gives 0 by division, raised to 2.
    return std::max(2u, *processors / 2);
}

bool is_coreml_path(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    // Also the case for a path ending in a slash, whose last component is empty.
    if (ext.empty()) return false;
    // Drops the leading dot, which extension() includes: ".MLPackage" becomes "MLPackage", then
    // "mlpackage" below.
    ext.erase(0, 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext == "mlmodelc" || ext == "mlpackage";
}

} // namespace inference
