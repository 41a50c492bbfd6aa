// GET /health follows the model loaders: the slots and records they publish turn the page's
// readiness to ready, and a detector that fails to load shows its error.
#include "desktop/models/manifest_fetch.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/tests/models/model_loader_fixture.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include "core/config/config.hpp"
#include "core/gpu_adapters/gpu_adapters.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using model_loader_fixture::LoaderRig;
using testing_support::wait_until;

// Builds a fresh router over the rig's state on each call, so successive answers differ only
// through what the state holds. The parse is told not to throw: an invalid body comes back as a
// discarded value.
nlohmann::json health_of(const LoaderRig& rig) {
    const server::Router router = server::build_router(rig.state());
    const auto res = server_tests::call(router, "GET", "/health");
    EXPECT_EQ(res.status, 200);
    return nlohmann::json::parse(res.body, nullptr, false);
}

TEST(HealthModels, LoadedModelsTurnReadyWithTheirRecords) {
    LoaderRig rig;
    // Taken before any loader starts: both ready flags are false, and the records, the version and
    // the error are null.
    auto before = health_of(rig);
    EXPECT_EQ(before["modelReady"], false);
    EXPECT_EQ(before["bioclipReady"], false);
    EXPECT_TRUE(before["detector"].is_null());
    EXPECT_TRUE(before["speciesId"].is_null());
    EXPECT_TRUE(before["detectorLoadError"].is_null());
    EXPECT_TRUE(before["rtdetrVersion"].is_null());
    EXPECT_EQ(before["fpGateLoaded"], false);
    EXPECT_EQ(before["fpGateRejected"], 0);

    model_loader_fixture::write_detector_pack(rig.env.models_cache);
    model_loader_fixture::write_encoder(rig.env.models_cache);
    // The inner call runs first and writes the catalog; its return value is the row count for the
    // index, so the two agree.
    model_loader_fixture::write_index(rig.env.models_cache,
                                      model_loader_fixture::write_catalog(rig.env.data_dir));
    // Capture starts before the loaders and ends once they have stopped, so their log lines stay
    // out of the test output.
    testing::internal::CaptureStderr();
    rig.start_detector();
    // This thread belongs to the test and must be joined on every path, because destroying a
    // joinable std::thread ends the process. That is why the result of the wait is kept in a
    // variable and asserted only after the join.
    std::thread species([&] { server::run_species_engine_loader(rig.state(), rig.env); });
    // Waits for the records and not just the models, since the checks below dereference both.
    const bool loaded = wait_until([&] {
        return rig.app().detector_model.get().has_value() &&
               rig.app().encoder_model.get().has_value();
    });
    rig.stop();
    species.join();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded);

    // The loaders have ended by now, and the page still reports ready: it reads what they left in
    // the state.
    const auto after = health_of(rig);
    EXPECT_EQ(after["modelReady"], true);
    EXPECT_EQ(after["bioclipReady"], true);
    EXPECT_TRUE(after["detectorLoadError"].is_null());
    const auto detector = *rig.app().detector_model.get();
    EXPECT_EQ(after["detector"]["name"], detector.name);
    EXPECT_EQ(after["detector"]["requiredEdge"], 576);
    // The version is compared through the record's own JSON form, so an absent version would have
    // to appear as null on the page too.
    EXPECT_EQ(after["rtdetrVersion"], nlohmann::json(to_json(detector))["version"]);
    const auto encoder = *rig.app().encoder_model.get();
    EXPECT_EQ(after["speciesId"]["name"], encoder.name);
    EXPECT_EQ(after["bioclipVersion"], nlohmann::json(to_json(encoder))["version"]);
    EXPECT_EQ(after["modelsReloading"], false);
}

TEST(HealthModels, BrokenDetectorFileShowsTheLoadError) {
    LoaderRig rig;
    // The file is present under the detector's expected name but its content is no pack, so the
    // load is attempted and fails, which gives the kind "failed".
    testing_support::write_file(rig.env.models_cache / "01ef96.pak", "not a model pack");
    testing::internal::CaptureStderr();
    rig.start_detector();
    // A fatal assertion is fine here, as the test holds no thread of its own that would still need
    // joining.
    ASSERT_TRUE(wait_until([&] { return rig.app().detector_load_error.get().has_value(); }));
    rig.stop();
    testing::internal::GetCapturedStderr();

    const auto health = health_of(rig);
    EXPECT_EQ(health["modelReady"], false);
    ASSERT_TRUE(health["detectorLoadError"].is_object());
    EXPECT_EQ(health["detectorLoadError"]["kind"], "failed");
    EXPECT_TRUE(health["detector"].is_null());
}

