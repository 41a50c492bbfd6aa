// Generated model files (an enciphered tiny detector, the stand-in encoder, an index and a
// species catalog) and a state whose loaders run on a thread with scripted sleeps and recorded
// page events and follow-up work.
#pragma once

#include "core/bioclip/catalog.hpp"
#include "core/crypto/model_pack.hpp"
#include "core/tests/bioclip/bioclip_fixtures.hpp"
#include "core/tests/inference/model_fixtures.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/taxonomy_fixture.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/wait.hpp"
#include "core/tests/tools/usearch_fixture.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/models/model_load_tasks.hpp"
#include "desktop/startup_guard/dialogs.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace model_loader_fixture {

inline crypto::ModelKey test_key() {
    crypto::ModelKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = std::uint8_t(i * 7 + 3);
    return key;
}

/// The tiny detector sealed with the test key as "01ef96.pak" in `folder` (the key installed).
inline void write_detector_pack(const std::filesystem::path& folder) {
    crypto::install_model_key(test_key());
    const auto plain = bioclip_fixtures::file_bytes(model_fixtures::model_once("detector"));
    auto sealed = crypto::encrypt(test_key(), plain);
    ASSERT_TRUE(sealed) << sealed.error().message;
    std::filesystem::create_directories(folder);
    testing_support::write_file(folder / "01ef96.pak", std::string(sealed->begin(), sealed->end()));
}

inline void write_encoder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(bioclip_fixtures::stand_in().path,
                               folder / "BioCLIP2ImageEncoder_fp16.onnx",
                               std::filesystem::copy_options::overwrite_existing);
}

/// The species catalog "taxonomy.duckdb" in `folder`; returns its number of rows.
inline std::size_t write_catalog(const std::filesystem::path& folder) {
    auto written = testing_support::write_taxonomy_fixture(folder, {});
    EXPECT_TRUE(written) << written.error().message;
    auto rows = bioclip::load_catalog(folder / "taxonomy.duckdb");
    EXPECT_TRUE(rows) << rows.error().message;
    return rows ? rows->size() : 0;
}

/// An index "f30b72.usearch" of `rows` vectors in `folder`.
inline void write_index(const std::filesystem::path& folder, std::size_t rows) {
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(usearch_fixture::write_index(folder / "f30b72.usearch",
                                             usearch_fixture::random_unit_vectors(rows, 7)));
}

/// Scripted dialogs whose error boxes may come from notice threads.
class NoticeDialogs : public startup_guard::ScriptedDialogs {
public:
    void show_error(std::string_view caption, std::string_view text) override {
        std::lock_guard lock(mutex_);
        ScriptedDialogs::show_error(caption, text);
    }
    std::vector<Shown> seen() const {
        std::lock_guard lock(mutex_);
        return shown;
    }

private:
    mutable std::mutex mutex_;
};

inline std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

/// A full state, a private data folder and models cache, and a loader environment whose sleeps,
/// events and follow-up work the test sees.
struct LoaderRig {
    testing_support::TempDir dir;
    testing_support::ScopedEnv scoped;
    server_tests::MigratedDb db;
    std::optional<server::CreatedState> created;
    server::ModelLoaderEnv env;

    std::mutex mutex;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    std::function<void(int)> on_sleep; ///< called with the number of the sleep (1, 2, ...)
    int sleeps = 0;
    std::atomic<int> backlogs{0};
    std::atomic<int> restores{0};
    std::atomic<int> notices{0};
    std::thread loader;

    LoaderRig() {
        scoped.set("XDG_STATE_HOME", (dir.path() / "state").string());
        created.emplace(db.create());
        env.data_dir = dir.path() / "data";
        env.models_cache = dir.path() / "cache";
        std::filesystem::create_directories(env.data_dir);
        std::filesystem::create_directories(env.models_cache);
        env.emit = [this](std::string_view name, const nlohmann::json& payload) {
            std::lock_guard lock(mutex);
            events.emplace_back(std::string(name), payload);
        };
        env.sleep = [this](std::chrono::milliseconds) {
            // The loader's pauses shrink to a yield of the real thread: the test's own thread
            // runs between its retries.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            int n = 0;
            {
                std::lock_guard lock(mutex);
                n = ++sleeps;
            }
            if (on_sleep) on_sleep(n);
        };
        env.start_backlog = [this](const server::ServerState&) { ++backlogs; };
        env.start_restore = [this](const server::ServerState&) { ++restores; };
        env.start_cpu_notice = [this] { ++notices; };
        server::INTERRUPTED_RESTORE_STARTED = false;
    }
    ~LoaderRig() { stop(); }

    server::AppState& app() const { return *created->state.app(); }
    const server::ServerState& state() const { return created->state; }

    void start_detector() {
        loader = std::thread([this] { server::run_detector_loader(state(), env); });
    }
    void start_species() {
        loader = std::thread([this] { server::run_species_engine_loader(state(), env); });
    }
    /// Closes the model generation channel and waits for the loader to end.
    void stop() {
        app().models_generation.close();
        if (loader.joinable()) loader.join();
    }
    std::vector<std::pair<std::string, nlohmann::json>> events_seen() {
        std::lock_guard lock(mutex);
        return events;
    }
    int sleeps_seen() {
        std::lock_guard lock(mutex);
        return sleeps;
    }
};

} // namespace model_loader_fixture
