// Loaded-model records: role facts, the manifest's version and cipher flag, and the JSON form.
#include "desktop/models/loaded_model.hpp"

#include "core/inference/accelerator.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

TEST(LoadedModel, DetectorTakesItsVersionAndCipherFromTheManifest) {
    // The accelerator is recorded under a key used only by this test, and resolve() is given the
    // same key to find it.
    inference::record_accelerator("RTDETR_LOADED_MODEL_TEST", "CPU (DirectML failed to load)");
    const auto* spec = download::ModelManifest::embedded().spec_for_install_as("01ef96.pak");
    ASSERT_NE(spec, nullptr);
    // Nothing is created at this path: the file name alone is enough to find the manifest entry.
    auto model = server::LoadedModel::resolve(download::Role::Detector, "/models/01ef96.pak", "onnx",
                                              std::nullopt, "RTDETR_LOADED_MODEL_TEST");
    EXPECT_EQ(model.name, "AnimalDetect");
    EXPECT_EQ(model.required_edge, 576u);
    // Version and cipher flag are compared with the manifest entry, so a new manifest version
    // needs no change here. The name and the edge of 576 are written out because they come from
    // the role.
    EXPECT_EQ(model.version, spec->model_version);
    EXPECT_EQ(model.encrypted, spec->encrypted);
    EXPECT_EQ(model.accelerator, "CPU (DirectML failed to load)");
}

TEST(LoadedModel, VersionChoice) {
    struct Case {
        const char* file;
        std::optional<std::string> given;
        std::optional<std::string> expected;
    };
    // A given version wins and is kept exactly, spaces included: " 9.1 " stays " 9.1 ". One made
    // only of spaces counts as not given, and the manifest's "2.5" is used. A file the manifest
    // does not know, or an empty name, has no version.
    const Case cases[] = {
        {"BioCLIP2ImageEncoder_fp16.onnx", std::string(" 9.1 "), std::string(" 9.1 ")},
        {"BioCLIP2ImageEncoder_fp16.onnx", std::string("   "), std::string("2.5")},
        {"BioCLIP2ImageEncoder_fp16.onnx", std::nullopt, std::string("2.5")},
        {"unknown.onnx", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto model = server::LoadedModel::resolve(download::Role::Encoder,
                                                  std::filesystem::path("/m") / c.file, "onnx",
                                                  c.given, std::nullopt);
        EXPECT_EQ(model.version, c.expected) << c.file;
        if (std::string_view(c.file) == "unknown.onnx") {
            EXPECT_FALSE(model.encrypted);
        }
        // No accelerator key was passed, so none is reported.
        EXPECT_FALSE(model.accelerator);
    }
}

// The ".pak" detector is an encrypted pack; the plain ONNX files are not.
TEST(LoadedModel, EncryptedPackDetectorSaysSo) {
    struct Case {
        download::Role role;
        const char* file;
        bool encrypted;
    };
    // The same call gives both answers with no file on disk, so the flag does not depend on
    // reading any content.
    static const Case cases[] = {
        {download::Role::Detector, "01ef96.pak", true},
        {download::Role::Encoder, "BioCLIP2ImageEncoder_fp16.onnx", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::LoadedModel::resolve(c.role, std::filesystem::path("/m") / c.file, "onnx",
                                               std::nullopt, std::nullopt)
                      .encrypted,
                  c.encrypted)
            << c.file;
}

TEST(LoadedModel, JsonKeepsItsKeyOrderAndWritesAbsentValuesAsNull) {
    // This file name gets no version, no accelerator key is passed, and the index role has no
    // required edge, which leaves three values absent.
    auto model = server::LoadedModel::resolve(download::Role::Index, "/m/nothing.usearch", "onnx",
                                              std::nullopt, std::nullopt);
    // The text is compared rather than a parsed object, because parsing would lose the key order.
    // Absent values must be written as null, not left out.
    EXPECT_EQ(server::to_json(model).dump(),
              R"({"name":"Species index","version":null,"engine":"onnx","encrypted":false,)"
              R"("accelerator":null,"requiredEdge":null})");
}
