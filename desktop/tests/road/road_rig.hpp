// What the road tests share: a fresh HOME whose resources folder holds the generated stand-in
// models (or the trained test detector) installed as a downloaded resource is (files under their
// install names, installed.json with the manifest's versions, digests recorded and checked), the
// built program started on a port of its own, and authorised HTTP calls to it.
#pragma once

#include "core/crypto/model_pack.hpp"
#include "core/download/installed.hpp"
#include "core/download/manifest.hpp"
#include "core/hash/sha256.hpp"
#include "core/tests/bioclip/bioclip_fixtures.hpp"
#include "core/tests/inference/model_fixtures.hpp"
#include "core/tests/support/pack_key.hpp"
#include "core/tests/support/requirements.hpp"
#include "core/tests/support/taxonomy_fixture.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/wait.hpp"
#include "core/tests/tools/usearch_fixture.hpp"
#include "desktop/tests/server/http_client.hpp"
#include "desktop/tests/support/program_run.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace road {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// The key the stand-in detector is sealed with; the program gets it from WRENLO_PACK_KEY.
inline crypto::ModelKey road_key() { return testing_support::pack_key(); }

inline std::string key_hex() { return testing_support::pack_key_hex(); }

/// The lowercase SHA-256 of a file's bytes.
inline std::string file_sha256(const fs::path& path) {
    auto digest = hash::sha256_file(path);
    return digest ? *digest : "unreadable: " + digest.error().message;
}

/// The trained detector that scripts/setup converts (NanoDet, COCO) in the detector's contract.
inline fs::path trained_detector() {
    return testing_support::source_dir() / "third_party/testdata/nanodet/detector.onnx";
}

/// A sample photo of the Debian package that scripts/setup takes the test photos from.
inline fs::path sample_photo(std::string_view name) {
    return testing_support::source_dir() / "third_party/testdata/darknet" / name;
}

/// The resources folder of a fresh HOME with the stand-in detector (or `detector`), encoder and
/// index installed
/// under the names and versions of the built-in manifest, and "installed-digests.json" recording
/// each file's SHA-256 (checked again by the tests after the program ran). The species catalog
/// goes into the data folder, where the program's catalog lookup looks first.
inline void install_models(const testing_support::TempDir& home,
                           const fs::path& detector = model_fixtures::model_once("detector")) {
    const fs::path models = home / "share/io.vuda.Wrenlo/models";
    fs::create_directories(models);
    const auto manifest = download::ModelManifest::embedded();
    download::InstalledState installed;
    nlohmann::json digests = nlohmann::json::object();
    auto record = [&](std::string_view id) {
        const auto* spec = manifest.by_id(id);
        ASSERT_NE(spec, nullptr) << id;
        installed.versions[spec->id] = spec->version;
        digests[spec->install_as] = file_sha256(spec->dest(models));
    };

    ASSERT_TRUE(fs::is_regular_file(detector))
        << detector << " is missing: scripts/setup fetches and converts it (make build runs it)";
    const auto plain = bioclip_fixtures::file_bytes(detector);
    auto sealed = crypto::encrypt(road_key(), plain);
    ASSERT_TRUE(sealed) << sealed.error().message;
    testing_support::write_file(models / "01ef96.pak", std::string(sealed->begin(), sealed->end()));
    record("detector-onnx");

    fs::copy_file(bioclip_fixtures::stand_in().path, models / "BioCLIP2ImageEncoder_fp16.onnx",
                  fs::copy_options::overwrite_existing);
    record("encoder-onnx");

    fs::copy_file(model_fixtures::model_once("insect_gate"), models / "d4a1f8.onnx",
                  fs::copy_options::overwrite_existing);
    record("gate-insect");
    fs::copy_file(model_fixtures::model_once("animal_gate"), models / "9c4e27.onnx",
                  fs::copy_options::overwrite_existing);
    record("gate-fp");

    const fs::path data = home / "Pictures/Wrenlo";
    auto catalog = testing_support::write_taxonomy_fixture(data, {});
    ASSERT_TRUE(catalog) << catalog.error().message;
    auto rows = bioclip::load_catalog(data / "taxonomy.duckdb");
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_TRUE(usearch_fixture::write_index(
        models / "f30b72.usearch", usearch_fixture::random_unit_vectors(rows->size(), 7)));
    record("index-rest");

    ASSERT_TRUE(installed.save(models));
    testing_support::write_file(models / "installed-digests.json", digests.dump(2));
}

/// Every digest recorded by `install_models` still matches its file.
inline void expect_models_unchanged(const testing_support::TempDir& home) {
    const fs::path models = home / "share/io.vuda.Wrenlo/models";
    const auto digests =
        nlohmann::json::parse(testing_support::read_file(models / "installed-digests.json"));
    for (const auto& [name, digest] : digests.items())
        EXPECT_EQ(file_sha256(models / name), digest.get<std::string>()) << name;
}

/// The program on a port of its own, with the test's HOME, the pack key and no display.
struct Program {
    std::uint16_t port = 0;
    std::unique_ptr<program_run::Wrenlo> run;
    std::string token;

    Program(const testing_support::TempDir& home, const std::string& name,
            std::vector<std::string> env = {}) {
        port = *program_run::free_port();
        env.push_back("WRENLO_DEV=1");
        env.push_back("WRENLO_PORT=" + std::to_string(port));
        env.push_back("WRENLO_PACK_KEY=" + key_hex());
        run = std::make_unique<program_run::Wrenlo>(home, std::move(env),
                                                    std::vector<std::string>{"--background"}, name);
    }
    /// Waits for the server and reads the token; false (with the program's errors) when it never
    /// answered.
    bool ready(const testing_support::TempDir& home) {
        if (!testing_support::wait_until([&] { return program_run::serving(port); }, 60s))
            return false;
        token = program_run::token_of(home);
        return !token.empty();
    }

    /// Waits until GET "/health" says both of the program's loaders loaded the installed models
    /// (ready, with their records); false (the test prints the program's errors) when they did
    /// not find them.
    bool models_loaded() {
        return testing_support::wait_until(
            [&] {
                const test_http::Answer answer = call("GET", "/health");
                if (answer.status != 200) return false;
                const auto health = nlohmann::json::parse(answer.body, nullptr, false);
                return health.is_object() && health.value("modelReady", false) &&
                       health.value("bioclipReady", false) &&
                       health.value("detector", nlohmann::json()).is_object() &&
                       health.value("speciesId", nlohmann::json()).is_object();
            },
            120s);
    }

    test_http::Answer call(const std::string& method, const std::string& target,
                           const nlohmann::json& body = nullptr) {
        std::vector<std::pair<std::string, std::string>> headers{
            {"Authorization", "Bearer " + token}};
        if (body.is_null()) return test_http::fetch(port, method, target, headers);
        headers.emplace_back("Content-Type", "application/json");
        return test_http::fetch(port, method, target, headers, body.dump());
    }
    nlohmann::json json(const std::string& method, const std::string& target,
                        const nlohmann::json& body = nullptr) {
        auto answer = call(method, target, body);
        EXPECT_EQ(answer.status, 200) << method << " " << target << ": " << answer.body;
        return nlohmann::json::parse(answer.body, nullptr, false);
    }
};

} // namespace road