// A detector file that would not open, replaced by the right one and read again through
// "/models/status" ("Check again"), is loaded without a restart; removed, it is said missing.
TEST(HealthModels, ADetectorFileReplacedAfterAFailedLoadIsLoaded) {
    LoaderRig rig;
    rig.scoped.unset("WRENLO_RESOURCE_SERVICE");
    server_tests::test_home();
    // The status keeps a fetched manifest for later requests in the same process, so one left by
    // an earlier test has to go first.
    server::clear_manifest_cache();
    // The folder the status reads is the one the loader looks in.
    rig.env.models_cache = config::models_cache_dir();
    std::filesystem::create_directories(rig.env.models_cache);
    const auto pack = rig.env.models_cache / "01ef96.pak";
    testing_support::write_file(pack, "not a model pack");
    const server::Router router = server::build_router(rig.state());
    // Each call is a real status request and so also a "Check again", which means that calling it
    // matters even when the answer is dropped. If the detector has no row, the text "no row" makes
    // the comparison fail readably.
    const auto detector_need = [&] {
        const auto status = nlohmann::json::parse(server_tests::call(router, "GET", "/models/status").body);
        for (const auto& r : status["resources"])
            if (r["id"] == "detector-onnx") return r["need"];
        return nlohmann::json("no row");
    };
    // The status sees the broken file once before the loader starts; its answer is not checked.
    detector_need();
    testing::internal::CaptureStderr();
    rig.start_detector();
    // The species loader waits for its files meanwhile: it holds no reload up.
    std::thread species([&] { server::run_species_engine_loader(rig.state(), rig.env); });
    // Not fatal, because the species thread is running and an early return would destroy it
    // unjoined.
    EXPECT_TRUE(wait_until([&] { return rig.app().detector_load_error.get().has_value(); }));
    EXPECT_EQ(health_of(rig)["detectorLoadError"]["kind"], "failed");

    // The good pack is now in place, and the status request on the next line is what has it read
    // again.
    model_loader_fixture::write_detector_pack(rig.env.models_cache);
    EXPECT_EQ(detector_need(), "outdated") << "placed by hand, not recorded as installed";
    // Both conditions are needed: the health answer taken next must show a loaded detector and
    // also no reload in progress.
    const bool loaded = wait_until([&] {
        return rig.app().detector.get() != nullptr && health_of(rig)["modelsReloading"] == false;
    });
    // The answer is taken while the pack is still on disk and checked only after the join. The
    // file is then removed, so the last status request sees it missing.
    const auto health = health_of(rig);
    std::filesystem::remove(pack);
    const auto gone = detector_need();
    rig.stop();
    species.join();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(health["modelReady"], true);
    EXPECT_TRUE(health["detectorLoadError"].is_null());
    EXPECT_EQ(health["modelsReloading"], false);
    EXPECT_EQ(gone, "absent");
}

