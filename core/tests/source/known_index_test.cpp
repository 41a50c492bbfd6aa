// The stored photos' index: which photo a path or an identity finds when several share it, and
// look-ups over enough photos for the probe chains to run long.
#include "core/source_scan/known_index.hpp"
#include "core/tests/source/plan_rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using plan_rows::stored;

} // namespace

TEST(KnownIndex, SharedPathsAndIdentities) {
    const std::vector<source_scan::KnownFile> known = {
        stored("fp:1", "/r/a.jpg", 10, 100, 7),
        stored("fp:2", "/r/a.jpg", 20, 200, 8), // same path: the first stands for it
        stored("fp:3", "/r/b.jpg", 30, 300, 7), // same identity: the last is found
        stored("fp:4", "", 40, 400, 0),
    };
    const source_scan::KnownIndex index(known);
    struct Case {
        const char* path;
        const char* found; // "" for none
    };
    for (const Case& c : {Case{"/r/a.jpg", "fp:1"}, Case{"/r/b.jpg", "fp:3"}, Case{"", "fp:4"},
                          Case{"/r/c.jpg", ""}, Case{"/r/a.jp", ""}}) {
        const source_scan::KnownFile* k = index.at_path(c.path);
        EXPECT_EQ(k ? k->lr_id : std::string(), c.found) << c.path;
    }
    ASSERT_NE(index.with_ino(7), nullptr);
    EXPECT_EQ(index.with_ino(7)->lr_id, "fp:3");
    EXPECT_EQ(index.with_ino(0), nullptr);
    EXPECT_EQ(index.with_ino(9), nullptr);
    // Every photo of an identity counts for its facts, not only the one found.
    EXPECT_TRUE(index.has_facts(7, 100, 10));
    EXPECT_TRUE(index.has_facts(7, 300, 30));
    EXPECT_FALSE(index.has_facts(7, 200, 20));
    EXPECT_FALSE(index.has_facts(0, 400, 40));
    EXPECT_EQ(index.position(*index.with_ino(8)), 1u);
    // A look-up by facts tries every photo of the identity, the last first, until one is taken.
    const auto any = [](const source_scan::KnownFile&) { return true; };
    const auto not_fp3 = [](const source_scan::KnownFile& k) { return k.lr_id != "fp:3"; };
    ASSERT_NE(index.with_facts(7, 100, 10, any), nullptr);
    EXPECT_EQ(index.with_facts(7, 100, 10, any)->lr_id, "fp:1");
    EXPECT_EQ(index.with_facts(7, 300, 30, not_fp3), nullptr);
    EXPECT_EQ(index.with_facts(7, 200, 20, any), nullptr);

    // A hint is only a first guess: from any position (the later photo of a shared path, the
    // wrong path, past the end), a path finds what `at_path` finds.
    for (const char* path : {"/r/a.jpg", "/r/b.jpg", "", "/r/c.jpg"}) {
        for (std::size_t hint = 0; hint <= known.size() + 1; ++hint)
            EXPECT_EQ(index.at_path_from(path, hint), index.at_path(path))
                << path << " from " << hint;
    }
}

TEST(KnownIndex, ManyPhotosEachFoundByPathAndIdentity) {
    std::vector<source_scan::KnownFile> known;
    for (int i = 0; i < 20000; ++i)
        known.push_back(stored("fp:" + std::to_string(i),
                               "/photos/2024/d" + std::to_string(i % 97) + "/IMG_" +
                                   std::to_string(i) + ".jpg",
                               i, std::uint64_t(i) * 3, std::uint64_t(i) * 4096 + 1));
    const source_scan::KnownIndex index(known);
    std::size_t misses = 0;
    for (const auto& k : known) {
        if (index.at_path(k.path) != &k || index.with_ino(k.ino) != &k ||
            !index.has_facts(k.ino, k.size, k.mtime))
            ++misses;
    }
    EXPECT_EQ(misses, 0u);
    EXPECT_EQ(index.at_path("/photos/2024/d0/IMG_20000.jpg"), nullptr);
    EXPECT_EQ(index.with_ino(2), nullptr);
}
