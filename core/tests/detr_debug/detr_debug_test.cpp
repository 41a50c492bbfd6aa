// Detector debug dumps: files, manifest lines, and the environment switches in a child process.
#include "core/detr_debug/detr_debug.hpp"

#include "core/hash/blake3.hpp"
#include "core/inference/detector.hpp"
#include "core/tests/inference/model_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace {

using testing_support::TempDir;

// Checks the detector debug dumps on two levels: functions ending in _to receive the folder and
// tag as arguments, while the others take them from the environment. The second kind is switched
// on only in a child process, so that the test process itself stays without the variables. Results
// are read back from manifest.tsv, split into lines and tab-separated fields, and from the dumped
// files. A common name ties the files to their manifest lines.
std::vector<std::string> manifest_lines(const std::filesystem::path& dir) {
    std::istringstream in(testing_support::read_file(dir / "manifest.tsv"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// An empty field between two tabs is kept, but one after a final tab is dropped: "a", tab, tab,
// "b" gives three fields, while "a" and a tab give one.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');)
        out.push_back(f);
    return out;
}

// Repeats the seven values from -0.5 to 1.0 in steps of 0.25. Floats hold them exactly, so the
// bytes, and the hashes over them, are the same on each run.
std::vector<float> tensor_of(std::size_t n) {
    std::vector<float> t(n);
    for (std::size_t i = 0; i < n; ++i)
        t[i] = float(i % 7) * 0.25f - 0.5f;
    return t;
}

TEST(DetrDebug, OffWithoutTheVariable) {
    // The test process never sets WRENLO_DETR_DUMP.
    if (std::getenv("WRENLO_DETR_DUMP")) GTEST_SKIP() << "dump variable set outside the test";
    EXPECT_FALSE(detr_debug::enabled());
    const auto pixels = model_fixtures::uniform_rgba(2, 2, 1, 2, 3);
    // While dumping is off no name is returned; the two log calls after it have no result and just
    // have to return.
    EXPECT_EQ(detr_debug::dump_input(pixels, 2, 2, tensor_of(10)), std::nullopt);
    detr_debug::log_detections("x", {});
    detr_debug::log_runtime("m", "1");
}

TEST(DetrDebug, FilesAndInputLines) {
    TempDir dir;
    const auto pixels = model_fixtures::uniform_rgba(6, 4, 10, 20, 30);
    const auto tensor = tensor_of(inference::kInputValues);
    const auto name = detr_debug::dump_input_to(dir.path(), "exp1", pixels, 6, 4, tensor);
    // The hash runs over the raw bytes of the tensor, four for each float, in the byte order of
    // the machine.
    const std::string tensor_hash = hash::to_hex(hash::blake3(
        std::span(reinterpret_cast<const std::uint8_t*>(tensor.data()), tensor.size() * 4)));
    // The name is the tag, a dash and the first 8 hex digits of the tensor hash, so it follows
    // from the content alone and the same tensor gets the same name again.
    EXPECT_EQ(name, "exp1-" + tensor_hash.substr(0, 8));
    EXPECT_TRUE(std::filesystem::exists(dir / (name + "-src.png")));
    EXPECT_TRUE(std::filesystem::exists(dir / (name + "-in576.png")));
    EXPECT_EQ(std::filesystem::file_size(dir / (name + "-in576.f32")), tensor.size() * 4);
    // The raw tensor file hashes to the tensor hash.
    const std::string raw = testing_support::read_file(dir / (name + "-in576.f32"));
    EXPECT_EQ(hash::to_hex(hash::blake3(
                  std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()))),
              tensor_hash);

    // Same image again: one set of files, two input lines with the same name.
    EXPECT_EQ(detr_debug::dump_input_to(dir.path(), "exp1", pixels, 6, 4, tensor), name);
    const auto lines = manifest_lines(dir.path());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], lines[1]);
    const std::string src_hash = hash::to_hex(hash::blake3(pixels));
    // The manifest shortens both hashes to 16 digits; the first 8 of the tensor hash are those in
    // the name.
    EXPECT_EQ(lines[0], "exp1\tINPUT\t" + name + "\t6x4\tsrc=" + src_hash.substr(0, 16) +
                            "\ttensor=" + tensor_hash.substr(0, 16));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++files;
    // Three files for the picture plus the manifest. The second dump reused the names, so it added
    // none.
    EXPECT_EQ(files, 4u);
}

TEST(DetrDebug, MismatchedSizesStillDumpTheRest) {
    TempDir dir;
    const auto pixels = model_fixtures::uniform_rgba(4, 4, 10, 20, 30);
    // Short source buffer: no source picture, the rest is written.
    const auto a = detr_debug::dump_input_to(dir.path(), "t", std::span(pixels).first(20), 4, 4,
                                             tensor_of(inference::kInputValues));
    EXPECT_FALSE(std::filesystem::exists(dir / (a + "-src.png")));
    EXPECT_TRUE(std::filesystem::exists(dir / (a + "-in576.png")));
    EXPECT_TRUE(std::filesystem::exists(dir / (a + "-in576.f32")));
    // Wrong tensor size: no input picture, but the raw file holds all its values.
    const auto b = detr_debug::dump_input_to(dir.path(), "", pixels, 4, 4, tensor_of(12));
    EXPECT_TRUE(b.starts_with("-")) << "an empty tag";
    EXPECT_TRUE(std::filesystem::exists(dir / (b + "-src.png")));
    EXPECT_FALSE(std::filesystem::exists(dir / (b + "-in576.png")));
    // Twelve floats of four bytes each are 48 bytes.
    EXPECT_EQ(std::filesystem::file_size(dir / (b + "-in576.f32")), 48u);
    // Both calls leave their manifest line even though a picture was skipped.
    EXPECT_EQ(manifest_lines(dir.path()).size(), 2u);
}

