// The remote manifest: completion from the built-in one, fallbacks, and the status cache.
#include "desktop/models/manifest_fetch.hpp"

#include "core/tests/support/resource_server.hpp"

namespace {

using testing_support::ServiceEnv;

// Keeps the manifest's order, which lets a test check where a resource stands as well as that it
// is there.
std::vector<std::string> manifest_ids(const download::ModelManifest& manifest) {
    std::vector<std::string> out;
    for (const auto& spec : manifest.resources)
        out.push_back(spec.id);
    return out;
}

// Copies the built-in manifest with three changes: the breed resource is left out, the detectors
// carry the given version, and each entry gets a made-up digest.
nlohmann::json remote_manifest(const std::string& detector_version) {
    nlohmann::json resources = nlohmann::json::array();
    for (const auto& spec : download::ModelManifest::embedded().resources) {
        if (spec.role == download::Role::Breed) continue;
        // The digest marks where an entry came from: after a merge, a resource that has one was
        // taken from the remote manifest.
        resources.push_back(
            {{"id", spec.id},
             {"file", spec.file},
             {"install_as", spec.install_as},
             {"version", spec.version},
             {"model_version",
              spec.role == download::Role::Detector ? detector_version : spec.model_version},
             {"role", download::json_name(spec.role)},
             {"backend", download::json_name(spec.backend)},
             {"sha256", std::string(64, 'a')},
             {"size", spec.size}});
    }
    return {{"resources", resources}};
}

TEST(FetchManifest, RemoteDetectorOfAnotherVersionAndMissingRoles) {
    ServiceEnv service;
    // Version 3.1 differs from the built-in 3.0, so the three remote detectors are dropped. The
    // detector role then counts as missing and is filled in like the breed role.
    service.server.set_routes({{"/manifest.json", {{"body", remote_manifest("3.1").dump()}}}});
    testing::internal::CaptureStderr();
    const auto manifest = server::fetch_manifest();
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[models] manifeste distant : detecteur d'une autre version que 3.0 "
                       "ignore (3 ressource(s))"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[models] manifeste distant sans role Detector — complete par l'embarque "
                       "(3 ressource(s))"),
              std::string::npos);
    EXPECT_NE(log.find("[models] manifeste distant sans role Breed — complete par l'embarque (1 "
                       "ressource(s))"),
              std::string::npos);
    const auto ids = manifest_ids(manifest);
    // 15 resources are sent and 3 detectors dropped, which leaves 12 at positions 0 to 11. The 3
    // built-in detectors follow at 12 to 14 and the breed at 15. Fatal, because fixed positions
    // are read below.
    ASSERT_EQ(ids.size(), 16u);
    // Remote resources first (with their digests), then the built-in detectors and breed.
    EXPECT_EQ(ids[12], "detector-coreml");
    EXPECT_EQ(ids[15], "breed");
    // The index came from the service with its digest, while the detector has none and so is the
    // built-in one.
    EXPECT_TRUE(manifest.by_id("index")->sha256);
    EXPECT_FALSE(manifest.by_id("detector-onnx")->sha256);
}

TEST(FetchManifest, FailuresFallBackToTheBuiltInManifest) {
    ServiceEnv service;
    const auto embedded = download::ModelManifest::embedded();
    struct Case {
        nlohmann::json route;
    };
    // The first case sends a perfectly good manifest with status 500, so the body of a failed
    // answer must not be used. The others are text that is not JSON, and JSON that is not an
    // object.
    const Case cases[] = {
        {{{"status", 500}, {"body", remote_manifest("3.0").dump()}}},
        {{{"body", "{not json"}}},
        {{{"body", "[]"}}},
    };
    for (const auto& c : cases) {
        service.server.set_routes({{"/manifest.json", c.route}});
        EXPECT_EQ(server::fetch_manifest().resources, embedded.resources) << c.route.dump();
    }
    // Now the service points to a port where the test server does not listen, so the connection
    // itself fails.
    service.env().set("WRENLO_RESOURCE_SERVICE", "https://127.0.0.1:1/");
    EXPECT_EQ(server::fetch_manifest().resources, embedded.resources);
    // One request for each of the three cases shows that they really reached the server, and that
    // the last fetch did not.
    EXPECT_EQ(service.server.requests_to("/manifest.json"), 3u);
}

TEST(FetchManifest, SlowServiceEndsAtItsTimeOutWithTheBuiltInManifest) {
    ServiceEnv service;
    // Far past the request's limit (300 ms here, 10 s in the application).
    service.server.set_routes(
        {{"/manifest.json", {{"body", remote_manifest("3.0").dump()}, {"delay", 40}}}});
    // The bound of 35 seconds lies below the delay of 40, so a fetch that waited for the answer
    // would fail, while a slow machine still has plenty of room above the 300 ms limit.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server::fetch_manifest(std::chrono::milliseconds(300)).resources,
              download::ModelManifest::embedded().resources);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(35));
    // The timed-out request is not tried again.
    EXPECT_EQ(service.server.requests_to("/manifest.json"), 1u);
}

TEST(FetchManifest, StatusReusesTheCacheForTenMinutes) {
    ServiceEnv service;
    service.server.set_routes({{"/manifest.json", {{"body", remote_manifest("3.0").dump()}}}});
    // The cache is shared by the whole process, so an entry from an earlier test would leave the
    // request count at 0.
    server::clear_manifest_cache();
    const auto first = server::status_manifest();
    const auto second = server::status_manifest();
    EXPECT_EQ(first.resources, second.resources);
    // Two status calls and a single request: the second was answered from the cache.
    EXPECT_EQ(service.server.requests_to("/manifest.json"), 1u);
}

TEST(ModelLocations, CandidatesExtraFoldersAndInsectSummary) {
    // The vectors are compared in order, so moving a candidate breaks the test as surely as
    // removing one.
    EXPECT_EQ(server::candidate_filenames(download::Role::Detector),
              (std::vector<std::string>{"01ef96.pak", "ae142a.mlmodelc", "ae142a.mlpackage",
                                        "238bfa.mlmodelc"}));
    EXPECT_EQ(
        server::candidate_filenames(download::Role::Encoder),
        (std::vector<std::string>{"BioCLIP2ImageEncoder_fp16.onnx", "BioCLIP2ImageEncoder.mlmodelc",
                                  "BioCLIP2ImageEncoder.mlpackage"}));
    ServiceEnv service;
    // A released build searches no development folder.
    EXPECT_FALSE(server::dev_model_dir());
    ASSERT_EQ(server::extra_search_dirs().size(), 1u);
    // A manifest without the insect index gives null and not an object with empty fields.
    EXPECT_TRUE(server::optional_insect_index(download::ModelManifest{}).is_null());
    // With the built-in manifest, the id and size are reported although the file is not there, and
    // "present" is false.
    EXPECT_EQ(server::optional_insect_index(download::ModelManifest::embedded()).dump(),
              R"({"id":"index-insect","present":false,"size":556339377})");
}

} // namespace
