// Analysis session pool over the ONNX Runtime C API: build, round-robin draw, run, rebuild.
#include "core/subject_mask/analysis_session.hpp"

#include "core/inference/ort_runtime.hpp"
#include "core/inference/session.hpp"
#include "core/platform/processors.hpp"
#include "core/platform/regular_file.hpp"

#include <onnxruntime_c_api.h>

#include <algorithm>
#include <mutex>

namespace subject_mask {

namespace {

// Takes the runtime's message out of a status and releases it; empty for success.
std::string take_error(const OrtApi* api, OrtStatus* status) {
    // The runtime reports success as a null status, which needs no release.
    if (!status) return {};
    // The text belongs to the status, so it is copied before the status is released.
    std::string message = api->GetErrorMessage(status);
    api->ReleaseStatus(status);
    // Callers read an empty string as success, so a failure without text needs a substitute
    // message.
    return message.empty() ? "erreur ONNX Runtime" : message;
}

Error with_context(const std::string& context, const std::string& cause,
                   Errc code = Errc::internal) {
    return Error{code, context + ": " + cause};
}

// The process-wide runtime environment shared by the analysis sessions.
Result<OrtEnv*> shared_env(const OrtApi* api) {
    static std::mutex mutex;
    static OrtEnv* env = nullptr;
    // Held during creation too, so simultaneous first calls end up with one environment. A failure
    // is not remembered: env stays null and the next call tries again.
    std::lock_guard lock(mutex);
    if (env) return env;
    OrtEnv* created = nullptr;
    if (auto e = take_error(api, api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "wrenlo", &created));
        !e.empty())
        return fail(Errc::unavailable, e);
    env = created; // lives for the process: sessions may outlive any owner
    return env;
}

} // namespace

unsigned analysis_threads() {
    return inference::default_intra_threads(platform::usable_processors());
}

// Owns one runtime session and releases it on destruction. Copying is disabled because two handles
// on the same session would release it twice; sharing goes through shared_ptr.
class OrtSessionHandle {
public:
    OrtSessionHandle(const OrtApi* api, OrtSession* session, std::vector<std::string> outputs)
        : api_(api), session_(session), outputs_(std::move(outputs)) {}
    ~OrtSessionHandle() {
        if (session_) api_->ReleaseSession(session_);
    }
    OrtSessionHandle(const OrtSessionHandle&) = delete;
    OrtSessionHandle& operator=(const OrtSessionHandle&) = delete;

    const OrtApi* api_;
    OrtSession* session_;
    std::vector<std::string> outputs_; ///< the model's output names, in model order
};

// Serves both the first load and the rebuild of a poisoned slot, so both produce a session from
// the same spec and thread count. Problems with the environment, the file or the session creation
// are reported as unavailable; failures while reading the output names keep the default internal
// code.
Result<std::shared_ptr<OrtSessionHandle>> build_session(const PoolSpec& spec, unsigned threads) {
    // The shared builder picks the provider, records the accelerator text for the label and sets
    // the thread options; the session is committed here so that its output names can be read
    // (the mask model's output is taken by position, not by name).
    auto builder = inference::build_session_with_threads(spec.use_accelerator, threads, spec.label);
    if (!builder)
        return std::unexpected(
            with_context("constructeur de session", builder.error().message, builder.error().code));
    const OrtApi* api = builder->api();
    auto env = shared_env(api);
    if (!env)
        return std::unexpected(
            with_context("constructeur de session", env.error().message, Errc::unavailable));
    OrtSessionOptions* options = builder->options();

    const std::string load_context =
        "chargement du modèle " + spec.label + ": " + spec.model.string();
    // The runtime's own open would wait on a FIFO: the file is checked just before it opens it.
    if (!platform::opens_as_regular_file(spec.model))
        return std::unexpected(
            with_context(load_context, "not a regular file that can be read", Errc::unavailable));
    OrtSession* session = nullptr;
    if (auto e = take_error(api, api->CreateSession(*env, spec.model.c_str(), options, &session));
        !e.empty())
        return std::unexpected(with_context(load_context, e, Errc::unavailable));
    // Takes ownership at once, so each early return below releases the session. The names are
    // filled in afterwards.
    auto handle = std::make_shared<OrtSessionHandle>(api, session, std::vector<std::string>{});

    OrtAllocator* allocator = nullptr;
    if (auto e = take_error(api, api->GetAllocatorWithDefaultOptions(&allocator)); !e.empty())
        return std::unexpected(with_context(load_context, e));
    size_t count = 0;
    if (auto e = take_error(api, api->SessionGetOutputCount(session, &count)); !e.empty())
        return std::unexpected(with_context(load_context, e));
    // Names are gathered once here so that run can resolve outputs by position and check them by
    // name without asking the runtime again.
    for (size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        if (auto e = take_error(api, api->SessionGetOutputName(session, i, allocator, &name));
            !e.empty())
            return std::unexpected(with_context(load_context, e));
        // The runtime allocated this text; the handle keeps its own copy before the buffer goes
        // back to the same allocator.
        handle->outputs_.emplace_back(name);
        take_error(api, api->AllocatorFree(allocator, name));
    }
    return handle;
}