TEST(DetrDebug, DetectionAndRuntimeLines) {
    TempDir dir;
    std::vector<inference::Detection> five;
    for (unsigned i = 0; i < 5; ++i)
        five.push_back({1, "bird", 0.9f - 0.1f * float(i), 0.1f, 0.2f, 0.55556f, 0.75f});
    // An empty result is logged too, as n=0, which tells a run without detections from a run that
    // was not logged.
    detr_debug::log_detections_to(dir.path(), "tg", "tg-0123abcd", {});
    detr_debug::log_detections_to(dir.path(), "tg", "tg-0123abcd", five);
    detr_debug::log_runtime_to(dir.path(), "tg", "detector.onnx", "3");
    const auto lines = manifest_lines(dir.path());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "tg\tDETS\ttg-0123abcd\tn=0");
    // n gives the full count of five, but only the first three detections are written out. Numbers
    // are rounded to four decimals, so 0.55556 becomes 0.5556.
    EXPECT_EQ(lines[1], "tg\tDETS\ttg-0123abcd\tn=5\tbird=0.9000@[0.1000,0.2000,0.5556,0.7500]"
                        "\tbird=0.8000@[0.1000,0.2000,0.5556,0.7500]"
                        "\tbird=0.7000@[0.1000,0.2000,0.5556,0.7500]");
    EXPECT_EQ(
        lines[2],
        "tg\tRUNTIME\tmodel=detector.onnx\tversion=3\tunits=-\tos=linux\tos_major=-\tencrypted=no");
}

// Runs only inside the child started by EnvironmentSwitchesDumpDetectorRuns.
TEST(DetrDebugChild, DISABLED_RunDetector) {
    // The parent test hands over the model path in this variable. The DISABLED_ prefix keeps a
    // normal run from starting this test without it.
    const char* model = std::getenv("WRENLO_TEST_DETECTOR");
    ASSERT_NE(model, nullptr);
    auto detector = inference::load_rtdetr_from_file(model, false);
    ASSERT_TRUE(detector) << detector.error().message;
    // The size must stay 20 x 10, because the parent looks for it in the manifest.
    const auto pixels = model_fixtures::uniform_rgba(20, 10, 40, 200, 60);
    ASSERT_TRUE(inference::run_rtdetr_sync(*detector, pixels, 20, 10));
}

TEST(DetrDebug, EnvironmentSwitchesDumpDetectorRuns) {
    TempDir dir;
    const auto model = dir / "detector.onnx";
    ASSERT_TRUE(model_fixtures::make_model("detector", model));
    // Neither folder level exists yet, so the dump has to create both.
    const auto dumps = dir / "dumps" / "nested";
    // The assignments in front apply to the child alone. The path through /proc uses the parent's
    // process id and so starts this same test program; /proc/self would mean the shell. The quotes
    // allow spaces in paths, and 2>&1 brings both output streams into child.out.
    const std::string command = "WRENLO_DETR_DUMP='" + dumps.string() +
                                "' WRENLO_DETR_TAG=night WRENLO_TEST_DETECTOR='" + model.string() +
                                "' /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_also_run_disabled_tests "
                                "--gtest_filter=DetrDebugChild.DISABLED_RunDetector 2>&1";
    auto child = testing_support::run_command(command);
    ASSERT_EQ(child.exit_code, 0) << child.out;
    EXPECT_NE(child.out.find("[wrenlo] detr_debug: dumping RT-DETR inputs to " + dumps.string()),
              std::string::npos);
    const auto lines = manifest_lines(dumps);
    // One detector run leaves exactly two lines, the input first and its detections second.
    ASSERT_EQ(lines.size(), 2u);
    const auto input = fields(lines[0]);
    ASSERT_EQ(input.size(), 6u);
    EXPECT_EQ(input[0], "night");
    EXPECT_EQ(input[1], "INPUT");
    // "night-" has 6 characters and the hash part 8, which makes 14. In the same way "src=" with
    // 16 digits makes 20, and "tensor=" with 16 makes 23.
    EXPECT_TRUE(input[2].starts_with("night-") && input[2].size() == 14) << input[2];
    EXPECT_EQ(input[3], "20x10");
    EXPECT_TRUE(input[4].starts_with("src=") && input[4].size() == 20);
    EXPECT_TRUE(input[5].starts_with("tensor=") && input[5].size() == 23);
    const auto dets = fields(lines[1]);
    // Four fixed fields come before the detections, so at least five are needed before dets[4] can
    // be read.
    ASSERT_GE(dets.size(), 5u);
    EXPECT_EQ(dets[0], "night");
    EXPECT_EQ(dets[1], "DETS");
    // The detection line repeats the name from the input line, which links the results to the
    // dumped pictures.
    EXPECT_EQ(dets[2], input[2]);
    EXPECT_EQ(dets[3], "n=4");
    EXPECT_TRUE(dets[4].starts_with("mammal=0.99")) << dets[4];
    for (const char* suffix : {"-src.png", "-in576.png", "-in576.f32"})
        EXPECT_TRUE(std::filesystem::exists(dumps / (input[2] + suffix))) << suffix;
}

} // namespace
