// Verified installation: digest, archive unpacking, placement, parking and the record.
#include "core/download/install.hpp"

#include "core/download/installed.hpp"
#include "core/download/pending.hpp"
#include "core/hash/sha256.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/zip_builder.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;
using testing_support::ZipEntry;

// The archive path is built from the install name, "d4a1f8.onnx" giving "packs/d4a1f8.onnx.zip",
// and the error messages checked below quote that path. The "2" after the install name is the
// version that ends up in installed.json.
download::ResourceSpec zip_spec(std::string id = "gate-insect",
                                std::string install_as = "d4a1f8.onnx") {
    return download::ResourceSpec{id,
                                  "packs/" + install_as + ".zip",
                                  install_as,
                                  "2",
                                  "2.5",
                                  download::Role::Gate,
                                  download::Backend::Any,
                                  std::nullopt,
                                  10,
                                  false};
}

// Members are destroyed in reverse order, so env_ goes first, while the state folder its variable
// points into still exists. The two temporary folders keep state files apart from archives and
// models.
class Install : public testing::Test {
protected:
    Install() { env_.set("XDG_STATE_HOME", (state_ / "state").string()); }
    // The folder is named but not created, so a test can tell from its absence that a refused
    // install wrote nothing.
    fs::path models() const { return dir_ / "models"; }
    // Each call writes to the same path, so an archive has to be installed before the next one is
    // built.
    fs::path archive(const std::vector<ZipEntry>& entries) {
        const fs::path path = dir_ / "download.part";
        testing_support::write_zip(path, entries);
        return path;
    }

    testing_support::TempDir state_, dir_;
    testing_support::ScopedEnv env_;
};

TEST_F(Install, DigestIsCheckedBeforeAnythingIsWritten) {
    const fs::path file = archive({{"d4a1f8.onnx", "model"}});
    auto spec = zip_spec();
    spec.sha256 = std::string(64, '0');
    auto refused = download::install_zip(file, spec, models());
    ASSERT_FALSE(refused);
    // The file can still be hashed after the refusal, and it is installed further down, so a
    // mismatch leaves the download in place.
    const std::string digest = *hash::sha256_file(file);
    EXPECT_EQ(refused.error().message, "sha256 mismatch for packs/d4a1f8.onnx.zip: expected " +
                                           std::string(64, '0') + ", got " + digest);
    EXPECT_FALSE(fs::exists(models()));

    // The digest is compared without regard to case: the upper-case form of the right value is
    // accepted. The cast to unsigned char is needed because toupper is undefined for negative
    // values.
    std::string upper = digest;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    spec.sha256 = upper;
    auto installed = download::install_zip(file, spec, models());
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(read_file(models() / "d4a1f8.onnx"), "model");
    EXPECT_EQ(read_file(models() / "installed.json"), "{\n  \"gate-insect\": \"2\"\n}");
    EXPECT_FALSE(fs::exists(models() / ".staging-gate-insect"));
}

TEST_F(Install, NamesMustBePlainFileNames) {
    const fs::path file = archive({{"a", "x"}});
    // Each pair spoils either the id or the install name. Both matter because both become path
    // parts: the id names the staging folder, ".staging-" plus the id, and the install name is the
    // destination inside the models folder.
    for (auto [id, name] :
         {std::pair{"../x", "ok"}, {"ok", "../x"}, {"", "ok"}, {"ok", "/abs"}, {"..", "ok"}}) {
        auto refused = download::install_zip(file, zip_spec(id, name), models());
        EXPECT_FALSE(refused) << id << " " << name;
    }
    EXPECT_FALSE(fs::exists(models()));
    // This is where "../x" would lead when taken from the models folder.
    EXPECT_FALSE(fs::exists(dir_ / "x"));
}

