// Reading the model manifest, the built-in table and the lookups.
#include "core/download/manifest.hpp"

#include <gtest/gtest.h>

namespace {

using download::ModelManifest;
using download::Role;

// The text names no model_version, sha256, size or encrypted key, so a parse of it also shows that
// those four may be left out. Adjacent literals join into one string, with no separator between
// the halves.
constexpr const char* SPEC =
    R"({"id":"g","file":"packs/g.onnx.zip","install_as":"g.onnx","version":"1",)"
    R"("role":"gatefp","backend":"any"})";

// Order is kept, so comparing the result with an expected list checks the order of the specs as
// well as which ones are there.
std::vector<std::string> ids(const std::vector<download::ResourceSpec>& specs) {
    std::vector<std::string> out;
    for (const auto& spec : specs)
        out.push_back(spec.id);
    return out;
}

// Both accepted layouts are covered: an object with named keys, and an array that gives the fields
// by position. The two differ in strictness: SPEC as an object may leave out optional keys, while
// the positional spec of ten values fails with "invalid length 9" as soon as its last value is
// dropped. Unknown keys are ignored, as "extra" shows, but a repeated "resources" is an error.
TEST(ModelManifestParse, Shapes) {
    struct Case {
        std::string text;
        int count;            // -1: fails
        std::string fragment; // part of the error text
    };
    // A std::string is needed here because the table joins it to raw literals with +, which two
    // plain character pointers do not support.
    const std::string spec = SPEC;
    const Case cases[] = {
        {R"({"resources":[]})", 0, ""},
        {"  [[]]", 0, ""},
        {"[]", -1, "invalid length 0, expected struct ModelManifest with 1 element"},
        {"[[],[]]", -1, "trailing characters"},
        {"[" + spec + "]", -1, "invalid type: map, expected a sequence"},
        {R"({"resources":[)" + spec + R"(],"extra":1})", 1, ""},
        {R"({"other":[]})", -1, "missing field `resources`"},
        {R"({"resources":[],"resources":[]})", -1, "duplicate field `resources`"},
        {"17", -1, "expected struct ModelManifest"},
        {R"({"resources":[]} x)", -1, "parse model manifest"},
        {R"({"resources":[{"id":"g","file":"f","install_as":"g","role":"gate","backend":"any"}]})",
         -1, "missing field `version`"},
        {R"({"resources":[{"id":"g","file":"f","install_as":"g","version":"1","role":"Gate",)"
         R"("backend":"any"}]})",
         -1, "unknown variant `Gate`, expected one of `index`, `detector`"},
        {R"({"resources":[{"id":"g","file":"f","install_as":"g","version":"1","role":"gate",)"
         R"("backend":"gpu"}]})",
         -1, "unknown variant `gpu`"},
        {R"({"resources":[{"id":"g","file":"f","install_as":"g","version":1,"role":"gate",)"
         R"("backend":"any"}]})",
         -1, "field `version`"},
        {R"([[["i","f","n","1","2.5","index","any",null,5,false]]])", 1, ""},
        {R"([[["i","f","n","1","2.5","index","any",null,5]]])", -1, "invalid length 9"},
    };
    for (const auto& c : cases) {
        auto parsed = ModelManifest::parse(c.text);
        // A negative count selects the failure branch, so an empty manifest can still be told
        // apart from a failed parse by its count of 0.
        if (c.count < 0) {
            // The assertion has to stop the test here, since the next lines read error(), which is
            // there only when the parse failed.
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_TRUE(parsed.error().message.starts_with("parse model manifest: "))
                << parsed.error().message;
            // A fragment is searched for rather than the whole message compared, so the wording
            // around it may change without breaking the case.
            EXPECT_NE(parsed.error().message.find(c.fragment), std::string::npos)
                << c.text << " -> " << parsed.error().message;
        } else {
            ASSERT_TRUE(parsed) << c.text << " -> " << parsed.error().message;
            EXPECT_EQ(parsed->resources.size(), std::size_t(c.count)) << c.text;
        }
    }
}

TEST(ModelManifestParse, DefaultsOfOptionalFields) {
    // Wrapping the first literal in std::string makes the whole chain string concatenation.
    auto parsed = ModelManifest::parse(std::string(R"({"resources":[)") + SPEC + "]}");
    ASSERT_TRUE(parsed);
    const auto& spec = parsed->resources.at(0);
    EXPECT_EQ(spec.role, Role::GateFp);
    EXPECT_EQ(spec.model_version, "");
    EXPECT_FALSE(spec.sha256);
    // An absent size reads as 0 and not as an empty optional, unlike sha256, so code that uses
    // size has to treat 0 as "not given".
    EXPECT_EQ(spec.size, 0u);
    EXPECT_FALSE(spec.encrypted);
}

TEST(ModelManifest, RequiredSets) {
    const auto embedded = ModelManifest::embedded();
    EXPECT_EQ(embedded.resources.size(), 16u);
    // Between this call and the next the first and third flags both flip, and the results differ
    // just in the detector and encoder entries. The index shards and gates come first and stay the
    // same.
    EXPECT_EQ(ids(embedded.required(false, true, false)),
              (std::vector<std::string>{"index-insect", "index-rest", "gate-insect", "gate-fp",
                                        "detector-onnx", "encoder-onnx"}));
    EXPECT_EQ(ids(embedded.required(true, true, true)),
              (std::vector<std::string>{"index-insect", "index-rest", "gate-insect", "gate-fp",
                                        "detector-coreml-enc", "encoder-coreml"}));
    EXPECT_TRUE(ModelManifest{}.required(false, true, false).empty());

    ModelManifest single;
    // The copies keep the table's order, which the erase further down depends on. With both
    // "index" and "index-rest" present the shard wins, and the encoder is left out because it is a
    // coreml entry and the call asks for onnx.
    for (const auto& spec : embedded.resources)
        if (spec.id == "index" || spec.id == "index-rest" || spec.id == "encoder-coreml")
            single.resources.push_back(spec);
    EXPECT_EQ(ids(single.required(false, true, false)), (std::vector<std::string>{"index-rest"}));
    // Position 1 is "index-rest", as it follows "index" in the table. Reordering the built-in
    // table would make this remove another entry.
    single.resources.erase(single.resources.begin() + 1);
    // No shard: the single-file index; no onnx detector or encoder: nothing for them.
    EXPECT_EQ(ids(single.required(false, true, false)), (std::vector<std::string>{"index"}));
}

TEST(ModelManifest, LookupsAndSpecHelpers) {
    const auto embedded = ModelManifest::embedded();
    EXPECT_EQ(embedded.optional_backend_pick(Role::FocusMask, false)->id, "focus-mask-onnx");
    EXPECT_EQ(embedded.optional_backend_pick(Role::FocusMask, true)->id, "focus-mask-coreml");
    // A role with no matching entry gives a null pointer, so callers must check before they read
    // the id.
    EXPECT_EQ(embedded.optional_backend_pick(Role::Breed, false), nullptr);
    EXPECT_EQ(embedded.spec_for_install_as("BioCLIP2ImageEncoder.mlmodelc")->id, "encoder-coreml");
    EXPECT_EQ(embedded.by_id("nothing"), nullptr);

    const auto* pak = embedded.by_id("detector-onnx");
    ASSERT_NE(pak, nullptr);
    EXPECT_FALSE(pak->is_zip());
    // The base already ends in a slash and the result has a single one before "packs". The URL
    // keeps that folder, while dest below puts the file directly under the given directory.
    EXPECT_EQ(pak->url("https://cdn.example/"), "https://cdn.example/packs/01ef96.pak");
    EXPECT_EQ(pak->dest("/m"), std::filesystem::path("/m/01ef96.pak"));
    // The edits below need a copy, because pak points to a const spec.
    auto spec = *pak;
    spec.file = "a.ZIP";
    // The suffix test ignores case but needs the dot: "a.ZIP" counts as a zip, a file called just
    // "zip" does not.
    EXPECT_TRUE(spec.is_zip());
    spec.file = "zip";
    EXPECT_FALSE(spec.is_zip());
    // The spec is moved from here, so nothing may read it afterwards.
    EXPECT_EQ(std::move(spec).with_model_version("9").model_version, "9");
}

} // namespace