// One session with its own lock: calls on different slots run side by side, calls on the same slot
// take turns. The mutex guards both the session pointer and the flag. A mutex cannot be moved, so
// slots are held by pointer and the pool itself stays movable.
struct SessionPool::Slot {
    std::mutex mutex;
    std::shared_ptr<OrtSessionHandle> session;
    bool poisoned = false;
};

// Defaulted here, after Slot is defined, because destroying the owned slots needs the complete
// type.
SessionPool::SessionPool(SessionPool&&) noexcept = default;
SessionPool& SessionPool::operator=(SessionPool&&) noexcept = default;
SessionPool::~SessionPool() = default;

// All sessions are built up front and the first failure abandons the whole pool. A count of 0
// still builds one, since run takes the counter modulo the number of slots.
Result<SessionPool> SessionPool::load(PoolSpec spec, size_t count) {
    SessionPool pool;
    pool.threads_ = analysis_threads();
    pool.next_ = std::make_unique<std::atomic<uint64_t>>(0);
    for (size_t i = 0; i < std::max<size_t>(1, count); ++i) {
        auto session = build_session(spec, pool.threads_);
        if (!session) return std::unexpected(session.error()); // built sessions go with `pool`
        auto slot = std::make_unique<Slot>();
        slot->session = *std::move(session);
        pool.slots_.push_back(std::move(slot));
    }
    // Moved only after the loop, which still reads spec for every session; the pool keeps it for
    // later rebuilds.
    pool.spec_ = std::move(spec);
    return pool;
}

// Only sets the flag; the rebuild happens in the next run that draws this slot. Taking the slot's
// lock means waiting for a run in progress there. An index out of range is ignored.
void SessionPool::poison(size_t index) {
    if (index >= slots_.size()) return;
    std::lock_guard lock(slots_[index]->mutex);
    slots_[index]->poisoned = true;
}

size_t SessionPool::size() const {
    return slots_.size();
}

