// installed.json, the need test, the role lookup and the index tidying.
#include "core/download/installed.hpp"

#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using download::InstalledState;
using download::NeedKind;
using testing_support::read_file;
using testing_support::write_file;

// The lookup result is dereferenced unchecked, so each id passed in must be in the embedded
// manifest.
download::ResourceSpec spec_of(std::string_view id) {
    return *download::ModelManifest::embedded().by_id(id);
}

TEST(InstalledState, LoadAndSaveText) {
    testing_support::TempDir models;
    struct Case {
        std::string text;
        std::size_t count;
    };
    // The count is the number of entries after loading. A repeated key counts once. A value that
    // is not a string, a top level that is not an object, text after the object and an empty file
    // each give an empty state, not an error.
    const Case cases[] = {
        {R"({"a":"1","b":"2"})", 2}, {R"({"a":"1","a":"3"})", 1},
        {R"({"a":1})", 0},           {R"(["a"])", 0},
        {R"({"a":"1"} x)", 0},       {"", 0},
    };
    for (const auto& c : cases) {
        write_file(models / "installed.json", c.text);
        EXPECT_EQ(InstalledState::load(models.path()).versions.size(), c.count) << c.text;
    }
    write_file(models / "installed.json", R"({"a":"1","a":"3"})");
    // Of two entries with the same key, the later one is kept.
    EXPECT_EQ(InstalledState::load(models.path()).version_of("a"), "3");
    // A folder that does not exist reads as nothing installed.
    EXPECT_TRUE(InstalledState::load(models / "none").versions.empty());

    // Saving creates the missing folder. An empty state is written as bare braces without a line
    // break.
    ASSERT_TRUE(InstalledState{}.save(models / "new"));
    EXPECT_EQ(read_file(models / "new" / "installed.json"), "{}");
    InstalledState state;
    state.versions = {{"index-rest", "1"}, {"Zeta", "2"}, {"detector-onnx", "3"}};
    ASSERT_TRUE(state.save(models.path()));
    // Keys are sorted by byte value, which puts "Zeta" before "detector-onnx", as capitals come
    // before small letters.
    EXPECT_EQ(read_file(models / "installed.json"),
              "{\n  \"Zeta\": \"2\",\n  \"detector-onnx\": \"3\",\n  \"index-rest\": \"1\"\n}");
    // Only the file itself is left: the replacement leaves no temporary file behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(models.path()))
        ++entries;
    // The folder "new" was created by the save further up, so two entries means that
    // installed.json was replaced without anything left beside it.
    EXPECT_EQ(entries, 2u); // installed.json and "new"
}

TEST(Needs, AbsentOutdatedAndExtraFolders) {
    testing_support::TempDir models, extra;
    // The three specs cover the three outcomes: index-insect has no file, detector-onnx has a file
    // but another version on record, and gate-insect is present with the version it should have.
    const std::vector<download::ResourceSpec> specs = {
        spec_of("index-insect"), spec_of("detector-onnx"), spec_of("gate-insect")};
    write_file(models / "01ef96.pak", "x");
    fs::create_directory(models / "d4a1f8.onnx"); // a folder counts as present
    InstalledState state;
    state.versions = {{"gate-insect", "2"}, {"detector-onnx", "old"}};
    // needs_in gets only the folder, so the versions have to be on disk before it is called.
    ASSERT_TRUE(state.save(models.path()));

    auto needs = download::needs_in(specs, models.path(), {});
    // The needs keep the order of the specs, with the satisfied gate-insect left out. The index
    // checks below rely on this.
    ASSERT_EQ(needs.size(), 2u);
    EXPECT_EQ(needs[0].spec.id, "index-insect");
    EXPECT_EQ(needs[0].kind, NeedKind::Absent);
    EXPECT_EQ(needs[1].spec.id, "detector-onnx");
    EXPECT_EQ(needs[1].kind, NeedKind::Outdated);
    EXPECT_EQ(download::specs_of(needs, NeedKind::Outdated).size(), 1u);
    // index-insect is the single absent spec, so the total is its size in the embedded manifest.
    // This number has to change together with the manifest.
    EXPECT_EQ(download::total_size(download::specs_of(needs, NeedKind::Absent)), 556339377u);

    // The single-file alias counts only in extra folders.
    write_file(models / "species.usearch", "x");
    // index-insect is still reported as needed, although the single index file now lies in the
    // models folder.
    EXPECT_EQ(download::needs_in(specs, models.path(), {}).front().spec.id, "index-insect");
    write_file(extra / "species.usearch", "x");
    const std::vector<fs::path> extras = {extra.path()};
    // The same file in an extra folder does satisfy index-insect, which leaves detector-onnx as
    // the one need.
    EXPECT_EQ(download::missing_or_outdated_in(specs, models.path(), extras).size(), 1u);

    EXPECT_TRUE(download::needs_download(specs[1], models.path(), state));
    EXPECT_FALSE(download::needs_download(specs[2], models.path(), state));
    // This call takes no extra folders, so index-insect is needed here even though the call above
    // accepted the alias.
    EXPECT_TRUE(download::needs_download(specs[0], models.path(), state));
}

