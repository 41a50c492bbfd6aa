// The resources root: target checks, the verified copy, and the staged move at start.
#include "core/resources_dir/resources_dir.hpp"

#include "core/tests/support/requirements.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace resources_dir;
using testing_support::read_file;

// Writes a file, creating its folders.
void put_file(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    testing_support::write_file(path, bytes);
}

// The digest of Debian's b3sum, so the verification is checked against a known BLAKE3.
Result<std::string> b3sum_digest(const fs::path &file) {
    // The digest comes back with the newline the tool prints. That does no harm when two such
    // digests are compared with each other, but a bare digest needs a newline added first.
    auto out = testing_support::run_command("b3sum --no-names '" + file.string() + "' 2>/dev/null");
    if (out.exit_code != 0) return fail(Errc::io, "b3sum failed on " + file.string());
    return out.out;
}

// The environment variables point into a temporary folder, so the record, the log and the default
// root belong to one test. Members are destroyed in reverse order, so env goes before the folder
// its values name.
class ResourcesDir : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("HOME", home.path().string())
            .set("XDG_STATE_HOME", (home / "state").string())
            .set("XDG_DATA_HOME", (home / "share").string());
    }
    // No log file yet gives an empty string, so a failed search reports a missing line and not a
    // read error.
    std::string log() {
        const fs::path path = home / "state/io.vuda.Wrenlo/logs/wrenlo.log";
        return fs::exists(path) ? read_file(path) : std::string();
    }
    // Leaves the record as it stands before a start that has a move to do: the current root is
    // old/Wrenlo Resources and the target is pending. It creates neither folder. A failed write
    // ends this helper, not the test that called it.
    void stage_move(const fs::path &target) {
        config::WrenloConfig record;
        record.resources_dir = (home / "old/Wrenlo Resources").string();
        record.pending_resources_move_to = target.string();
        ASSERT_TRUE(config::write(record));
    }
    testing_support::TempDir home;
    testing_support::ScopedEnv env;
};

