// Test fixtures of the model tests: generated stand-in models, uniform images and a scripted
// accelerated backend whose runs agree, differ, fail or hang.
#pragma once

#include "core/common/pixel_bytes.hpp"
#include "core/inference/accelerator.hpp"
#include "core/tests/support/test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace model_fixtures {

/// Writes a stand-in model of `kind` to `out`; returns what the generator printed (null JSON
/// when it printed nothing) or an empty optional when the generator failed.
inline std::optional<nlohmann::json> make_model(const std::string& kind,
                                                const std::filesystem::path& out) {
    const auto script = testing_support::source_dir() / "core/tests/tools/onnx_models.py";
    auto gen = testing_support::run_command(testing_support::python() + " " + script.string() +
                                            " " + kind + " " + out.string());
    if (gen.exit_code != 0) return std::nullopt;
    if (gen.out.empty()) return nlohmann::json();
    return nlohmann::json::parse(gen.out);
}

/// The stand-in model of `kind`, generated once per build into the build's fixture folder
/// (named after the generator script's contents, written through a temporary name and a
/// rename) and shared by every test process; never written to by a test. A failed generation
/// is a test failure; the path is returned anyway.
inline const std::filesystem::path& model_once(const std::string& kind) {
    static std::map<std::string, std::filesystem::path> made;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto it = made.find(kind);
    if (it != made.end()) return it->second;
    const auto script = testing_support::source_dir() / "core/tests/tools/onnx_models.py";
    const auto folder = testing_support::build_fixture_dir() / "models";
    const auto path =
        folder / fmt::format("{}-{:016x}.onnx", kind,
                             std::hash<std::string>{}(testing_support::read_file(script)));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        std::filesystem::create_directories(folder, ec);
        auto partial = path;
        partial += "." + std::to_string(::getpid()) + ".partial";
        const bool generated = make_model(kind, partial).has_value();
        EXPECT_TRUE(generated) << "could not generate model " << kind;
        if (generated) std::filesystem::rename(partial, path, ec);
        std::filesystem::remove(partial, ec);
    }
    return made.emplace(kind, path).first->second;
}

/// FNV-1a over the bytes of each float's bits: a model input that moves by one bit changes it.
inline std::uint64_t float_bits_digest(std::span<const float> values) {
    std::uint64_t digest = 1469598103934665603ull;
    for (const float f : values) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &f, 4);
        for (int k = 0; k < 4; ++k) {
            digest ^= (bits >> (8 * k)) & 0xff;
            digest *= 1099511628211ull;
        }
    }
    return digest;
}

/// A width x height RGBA image of one colour.
inline common::PixelBytes uniform_rgba(std::uint32_t width, std::uint32_t height, std::uint8_t r,
                                       std::uint8_t g, std::uint8_t b) {
    common::PixelBytes pixels(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = r;
        pixels[i + 1] = g;
        pixels[i + 2] = b;
        pixels[i + 3] = 255;
    }
    return pixels;
}

/// An accelerated backend that appends nothing real (sessions run on the CPU) but scripts what
/// its runs return.
class FakeAccelerator : public inference::AcceleratorBackend {
public:
    enum class Mode { Agree, NoAnimal, ShiftBoxes, Fail, Hang, RefuseAppend };

    explicit FakeAccelerator(Mode mode = Mode::Agree) : mode_(mode) {}

    void set_mode(Mode mode) { mode_ = mode; }
    /// Lets every hung run go on.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    /// Blocks until a run is hanging.
    void wait_until_hanging() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return hanging_; });
    }

    Result<void> append(const OrtApi*, OrtSessionOptions*,
                        const inference::DeviceChoice& choice) override {
        last_choice = choice;
        if (mode_ == Mode::RefuseAppend) return fail(Errc::unavailable, "fake adapter lost");
        return {};
    }

    Result<void> after_run(std::string_view,
                           std::vector<inference::NamedOutput>& outputs) override {
        switch (mode_.load()) {
        case Mode::Agree:
        case Mode::RefuseAppend:
            return {};
        case Mode::NoAnimal:
            for (auto& o : outputs)
                if (o.name == "labels")
                    for (float& v : o.values)
                        v = -20.0f;
            return {};
        case Mode::ShiftBoxes:
            for (auto& o : outputs)
                if (o.name == "dets")
                    for (std::size_t i = 0; i + 3 < o.values.size(); i += 4)
                        o.values[i + 1] += 0.45f;
            return {};
        case Mode::Fail:
            return fail(Errc::internal, "device removed");
        case Mode::Hang: {
            std::unique_lock lock(mutex_);
            hanging_ = true;
            cv_.notify_all();
            cv_.wait(lock, [&] { return released_; });
            return {};
        }
        }
        return {};
    }

    inference::DeviceChoice last_choice;

private:
    std::atomic<Mode> mode_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool hanging_ = false;
    bool released_ = false;
};

/// Installs a backend for the scope of a test and restores the platform's afterwards.
struct ScopedBackend {
    explicit ScopedBackend(std::shared_ptr<inference::AcceleratorBackend> backend) {
        inference::set_accelerator_backend(std::move(backend));
    }
    ~ScopedBackend() { inference::set_accelerator_backend(nullptr); }
};

/// Sets an environment variable for the scope of a test (unset afterwards).
struct ScopedEnv {
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() { unsetenv(name_); }
    const char* name_;
};

} // namespace model_fixtures
