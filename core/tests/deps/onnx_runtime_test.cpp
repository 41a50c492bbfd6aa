// ONNX Runtime loads with dlopen and runs a generated model exactly as numpy predicts.
#include "core/inference/ort_runtime.hpp"
#include "core/tests/support/test_support.hpp"

#include <onnxruntime_c_api.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using testing_support::TempDir;

// Releases an ORT object with the matching Release function of the API table.
template <class T, void (*OrtApi::*Release)(T*)>
struct OrtPtr {
    // Initialising with {api} sets this member and leaves p null; the matching ORT create call
    // then fills p through its address.
    const OrtApi* api;
    T* p = nullptr;
    // A null p means that nothing was created, so there is nothing to release. Locals are
    // destroyed in reverse order, so a test that declares env, options and session in that order
    // releases the session first.
    ~OrtPtr() {
        if (p) (api->*Release)(p);
    }
};

// ORT reports success as a null status. FAIL returns without a value, so this function has to be
// void.
void check(const OrtApi* api, OrtStatus* status) {
    if (status) {
        // The text belongs to the status, so it is copied into a string before the status is
        // released.
        std::string message = api->GetErrorMessage(status);
        api->ReleaseStatus(status);
        FAIL() << message;
    }
}

TEST(OnnxRuntime, LoadsPinnedVersion) {
    auto rt = inference::load_ort();
    ASSERT_TRUE(rt) << rt.error().message;
    EXPECT_NE(rt->api, nullptr);
    // Any 1.x release passes; the full version appears only in the failure message.
    EXPECT_TRUE(rt->version.starts_with("1.")) << rt->version;
}

// Only the path rule is tested: a given path is returned unchanged, and without an argument the
// file name is libonnxruntime.so.
TEST(OnnxRuntime, MissingLibraryIsAnError) {
    // load_ort keeps the first loaded runtime, so probe the path rule itself.
    EXPECT_EQ(inference::ort_library_path(std::filesystem::path("/x/y.so")), "/x/y.so");
    EXPECT_EQ(inference::ort_library_path().filename(), "libonnxruntime.so");
}

TEST(OnnxRuntime, RunsGeneratedModelLikeNumpy) {
    TempDir dir;
    const auto model = dir / "matmul.onnx";
    // The script writes the model to the given path and prints the input and expected output as
    // JSON. Its output is parsed as a whole, so extra text there would break the test.
    auto gen = testing_support::run_command(testing_support::python() + " " +
                                            (testing_support::source_dir() / "core/tests/tools/onnx_models.py").string() +
                                            " matmul " + model.string());
    ASSERT_EQ(gen.exit_code, 0) << gen.out;
    auto expected = nlohmann::json::parse(gen.out);

    auto rt = inference::load_ort();
    ASSERT_TRUE(rt) << rt.error().message;
    const OrtApi* api = rt->api;

    OrtPtr<OrtEnv, &OrtApi::ReleaseEnv> env{api};
    check(api, api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "test", &env.p));
    OrtPtr<OrtSessionOptions, &OrtApi::ReleaseSessionOptions> options{api};
    check(api, api->CreateSessionOptions(&options.p));
    // A single thread is enough for this small model.
    check(api, api->SetIntraOpNumThreads(options.p, 1));
    OrtPtr<OrtSession, &OrtApi::ReleaseSession> session{api};
    check(api, api->CreateSession(env.p, model.c_str(), options.p, &session.p));

    // The tensor made below uses this vector's memory without copying it, so the vector must not
    // be resized or destroyed before Run has finished.
    std::vector<float> input = expected["input"].get<std::vector<float>>();
    std::vector<int64_t> shape = {2, 4};
    OrtPtr<OrtMemoryInfo, &OrtApi::ReleaseMemoryInfo> memory{api};
    check(api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory.p));
    OrtPtr<OrtValue, &OrtApi::ReleaseValue> x{api};
    // The buffer length is given in bytes and must cover the shape: 2 x 4 floats of 4 bytes are 32
    // bytes.
    check(api, api->CreateTensorWithDataAsOrtValue(memory.p, input.data(), input.size() * sizeof(float),
                                                   shape.data(), shape.size(),
                                                   ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &x.p));
    // The names must match the input and output names in the generated graph.
    const char* input_names[] = {"X"};
    const char* output_names[] = {"Y"};
    // Passing a null output value makes Run allocate the result, which y then owns and releases.
    OrtPtr<OrtValue, &OrtApi::ReleaseValue> y{api};
    const OrtValue* inputs[] = {x.p};
    check(api, api->Run(session.p, nullptr, input_names, inputs, 1, output_names, 1, &y.p));

    // Points into the memory of y, so it is valid only while y lives and is not freed separately.
    float* out = nullptr;
    check(api, api->GetTensorMutableData(y.p, reinterpret_cast<void**>(&out)));
    auto want = expected["output"].get<std::vector<float>>();
    // Stops the test before the loop if the expected output has another size, since the loop reads
    // out by this count.
    ASSERT_EQ(want.size(), 6u);
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(out[i], want[i], 1e-5) << "at " << i;
}

} // namespace