TEST_F(Install, ArchiveShapes) {
    // One top folder: installed under the install name whatever its name in the archive.
    auto folder = download::install_zip(
        archive(
            {{"Pkg.mlmodelc/", ""}, {"Pkg.mlmodelc/model.bin", "m"}, {"Pkg.mlmodelc/sub/w", "w"}}),
        zip_spec("eye", "2e91a7.mlmodelc"), models());
    // The single top folder is unwrapped and renamed: "Pkg.mlmodelc/sub/w" becomes
    // "2e91a7.mlmodelc/sub/w", with no Pkg.mlmodelc level left in between.
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(read_file(models() / "2e91a7.mlmodelc" / "sub" / "w"), "w");
    EXPECT_FALSE(fs::exists(models() / ".staging-eye"));

    // Two top files: the staging folder itself, "__MACOSX" carried inside.
    auto two = download::install_zip(archive({{"a", "1"}, {"b", "2"}, {"__MACOSX/._a", "junk"}}),
                                     zip_spec("two", "two.d"), models());
    ASSERT_TRUE(two) << two.error().message;
    EXPECT_EQ(read_file(models() / "two.d" / "b"), "2");
    EXPECT_TRUE(fs::exists(models() / "two.d" / "__MACOSX"));

    auto empty = download::install_zip(archive({{"__MACOSX/._a", "junk"}, {".DS_Store", "x"}}),
                                       zip_spec("none", "none.onnx"), models());
    // "__MACOSX" and ".DS_Store" do not count as content, so an archive holding nothing else is an
    // error. The staging folder is removed on this path too.
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "packs/none.onnx.zip extracted to nothing");
    EXPECT_FALSE(fs::exists(models() / ".staging-none"));

    auto broken = download::install_zip(dir_ / "missing.zip", zip_spec(), models());
    ASSERT_FALSE(broken);
    // Only the start is compared, as it names the step and the archive; the rest is the reason
    // reported when opening fails.
    EXPECT_TRUE(broken.error().message.starts_with("extract packs/d4a1f8.onnx.zip: open zip: "))
        << broken.error().message;
}

TEST_F(Install, HostileEntriesWriteNothingOutsideStaging) {
    auto installed = download::install_zip(archive({{"../escape", "bad"},
                                                    {"ok/../../escape2", "bad"},
                                                    {"/abs", "bad"},
                                                    {"link", "/etc/passwd", true},
                                                    {"model.onnx", "good"}}),
                                           zip_spec(), models());
    // The bad entries are passed over and do not fail the install. They also leave no trace in the
    // staging folder: model.onnx is the lone top entry, so it is placed as the file d4a1f8.onnx.
    // Had the link been kept, there would be two top entries and a folder would be placed.
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(read_file(models() / "d4a1f8.onnx"), "good");
    EXPECT_FALSE(fs::exists(dir_ / "escape"));
    // Entries are unpacked in a staging folder inside the models folder, so "../escape" would end
    // up here.
    EXPECT_FALSE(fs::exists(models() / "escape"));
    EXPECT_FALSE(fs::exists(dir_ / "escape2"));
    EXPECT_FALSE(fs::exists(fs::path("/abs")));
}

TEST_F(Install, ExpansionPastItsCapFails) {
    // 64 MiB + 1 of zeros compresses to almost nothing.
    auto spec = zip_spec();
    // With so small a declared size the cap lies below the 67108865 bytes of the entry, that is 64
    // * 1048576 + 1. A larger size could lift the cap and let the archive through.
    spec.size = 1;
    auto refused = download::install_zip(archive({{"big", std::string((64u << 20) + 1, '\0')}}),
                                         spec, models());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("extract packs/d4a1f8.onnx.zip: archive expands past"),
              std::string::npos)
        << refused.error().message;
}

