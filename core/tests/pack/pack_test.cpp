// Species packs: listing, the writers, the merge into the global index and removal, over packs
// the tests write in a private home folder.
#include "core/pack/pack.hpp"

#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <usearch/index_dense.hpp>

namespace pack_test {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

// A unit vector along axis `k`.
std::vector<float> axis_vector(std::size_t k) {
    std::vector<float> v(pack::EMBED_DIM, 0.0f);
    // The remainder keeps k inside the vector: with 1024 dimensions, k = 1024 falls on axis 0
    // again.
    v[k % pack::EMBED_DIM] = 1.0f;
    return v;
}

// HOME is redirected in the constructor, before a manager is made, so default_paths leads into the
// temporary folder. manager() makes a new PackManager on each call, so a test sees the state of
// the files and not something an earlier object remembered.
class Packs : public ::testing::Test {
protected:
    Packs() { env_.set("HOME", home_.path().string()); }

    pack::PackManager manager() {
        auto m = pack::PackManager::default_paths();
        EXPECT_TRUE(m) << m.error().message;
        return *m;
    }

    // A pack of `species` entries whose vector i lies along axis `first_axis + i`.
    void add_pack(const std::string& name, std::size_t species, std::size_t first_axis) {
        const fs::path folder = manager().pack_dir(name);
        ASSERT_TRUE(pack::write_pack_manifest(folder, {name, "1.0", "aves", species}));
        nlohmann::json list = nlohmann::json::array();
        std::vector<std::vector<float>> vectors;
        for (std::size_t i = 0; i < species; ++i) {
            // An entry is a pair of a taxonomy array, with null for an unset rank, and a common
            // name. Element [0][2] joins pack name and index, such as "a0", and the merge test
            // uses it to tell entries apart.
            list.push_back({{"Animalia", nullptr, name + std::to_string(i)}, "Common " + name});
            vectors.push_back(axis_vector(first_axis + i));
        }
        write_file(folder / "species.json", list.dump());
        ASSERT_TRUE(pack::write_pack_embeddings(folder, vectors));
    }

    testing_support::TempDir home_;
    testing_support::ScopedEnv env_;
};

TEST_F(Packs, NoHomeFolder) {
    env_.unset("HOME");
    auto m = pack::PackManager::default_paths();
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message, "cannot determine home directory");
}

TEST_F(Packs, ListingSkipsForeignEntriesAndFailsOnABadManifest) {
    EXPECT_TRUE(manager().list_installed()->empty()); // no packs folder yet
    add_pack("b", 1, 0);
    add_pack("a", 1, 1);
    // A folder without a manifest and a loose file are passed over. A manifest that exists but
    // lacks a key, as in pack c below, makes the whole listing fail.
    fs::create_directories(manager().pack_dir("foreign"));
    write_file(manager().packs_dir() / "loose.txt", "x");
    auto listed = manager().list_installed();
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->size(), 2u);
    // b was added first, so this order comes from the names and not from the time of creation.
    EXPECT_EQ((*listed)[0].name, "a");
    EXPECT_EQ((*listed)[1].name, "b");
    // The text is compared byte for byte, which fixes the key order, the indent of two blanks and
    // the missing final newline.
    EXPECT_EQ(read_file(manager().pack_dir("a") / "manifest.json"),
              "{\n  \"name\": \"a\",\n  \"version\": \"1.0\",\n  \"animal_class\": \"aves\",\n"
              "  \"species_count\": 1\n}");

    fs::create_directories(manager().pack_dir("c"));
    write_file(manager().pack_dir("c") / "manifest.json", R"({"name": "c", "version": "1"})");
    auto bad = manager().list_installed();
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("animal_class"), std::string::npos) << bad.error().message;
}

TEST_F(Packs, MergeGivesKeysInPackOrder) {
    // b is written before a, yet the merge must take a first: a gets keys 0 and 1, b gets 2 to 4.
    add_pack("b", 3, 10);
    add_pack("a", 2, 20);
    ASSERT_TRUE(manager().rebuild_global_index());

    const auto catalog = nlohmann::json::parse(read_file(manager().global_catalog_path()));
    ASSERT_EQ(catalog.size(), 5u);
    EXPECT_EQ(catalog[0][0][2], "a0");
    EXPECT_EQ(catalog[1][0][2], "a1");
    EXPECT_EQ(catalog[2][0][2], "b0");
    EXPECT_EQ(catalog[4][0][2], "b2");
    EXPECT_EQ(read_file(manager().global_catalog_path()), catalog.dump()); // compact

    namespace us = unum::usearch;
    auto loaded = us::index_dense_t::make(manager().global_index_path().string().c_str(), true);
    ASSERT_TRUE(loaded) << loaded.error.what();
    us::index_dense_t& index = loaded.index;
    EXPECT_EQ(index.size(), 5u);
    EXPECT_EQ(index.dimensions(), pack::EMBED_DIM);
    // Key k holds the vector of entry k.
    const std::pair<std::uint64_t, std::size_t> expected[] = {{0, 20}, {1, 21}, {2, 10}, {4, 12}};
    for (const auto& [key, along] : expected) {
        // Different axes are at right angles, so just one stored vector matches the query exactly
        // and the nearest result is unambiguous.
        auto found = index.search(axis_vector(along).data(), 1);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].member.key, key) << along;
    }
}