// A species model that cannot load says why, as the detector does: never "loading" for ever.
TEST(HealthModels, SpeciesModelThatCannotLoadShowsItsError) {
    struct Case {
        const char* name;
        bool catalog;
        bool broken_encoder;
        const char* kind;
    };
    static const Case cases[] = {
        {"no species list", false, false, "noSpeciesList"},
        {"an encoder that is no model", true, true, "failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoaderRig rig;
        // With no catalog the index is still written, with 10 rows, so the species list is the
        // only thing missing in that case.
        const std::size_t rows =
            c.catalog ? model_loader_fixture::write_catalog(rig.env.data_dir) : 10;
        model_loader_fixture::write_index(rig.env.models_cache, rows);
        if (c.broken_encoder)
            testing_support::write_file(rig.env.models_cache / "BioCLIP2ImageEncoder_fp16.onnx",
                                        "not a model");
        else
            model_loader_fixture::write_encoder(rig.env.models_cache);
        testing::internal::CaptureStderr();
        // Here the rig runs the species loader, so there is no thread to join by hand. Each case
        // has its own rig, and an error from the first cannot satisfy the wait of the second.
        rig.start_species();
        const bool failed = wait_until([&] { return rig.app().species_load_error.get().has_value(); });
        rig.stop();
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(failed);

        const auto health = health_of(rig);
        EXPECT_EQ(health["bioclipReady"], false);
        ASSERT_TRUE(health["speciesLoadError"].is_object()) << health.dump();
        EXPECT_EQ(health["speciesLoadError"]["kind"], c.kind);
        // Only the presence of a message is checked, so its wording can change freely; the kind is
        // the fixed part.
        EXPECT_FALSE(health["speciesLoadError"]["message"].get<std::string>().empty());
    }
}

TEST(HealthModels, KeptLoadErrorIsHiddenOnceTheDetectorLoaded) {
    LoaderRig rig;
    model_loader_fixture::write_detector_pack(rig.env.models_cache);
    testing::internal::CaptureStderr();
    rig.start_detector();
    // Waits for the detector itself, since its presence is what should hide the error.
    const bool loaded = wait_until([&] { return rig.app().detector.get() != nullptr; });
    rig.stop();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded);
    // The error is put in by hand after the loader has stopped, so nothing can clear or replace it
    // before the request. The state then holds both a detector and an error, and the page must let
    // the detector win.
    detector_load::DetectorLoadError kept;
    kept.kind = "failed";
    kept.message = "an earlier pass";
    rig.app().detector_load_error.set(kept);

    const auto health = health_of(rig);
    EXPECT_EQ(health["modelReady"], true);
    EXPECT_TRUE(health["detectorLoadError"].is_null());
}

TEST(HealthModels, AcceleratorVerdictAndAdapter) {
    struct Case {
        const char* ep;
        bool gpu_disabled;
    };
    // Only the exact text "cpu" counts as the GPU being disabled: a trailing space or capital
    // letters do not match, yet the page still shows the text as recorded.
    static const Case cases[] = {{"cpu", true}, {"cpu ", false}, {"CPU", false}, {"dml", false}};
    LoaderRig rig;
    // With no record at all the answer is false, not null, while the adapter is null.
    EXPECT_EQ(health_of(rig)["detectorGpuDisabled"], false);
    EXPECT_TRUE(health_of(rig)["gpuAdapter"].is_null());
    for (const Case& c : cases) {
        ep_probe::DetectorEpRecord record;
        record.ep = c.ep;
        rig.app().detector_ep_record.set(record);
        const auto health = health_of(rig);
        EXPECT_EQ(health["detectorGpuDisabled"], c.gpu_disabled) << c.ep;
        EXPECT_EQ(health["detectorEp"]["ep"], c.ep);
    }

    // The enumerator is set for the whole process, so it is cleared right after the request and
    // before the check.
    gpu_adapters::set_adapter_enumerator([] {
        gpu_adapters::RawAdapter adapter;
        adapter.description = u"Test Adapter";
        // 8 shifted by 30 is 8589934592 bytes, which the page shows as 8192 MB. The cast is needed
        // because the shift would overflow an int.
        adapter.dedicated_video_memory = std::uint64_t(8) << 30;
        // JSON has no hexadecimal numbers, so 0x10de appears as 4318 on the page. The device id is
        // not set and shows as 0.
        adapter.vendor_id = 0x10de;
        return std::optional(std::vector{adapter});
    });
    const auto health = health_of(rig);
    gpu_adapters::set_adapter_enumerator({});
    EXPECT_EQ(health["gpuAdapter"], nlohmann::json::parse(
                                        R"({"dedicatedVramMb":8192,"deviceId":0,
                                            "name":"Test Adapter","vendorId":4318})"));
}

TEST(HealthModels, ThirtyOneKeysInByteOrder) {
    LoaderRig rig;
    const server::Router router = server::build_router(rig.state());
    const auto res = server_tests::call(router, "GET", "/health");
    // An ordered_json keeps the keys as they stand in the body. The plain json type sorts them
    // itself and would hide a wrong order.
    const auto body = nlohmann::ordered_json::parse(res.body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items())
        keys.push_back(key);
    // A field added to or removed from the page changes this count, so the number has to be
    // updated with it.
    EXPECT_EQ(keys.size(), 31u);
    // Strings compare byte by byte, so capitals come before small letters: "modelReady" precedes
    // "modelsReloading" because R sorts before s.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(body["webviewCrashes"],
              nlohmann::ordered_json::parse(R"({"count":0,"lastAction":null,"lastAt":null,
                  "lastExitCode":null,"lastKind":null,"lastReason":null})"));
}

} // namespace