TEST_F(Install, PlainFileParkedWhenTheRenameFailsAndPlacedLater) {
    // The id must exist in the embedded manifest, since the result is dereferenced unchecked. This
    // resource installs as the plain file 01ef96.pak, so the download is placed without unpacking.
    auto spec = *download::ModelManifest::embedded().by_id("detector-onnx");
    fs::create_directories(models());
    write_file(models() / "01ef96.pak", "old");
    // An earlier parked version is already there and has to give way to the new one.
    write_file(models() / "01ef96.pak.pending", "stale");
    const fs::path part = dir_ / "detector-onnx.part";
    write_file(part, "new");

    download::InstallOptions busy;
    // This replacement fails for every pair of paths and moves nothing. The new file still ends up
    // parked, so parking does not depend on this function succeeding.
    busy.rename = [](const fs::path&, const fs::path&) {
        return std::make_error_code(std::errc::text_file_busy);
    };
    testing::internal::CaptureStderr();
    auto installed = download::install_zip(part, spec, models(), busy);
    const auto log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(installed) << installed.error().message;
    // The final path is returned even though that file still has the old content, so a caller
    // cannot tell from the result that the new version is parked.
    EXPECT_EQ(*installed, models() / "01ef96.pak");
    EXPECT_NE(log.find("[models] " + (models() / "01ef96.pak").string() +
                       " est en cours d'utilisation ("),
              std::string::npos)
        << log;
    EXPECT_EQ(read_file(models() / "01ef96.pak.pending"), "new");
    // The record names the new version as soon as the file is parked, before apply_pending has
    // moved it into place. The value 3 comes from the manifest.
    EXPECT_EQ(download::InstalledState::load(models()).version_of("detector-onnx"), "3");
    EXPECT_EQ(download::apply_pending(models()), 1u);
    EXPECT_EQ(read_file(models() / "01ef96.pak"), "new");

    // A new placement discards a stale parked version even when it goes straight in.
    write_file(models() / "01ef96.pak.pending", "stale");
    write_file(part, "newer");
    // No options are passed here, so the real rename is used and the file goes straight in.
    ASSERT_TRUE(download::install_zip(part, spec, models()));
    EXPECT_EQ(read_file(models() / "01ef96.pak"), "newer");
    EXPECT_FALSE(fs::exists(models() / "01ef96.pak.pending"));
}

TEST_F(Install, ShardInstallRetiresTheSingleFile) {
    fs::create_directories(models());
    write_file(models() / "species.usearch", "single");
    download::InstalledState state;
    // The record must be saved before the install, which reads it from the folder and adds its own
    // entry to it.
    state.versions = {{"index", "2"}};
    ASSERT_TRUE(state.save(models()));
    auto spec = *download::ModelManifest::embedded().by_id("index-rest");
    ASSERT_TRUE(download::install_zip(archive({{"f30b72.usearch", "shard"}}), spec, models()));
    EXPECT_FALSE(fs::exists(models() / "species.usearch"));
    // The "index" entry stays in the record although its file has just been removed; retiring a
    // file does not edit the record.
    EXPECT_EQ(read_file(models() / "installed.json"),
              "{\n  \"index\": \"2\",\n  \"index-rest\": \"1\"\n}");
}

TEST(Place, FolderReplacedAndErrorsCarryTheirContext) {
    testing_support::TempDir dir;
    fs::create_directories(dir / "new" / "x");
    // The destination exists and is not empty. A plain POSIX rename refuses such a target, so the
    // old folder must be moved or removed first.
    fs::create_directories(dir / "dest" / "old");
    auto placed = download::place(dir / "new", dir / "dest");
    ASSERT_TRUE(placed);
    // The value is false because the folder went straight in and was not parked.
    EXPECT_FALSE(*placed);
    EXPECT_TRUE(fs::exists(dir / "dest" / "x"));
    auto missing = download::place(dir / "gone", dir / "dest2");
    ASSERT_FALSE(missing);
    // The suffix is added to the whole name and does not replace the extension, so the final name
    // is found again by cutting it off.
    EXPECT_EQ(download::pending_path(dir / "a.pak"), dir / "a.pak.pending");
}

} // namespace