TEST_F(Packs, EmbeddingByteCounts) {
    struct Case {
        std::size_t extra_bytes;
        bool merges;
    };
    // Three vectors take 3 × 1024 × 4 = 12288 bytes. One extra byte makes no whole float and is
    // expected to be ignored. Four bytes make one more float, and 12292 bytes no longer divide
    // into whole vectors.
    const Case cases[] = {{0, true}, {1, true}, {4, false}};
    for (const auto& c : cases) {
        // Writes the pack afresh in each round, so the extra bytes of an earlier case do not add
        // up.
        add_pack("p", 3, 0);
        const fs::path file = manager().pack_dir("p") / "embeddings.f32";
        write_file(file, read_file(file) + std::string(c.extra_bytes, '\0'));
        auto done = manager().rebuild_global_index();
        EXPECT_EQ(bool(done), c.merges) << c.extra_bytes;
        if (!c.merges) {
            EXPECT_EQ(done.error().message,
                      file.string() + ": byte count 12292 not divisible by EMBED_DIM 1024");
        }
    }
    // Vectors and entries that do not match.
    write_file(manager().pack_dir("p") / "embeddings.f32", std::string(4096 * 2, '\0'));
    // 8192 bytes are exactly two vectors, so the byte count passes and the comparison with the
    // three species entries has to fail.
    auto mismatch = manager().rebuild_global_index();
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().message, "embeddings.f32 has 2 vectors, species.json has 3");
}

TEST_F(Packs, FailedRebuildKeepsThePreviousFiles) {
    add_pack("a", 2, 0);
    ASSERT_TRUE(manager().rebuild_global_index());
    const std::string before = read_file(manager().global_catalog_path());
    // Spoils the pack only after a good rebuild, so that there are earlier global files to
    // preserve.
    write_file(manager().pack_dir("a") / "species.json", "not json");
    EXPECT_FALSE(manager().rebuild_global_index());
    EXPECT_EQ(read_file(manager().global_catalog_path()), before);
    EXPECT_TRUE(fs::exists(manager().global_index_path()));
}

TEST_F(Packs, RemovingTheLastPackDeletesBothGlobalFiles) {
    add_pack("a", 2, 0);
    add_pack("b", 1, 5);
    ASSERT_TRUE(manager().rebuild_global_index());
    ASSERT_TRUE(manager().remove_pack("a"));
    EXPECT_FALSE(fs::exists(manager().pack_dir("a")));
    // No rebuild is called in between: remove_pack itself has to merge what is left, here the
    // single entry of b.
    EXPECT_EQ(nlohmann::json::parse(read_file(manager().global_catalog_path())).size(), 1u);
    // With no pack left there is nothing to merge, and files left behind would still offer the
    // species of removed packs.
    ASSERT_TRUE(manager().remove_pack("b"));
    EXPECT_FALSE(fs::exists(manager().global_index_path()));
    EXPECT_FALSE(fs::exists(manager().global_catalog_path()));
}

TEST_F(Packs, NamesThatAreNotOnePackFailLikeAMissingPack) {
    add_pack("a", 1, 0);
    // Joined to the packs folder, "", "." and "a/.." lead to that folder itself, ".." to its
    // parent, and "/tmp" replaces the path altogether, as an absolute path does. Each must fail
    // with the message for a missing pack, and the checks after the loop make sure that nothing
    // was deleted.
    for (const std::string name : {"", ".", "..", "a/..", "../packs", "missing", "/tmp"}) {
        auto removed = manager().remove_pack(name);
        ASSERT_FALSE(removed) << name;
        EXPECT_EQ(removed.error().message, "pack '" + name + "' not installed");
    }
    EXPECT_TRUE(fs::exists(manager().pack_dir("a")));
    EXPECT_TRUE(fs::exists(manager().packs_dir()));
}

TEST_F(Packs, EmbeddingsOfTheWrongLengthWriteNothing) {
    const fs::path folder = home_ / "pack";
    fs::create_directories(folder);
    // The first vector is fine and the second is one value short. The lengths have to be checked
    // before writing starts, or a file holding only the first vector could remain.
    auto written = pack::write_pack_embeddings(
        folder, {axis_vector(0), std::vector<float>(pack::EMBED_DIM - 1, 0.5f)});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "embedding dim 1023 != EMBED_DIM 1024");
    EXPECT_FALSE(fs::exists(folder / "embeddings.f32"));
    ASSERT_TRUE(pack::write_pack_embeddings(folder, {axis_vector(1)}));
    const std::string bytes = read_file(folder / "embeddings.f32");
    ASSERT_EQ(bytes.size(), 4096u);
    // Axis 1 occupies bytes 4 to 7. 1.0f is 0x3F800000, so the lowest byte first gives 00 00 80
    // 3F. The explicit length 4 is needed because the text begins with zero bytes, which would
    // otherwise end it.
    EXPECT_EQ(bytes.substr(4, 4), std::string("\x00\x00\x80\x3f", 4)); // 1.0f little-endian
}

} // namespace pack_test