// The cases with a byte count name separate new folders, because an accepted target is created on
// disk and would otherwise change the starting point of a later case.
TEST_F(ResourcesDir, CheckTarget) {
    const fs::path current = home / "current";
    put_file(current / "models/m.onnx", "model");
    put_file(home / "busy/models/x", "x");
    fs::create_directories(home / "emptymodels/models");
    struct Case {
        const char *name;
        fs::path target;
        std::uint64_t needed;
        // No value means the free space could not be found out, which must not refuse the target.
        std::optional<std::uint64_t> free;
        std::optional<std::string> refusal;
    };
    // The margin is 5 %: for 1000000 bytes the limit is 1050000, so 1049999 is refused and 1050000
    // is enough. The trailing slash in the same-folder case makes sure that paths are not compared
    // as raw text.
    const Case cases[] = {
        {"empty models folder accepted", home / "emptymodels", 10, std::nullopt, std::nullopt},
        {"non-empty models folder", home / "busy", 10, std::nullopt, "not_empty"},
        {"parent missing", home / "no/such", 10, std::nullopt, "target_unreachable"},
        {"relative target", "relative/Wrenlo Resources", 10, std::nullopt, "target_unreachable"},
        {"same folder", home / "current/", 10, std::nullopt, "same_folder"},
        {"inside the current root", current / "sub", 10, std::nullopt, "nested"},
        {"containing the current root", home.path(), 10, std::nullopt, "nested"},
        {"one byte short of 5 % more", home / "new1", 1000000, 1049999, "no_space"},
        {"exactly 5 % more", home / "new2", 1000000, 1050000, std::nullopt},
        {"unknown free space", home / "new3", 1000000, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = check_target(current, c.target, c.needed, c.free);
        if (!c.refusal) {
            // The message after << is evaluated only when the check fails, that is, when there is
            // a refusal to dereference.
            EXPECT_FALSE(refused) << reason_code(*refused);
            // Acceptance has a side effect: a folder such as new2, absent before the call, exists
            // after it, while the file used to try writing is gone again.
            EXPECT_TRUE(fs::is_directory(c.target));
            EXPECT_FALSE(fs::exists(c.target / ".wrenlo-write-probe"));
        } else {
            ASSERT_TRUE(refused);
            EXPECT_EQ(reason_code(*refused), *c.refusal);
        }
    }
    auto no_space = check_target(current, home / "new4", 1000000, 1049999);
    // Both conditions must hold before the std::get below, which throws if the variant holds
    // another refusal.
    ASSERT_TRUE(no_space && std::holds_alternative<refusal::NoSpace>(*no_space));
    EXPECT_EQ(std::get<refusal::NoSpace>(*no_space).available, 1049999u);
    EXPECT_EQ(reason_code(refusal::NotWritable{"Read-only file system"}),
              "not_writable: Read-only file system");
}

// A picked folder already named Wrenlo Resources is used as it is; otherwise that name is
// appended. The whole last component must match, so Wrenlo Resources2 gets a subfolder.
TEST_F(ResourcesDir, TargetForPickAndRoot) {
    EXPECT_EQ(target_for_pick("/mnt/d/Wrenlo Resources"), fs::path("/mnt/d/Wrenlo Resources"));
    EXPECT_EQ(target_for_pick("/mnt/d"), fs::path("/mnt/d/Wrenlo Resources"));
    EXPECT_EQ(target_for_pick("/mnt/d/Wrenlo Resources2"),
              fs::path("/mnt/d/Wrenlo Resources2/Wrenlo Resources"));
    config::WrenloConfig record;
    EXPECT_EQ(root_from(record, "/support"), fs::path("/support"));
    // A value of blanks counts as unset and falls back to the support folder, while blanks around
    // a real path are trimmed.
    record.resources_dir = "  ";
    EXPECT_EQ(root_from(record, "/support"), fs::path("/support"));
    record.resources_dir = " /r ";
    EXPECT_EQ(root_from(record, "/support"), fs::path("/r"));
}

// The file system and the state of the disk are passed in as functions, so the test needs no real
// mount. USER is set because the disk's folder under /media carries the user's name.
TEST_F(ResourcesDir, Reachability) {
    testing_support::ScopedEnv user;
    user.set("USER", "ana");
    auto exists = [](const fs::path &p) { return p == "/home/ana/R"; };
    auto unplugged = [](const fs::path &) { return false; };
    auto plugged = [](const fs::path &) { return true; };
    config::WrenloConfig record;
    EXPECT_EQ(debug_string(reachability(record, exists, unplugged)), "Ok");
    record.resources_dir = "/home/ana/R";
    EXPECT_EQ(debug_string(reachability(record, exists, unplugged)), "Ok");
    // The first function denies this path in both calls below, so the answer about the disk alone
    // decides between an absent disk and a missing folder. The disk's name is the component after
    // /media/ana.
    record.resources_dir = "/media/ana/BIG/Wrenlo Resources";
    EXPECT_EQ(debug_string(reachability(record, exists, unplugged)),
              R"(DiskAbsent { path: "/media/ana/BIG/Wrenlo Resources", disk: "BIG" })");
    EXPECT_EQ(debug_string(reachability(record, exists, plugged)),
              R"(Missing("/media/ana/BIG/Wrenlo Resources"))");
}

// The copy is broken in three ways, each showing one kind of message: a missing file is reported
// as a count, a different length as sizes, and equal length with other bytes as content.
TEST_F(ResourcesDir, VerifyCopy) {
    put_file(home / "a/1", "one");
    put_file(home / "a/sub/2", "two");
    put_file(home / "a/sub/3", "three");
    fs::copy(home / "a", home / "b", fs::copy_options::recursive);
    EXPECT_EQ(verify_copy(home / "a", home / "b"), std::nullopt);

    fs::remove(home / "b/sub/3");
    EXPECT_EQ(verify_copy(home / "a", home / "b"), "2 files copied out of 3");
    put_file(home / "b/sub/3", "thre");
    EXPECT_EQ(verify_copy(home / "a", home / "b"), "sub/3 differs (5 \u2192 4 bytes)");
    // THREE has the same five bytes of length as three, so counts and sizes agree and only the
    // digest can tell them apart.
    put_file(home / "b/sub/3", "THREE");
    EXPECT_EQ(verify_copy(home / "a", home / "b"), "sub/3 content differs");
    // A link in the copy is neither listed nor followed.
    fs::create_symlink(home / "a/1", home / "b/extra");
    // With the file restored, the link is the one difference left. If it were listed, the copy
    // would hold 4 files against 3.
    put_file(home / "b/sub/3", "three");
    EXPECT_EQ(verify_copy(home / "a", home / "b"), std::nullopt);

    // The same with Debian's b3sum as the digest.
    WRENLO_REQUIRE(testing_support::missing_tool("b3sum"));
    put_file(home / "b/sub/3", "THREE");
    EXPECT_EQ(verify_copy(home / "a", home / "b", b3sum_digest), "sub/3 content differs");
    put_file(home / "b/sub/3", "three");
    EXPECT_EQ(verify_copy(home / "a", home / "b", b3sum_digest), std::nullopt);
}

TEST_F(ResourcesDir, FileDigestMatchesB3sum) {
    WRENLO_REQUIRE(testing_support::missing_tool("b3sum"));
    // BLAKE3 hashes in chunks of 1024 bytes, so the sizes sit just below, on and above one chunk.
    // The larger ones need many chunks, and 0 covers the empty file.
    for (std::size_t size : {0u, 1u, 1023u, 1024u, 1025u, 65537u, (1u << 20) + 7u, 3u << 20}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        // i * 31 alone repeats every 256 bytes; the term i / 251 breaks that, so byte 256 is 1
        // where byte 0 is 0. Chunks therefore differ, and swapping them would change the digest.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
        const fs::path file = home / ("f" + std::to_string(size));
        put_file(file, bytes);
        auto ours = blake3_file(file);
        ASSERT_TRUE(ours);
        auto theirs = b3sum_digest(file);
        ASSERT_TRUE(theirs);
        EXPECT_EQ(*ours + "\n", *theirs);
    }
    // A file that can't be read gives an error and not the digest of empty input.
    EXPECT_FALSE(blake3_file(home / "missing"));
}

// The model takes 1000 bytes, so 1050 are needed with the margin and 1049 fall one short. A
// refusal must leave the old root in use and its files untouched.
TEST_F(ResourcesDir, MoveWithTooLittleSpaceIsRefused) {
    const fs::path old_root = home / "old/Wrenlo Resources";
    put_file(old_root / "models/m.onnx", std::string(1000, 'm'));
    stage_move(home / "new/Wrenlo Resources");
    // The target's parent has to exist, or the refusal would be target_unreachable and not the
    // lack of space tested here.
    fs::create_directories(home / "new");
    auto outcome = apply_pending_now_in(home / "share/io.vuda.Wrenlo", [](const fs::path &) {
        return std::optional<std::uint64_t>(1049);
    });
    ASSERT_TRUE(std::holds_alternative<outcome::Failed>(outcome));
    EXPECT_EQ(std::get<outcome::Failed>(outcome).reason, "no_space");
    const auto record = config::read();
    EXPECT_EQ(record.resources_move_error, "no_space");
    // The staging is cleared after a failure too, so the move is not tried again at the next
    // start; the reason stays in the record.
    EXPECT_EQ(record.pending_resources_move_to, std::nullopt);
    EXPECT_EQ(record.resources_dir, old_root.string());
    EXPECT_NE(log().find("[wrenlo] [resources] staged move NOT done (no_space); staying on " +
                         old_root.string() + "\n"),
              std::string::npos)
        << log();
    EXPECT_TRUE(fs::exists(old_root / "models/m.onnx"));
}

TEST_F(ResourcesDir, MoveWithRoomIsVerifiedAndTheOldCopyRemoved) {
    const fs::path old_root = home / "old/Wrenlo Resources";
    const fs::path target = home / "new/Wrenlo Resources";
    put_file(old_root / "models/m.onnx", std::string(3000, 'm'));
    put_file(old_root / "models/species/pack.bin", "pack");
    put_file(old_root / "other.txt", "not ours");
    stage_move(target);
    fs::create_directories(home / "new");
    auto outcome = apply_pending_now_in(home / "share/io.vuda.Wrenlo", [](const fs::path &) {
        return std::optional<std::uint64_t>(1u << 30);
    });
    ASSERT_TRUE(std::holds_alternative<outcome::Moved>(outcome));
    const auto &moved = std::get<outcome::Moved>(outcome);
    // 3000 + 4 bytes: the other file in the old root is neither counted nor copied. The same total
    // appears in the log as 0.00 GB.
    EXPECT_EQ(moved.bytes, 3004u);
    EXPECT_EQ(read_file(target / "models/species/pack.bin"), "pack");
    EXPECT_FALSE(fs::exists(target / "terrain")) << "a missing terrain folder is not made up";
    EXPECT_FALSE(fs::exists(target / "other.txt"));
    EXPECT_FALSE(fs::exists(old_root / "models"));
    EXPECT_TRUE(fs::exists(old_root / "other.txt")) << "only models and terrain are removed";
    const auto record = config::read();
    EXPECT_EQ(record.resources_dir, target.string());
    EXPECT_EQ(record.resources_move_error, std::nullopt);
    EXPECT_EQ(record.pending_resources_move_to, std::nullopt);
    EXPECT_NE(log().find("[resources] moved 0.00 GB " + old_root.string() + " \u2192 " +
                         target.string() + " (verified)"),
              std::string::npos)
        << log();
}

// The support folder is the root used when none is set, so after this move the record holds no
// path. The old root has terrain but no models folder, which must not stop the move.
TEST_F(ResourcesDir, MovingBackToTheSupportFolderClearsTheSetting) {
    const fs::path support = home / "share/io.vuda.Wrenlo";
    put_file(home / "old/Wrenlo Resources/terrain/t.pack", "tile");
    stage_move(support);
    fs::create_directories(support);
    // No free-space function is passed, so the default one applies.
    auto outcome = apply_pending_now_in(support);
    ASSERT_TRUE(std::holds_alternative<outcome::Moved>(outcome));
    EXPECT_EQ(config::read().resources_dir, std::nullopt);
    EXPECT_EQ(read_file(support / "terrain/t.pack"), "tile");
    // The move leaves nothing in the old root, so the folder itself is removed. In the test above,
    // other.txt keeps it in place.
    EXPECT_FALSE(fs::exists(home / "old/Wrenlo Resources")) << "an emptied Wrenlo Resources goes";
}

// The staged path differs from the root by its trailing slash, and neither folder has been
// created, so the two must compare equal without help from the disk. Nothing is moved, and the
// pending entry must still go.
TEST_F(ResourcesDir, StagedTargetEqualToTheRootOnlyClearsTheStaging) {
    stage_move(home / "old/Wrenlo Resources/");
    auto outcome = apply_pending_now_in(home / "share/io.vuda.Wrenlo");
    EXPECT_TRUE(std::holds_alternative<outcome::Nothing>(outcome));
    EXPECT_EQ(config::read().pending_resources_move_to, std::nullopt);
}

} // namespace