// Prepares the input tensor before taking any lock, draws a slot, rebuilds its session if
// poisoned, resolves the requested outputs, runs the model and copies the results out. The
// returned vectors follow the order of the requests and hold flat values without their shape.
Result<std::vector<std::vector<float>>> SessionPool::run(const std::string& input_name,
                                                         std::span<const float> input,
                                                         std::span<const int64_t> shape,
                                                         std::span<const OutputRequest> outputs) {
    auto runtime = inference::load_ort();
    if (!runtime) return std::unexpected(with_context(spec_.run_context, runtime.error().message));
    const OrtApi* api = runtime->api;

    OrtMemoryInfo* memory = nullptr;
    if (auto e = take_error(
            api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory));
        !e.empty())
        return std::unexpected(with_context(spec_.tensor_context, e));
    OrtValue* tensor = nullptr;
    // The tensor refers to the caller's buffer instead of copying it, so input must stay alive and
    // unchanged until the call returns. The const_cast is there because the C API takes a
    // non-const pointer for this.
    const std::string tensor_error = take_error(
        api, api->CreateTensorWithDataAsOrtValue(
                 memory, const_cast<float*>(input.data()), input.size() * sizeof(float),
                 shape.data(), shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &tensor));
    // Released before the error is examined, so both outcomes free it; the tensor does not need it
    // any more.
    api->ReleaseMemoryInfo(memory);
    if (!tensor_error.empty())
        return std::unexpected(with_context(spec_.tensor_context, tensor_error));
    // Releases the input tensor on every later exit, including the early error returns.
    struct ValueGuard {
        const OrtApi* api;
        OrtValue* p;
        ~ValueGuard() {
            if (p) api->ReleaseValue(p);
        }
    } input_guard{api, tensor};

    // The atomic counter hands out slots in turn without a common lock: with 3 slots the draws 0,
    // 1, 2, 3 land on 0, 1, 2, 0. A call waits for the slot it drew, even if another is idle.
    Slot& slot = *slots_[next_->fetch_add(1) % slots_.size()];
    std::lock_guard lock(slot.mutex);
    if (slot.poisoned) {
        // Rebuild rather than fail every later call that lands on this session.
        auto rebuilt = build_session(spec_, threads_);
        // A failed rebuild leaves the flag set, so the next call that draws this slot tries again.
        if (!rebuilt)
            return std::unexpected(Error{rebuilt.error().code,
                                         spec_.poisoned_message + ": " + rebuilt.error().message});
        slot.session = *std::move(rebuilt);
        slot.poisoned = false;
    }
    try {
        const OrtSessionHandle& session = *slot.session;
        std::vector<std::string> names;
        for (const auto& request : outputs) {
            // An empty name selects the output by its position in the model; otherwise the name
            // must match exactly. Checking before the run lets the error carry the context of the
            // request at fault.
            if (request.name.empty()) {
                if (request.index >= session.outputs_.size())
                    return std::unexpected(
                        with_context(request.context, "le modèle n'a pas de sortie " +
                                                          std::to_string(request.index)));
                names.push_back(session.outputs_[request.index]);
            } else {
                if (std::find(session.outputs_.begin(), session.outputs_.end(), request.name) ==
                    session.outputs_.end())
                    return std::unexpected(
                        with_context(request.context, "sortie absente du modèle"));
                names.push_back(request.name);
            }
        }
        // Pointers are collected only once names is complete, because growing that vector could
        // move the strings and leave earlier pointers dangling.
        std::vector<const char*> name_ptrs;
        for (const auto& n : names)
            name_ptrs.push_back(n.c_str());
        // Null entries ask the runtime to allocate the outputs itself. The guard below refers to
        // this vector, so it releases whatever the run has put there, also on an error return.
        std::vector<OrtValue*> values(names.size(), nullptr);
        struct ValuesGuard {
            const OrtApi* api;
            std::vector<OrtValue*>& values;
            ~ValuesGuard() {
                for (OrtValue* v : values)
                    if (v) api->ReleaseValue(v);
            }
        } outputs_guard{api, values};
        const char* input_names[] = {input_name.c_str()};
        const OrtValue* inputs[] = {tensor};
        // A failure reported through the status returns an error and leaves the slot's flag alone;
        // only an exception marks it as poisoned.
        if (auto e = take_error(api, api->Run(session.session_, nullptr, input_names, inputs, 1,
                                              name_ptrs.data(), name_ptrs.size(), values.data()));
            !e.empty())
            return std::unexpected(with_context(spec_.run_context, e));

        std::vector<std::vector<float>> result;
        for (size_t i = 0; i < values.size(); ++i) {
            const std::string& context = outputs[i].context;
            OrtTensorTypeAndShapeInfo* info = nullptr;
            if (auto e = take_error(api, api->GetTensorTypeAndShape(values[i], &info)); !e.empty())
                return std::unexpected(with_context(context, e));
            ONNXTensorElementDataType type{};
            size_t count = 0;
            std::string e = take_error(api, api->GetTensorElementType(info, &type));
            if (e.empty()) e = take_error(api, api->GetTensorShapeElementCount(info, &count));
            // Freed before the collected error is looked at, so neither a failed query nor a
            // successful one leaks it.
            api->ReleaseTensorTypeAndShapeInfo(info);
            if (!e.empty()) return std::unexpected(with_context(context, e));
            // The data is read through a float pointer below, so another element type would be
            // misread, possibly past the end of its buffer.
            if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
                return std::unexpected(with_context(context, "la sortie n'est pas en float32"));
            float* data = nullptr;
            if (auto e2 = take_error(
                    api, api->GetTensorMutableData(values[i], reinterpret_cast<void**>(&data)));
                !e2.empty())
                return std::unexpected(with_context(context, e2));
            // Copies the values, since the runtime's buffer disappears when the guard releases the
            // output on return.
            result.emplace_back(data, data + count);
        }
        return result;
    } catch (const std::exception& ex) {
        // The run was cut short while holding the session: do not trust it again as it is.
        slot.poisoned = true;
        return std::unexpected(with_context(spec_.run_context, ex.what()));
    }
}

} // namespace subject_mask