TEST(ResolveInstalled, FolderOrderBeforeNameOrderAndMessage) {
    testing_support::TempDir first, second;
    write_file(first / "2e91b3.onnx", "x");
    fs::create_directory(second / "2e91a7.mlmodelc");
    const std::vector<fs::path> folders = {first.path(), second.path()};
    // The first folder that holds any file for the role wins, whatever the second folder offers
    // under another accepted name.
    EXPECT_EQ(download::resolve_installed_in(download::Role::EyeDetector, folders),
              first / "2e91b3.onnx");
    EXPECT_FALSE(download::resolve_installed_in(download::Role::Gate, folders));

    testing_support::TempDir home;
    testing_support::ScopedEnv env;
    // Each variable that steers the search is set or cleared, so models installed on the machine
    // running the test cannot change the result.
    env.set("HOME", home.path().string()).set("XDG_DATA_HOME", (home / "share").string());
    env.set("XDG_STATE_HOME", (home / "state").string()).unset("WRENLO_DEV");
    env.set("WRENLO_MODEL_DIR", first.path().string());
    EXPECT_EQ(download::resolve_installed(download::Role::EyeDetector), first / "2e91b3.onnx");
    auto missing = download::require_installed(download::Role::Gate);
    ASSERT_FALSE(missing);
    // The two ends of the message are checked separately, leaving the text between them open.
    EXPECT_TRUE(missing.error().message.starts_with(
        "no model installed for Gate. Looked for [\"d4a1f8.onnx\"] under $WRENLO_MODEL_DIR, "))
        << missing.error().message;
    EXPECT_TRUE(missing.error().message.ends_with(
        "/models, <data_dir>/models and the dev Model/ directory."));
}

TEST(IndexTidying, ShardAndSingleFileNeverCoexist) {
    testing_support::TempDir state_home, models;
    testing_support::ScopedEnv env;
    env.set("XDG_STATE_HOME", state_home.path().string());
    // The list mixes the single file, two shards, one of them with an upper-case extension, and
    // two unfinished files whose names merely contain a resource's name.
    for (auto name : {"species.usearch", "c1d9a4.usearch", "f30b72.USEARCH",
                      "c1d9a4.usearch.pending", "index-rest.part"})
        write_file(models / name, "x");

    testing::internal::CaptureStderr();
    download::retire_shards(spec_of("index-insect"), models.path()); // not the single file
    download::retire_legacy_index(spec_of("index"), models.path());  // not a shard
    // No output means neither call removed anything: each function acts only when the spec it is
    // given is of its own kind.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    // Installing the single file makes the shards obsolete. The extension is matched without
    // regard to case, so f30b72.USEARCH goes as well, while the names ending in .pending and .part
    // stay.
    download::retire_shards(spec_of("index"), models.path());
    const auto shards_log = testing::internal::GetCapturedStderr();
    EXPECT_NE(shards_log.find("[models] fragment d'index retire (retour au fichier unique): "),
              std::string::npos);
    EXPECT_TRUE(fs::exists(models / "species.usearch"));
    EXPECT_FALSE(fs::exists(models / "c1d9a4.usearch"));
    EXPECT_FALSE(fs::exists(models / "f30b72.USEARCH"));
    EXPECT_TRUE(fs::exists(models / "c1d9a4.usearch.pending"));
    EXPECT_TRUE(fs::exists(models / "index-rest.part"));

    testing::internal::CaptureStderr();
    // This is the opposite direction. No shard in its final place is left by now, so the single
    // file is retired because of the spec passed in, without a check that a shard is there.
    download::retire_legacy_index(spec_of("index-rest"), models.path());
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "[models] index monolithique retire apres migration: "),
              std::string::npos);
    EXPECT_FALSE(fs::exists(models / "species.usearch"));
}

} // namespace
