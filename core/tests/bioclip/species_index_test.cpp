// Index files and shard sets: preference for shards, size checks, the search breadth setting,
// hot reloads and the replacement of files still in use.
#include "core/bioclip/engine.hpp"
#include "core/bioclip/species_index.hpp"

#include "core/tests/bioclip/bioclip_fixtures.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

namespace fs = std::filesystem;

// Keys double as catalog positions. The cosine asked of at_cosine drops by 0.01 per key, so key 0
// gets 0.90 and key 3 gets 0.87, which gives each entry a different closeness. The ASSERT needs a
// void function, and a failure returns from this helper only, not from the test that called it.
void write_shard(const fs::path &path, std::vector<std::uint64_t> keys) {
    std::vector<std::pair<std::uint64_t, std::vector<float>>> entries;
    for (auto key : keys)
        entries.emplace_back(key, usearch_fixture::at_cosine(0.9f - 0.01f * float(key), key + 1));
    ASSERT_TRUE(usearch_fixture::write_index(path, entries));
}

// Keeps the set's own order instead of sorting, so a comparison with a literal list also pins the
// order in which the shards were loaded.
std::vector<std::string> names(const bioclip::LoadedIndex &set) {
    std::vector<std::string> out;
    for (const auto &s : set.shards)
        out.push_back(s->path().filename().string());
    return out;
}

// WRENLO_EF_SEARCH is cleared before each test, so a value set in the surrounding environment
// cannot replace the default breadth of 512 that some cases expect.
struct IndexFixture : ::testing::Test {
    bioclip_fixtures::LogCapture log;
    testing_support::ScopedEnv env;
    testing_support::TempDir dir;
    IndexFixture() { env.unset("WRENLO_EF_SEARCH"); }
};

TEST_F(IndexFixture, ShardsArePreferredOverTheFullIndex) {
    write_shard(dir / "species.usearch", {0, 1, 2, 3});
    auto alone = bioclip::load_index_set(dir.path(), 4);
    ASSERT_TRUE(alone.has_value()) << alone.error().message;
    EXPECT_EQ(names(*alone), std::vector<std::string>{"species.usearch"});
    // With only the full index loaded, insects count as covered; no separate insect shard is
    // needed for the flag.
    EXPECT_TRUE(alone->insects);

    // Same file, smaller catalog: its 4 vectors no longer match the 3 rows announced, and the
    // error names the index size first.
    auto mismatch = bioclip::load_index_set(dir.path(), 3);
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(mismatch.error().message, "index/catalog size mismatch: 4 vs 3");

    // From here species.usearch and two shards share the directory. The upper-case extension must
    // be accepted, while notes.txt must be passed over without failing the load.
    write_shard(dir / "f30b72.usearch", {0, 1});
    write_shard(dir / "C1D9A4.USEARCH", {2, 3});
    testing_support::write_file(dir / "notes.txt", "not an index");
    auto shards = bioclip::load_index_set(dir.path(), 3); // shards carry no size check
    ASSERT_TRUE(shards.has_value()) << shards.error().message;
    // The order is by plain character value, where an upper-case C sorts before a lower-case f,
    // although the files were written the other way round. The full index no longer appears in the
    // set.
    EXPECT_EQ(names(*shards), (std::vector<std::string>{"C1D9A4.USEARCH", "f30b72.usearch"}));
    EXPECT_FALSE(shards->insects); // the insect shard's name must match exactly
    EXPECT_TRUE(log.contains("[bioclip] species.usearch ignore: des fragments sont presents "
                             "(migration incomplete ?)"));
    // The load time varies from run to run, so the line is matched in two pieces around the number
    // of milliseconds.
    EXPECT_TRUE(log.contains("usearch view f30b72.usearch in "));
    EXPECT_TRUE(log.contains("ms (2 vectors)"));
    // For a directory the source is the directory itself, not a file in it; a path that does not
    // exist gives an empty optional instead of an error.
    EXPECT_EQ(bioclip::index_source(dir.path()), std::optional<fs::path>(dir.path()));
    EXPECT_EQ(bioclip::index_source(dir / "nowhere"), std::nullopt);
}

TEST_F(IndexFixture, LoadErrors) {
    auto missing = bioclip::load_index_set(dir / "nowhere", 1);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "index introuvable: " + (dir / "nowhere").string());

    // The directory exists here but holds no index file, which is a different error from the
    // missing path above.
    auto empty = bioclip::load_index_set(dir.path(), 1);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message, "aucun fragment d'index charge depuis " + dir.path().string());

    testing_support::write_file(dir / "broken.usearch", "not an index at all");
    // Given a file path, the loader opens that file directly. The text content fails at the
    // opening step, so the error is the view error and not a size mismatch, even with 0 as the
    // expected count.
    auto broken = bioclip::load_index_set(dir / "broken.usearch", 0);
    ASSERT_FALSE(broken.has_value());
    // Only the start of the message is fixed; what follows the colon is the reason for the failed
    // opening and is merely printed when the check fails.
    EXPECT_TRUE(broken.error().message.starts_with("usearch view " +
                                                   (dir / "broken.usearch").string() + ": "))
        << broken.error().message;
    EXPECT_FALSE(bioclip::check_index_file(dir / "broken.usearch").has_value());

    write_shard(dir / "ok.usearch", {0, 1, 2});
    auto count = bioclip::check_index_file(dir / "ok.usearch");
    ASSERT_TRUE(count.has_value());
    // A successful check returns the number of vectors in the file, here the three keys just
    // written.
    EXPECT_EQ(*count, 3u);
    EXPECT_EQ(bioclip::download_groups(), (std::vector<std::string>{"insect", "rest"}));
}

TEST_F(IndexFixture, SearchBreadthSetting) {
    write_shard(dir / "species.usearch", {0, 1});
    struct Case {
        std::optional<std::string> env;
        std::size_t expected; // 0: the library's own default stays
    };
    // A leading plus sign is accepted. Text that is no number, an empty value and an unset
    // variable all fall back to 512, whereas an explicit 0 is a valid setting that leaves the
    // library's breadth alone.
    static const Case cases[] = {{"+64", 64},         {"100", 100}, {"abc", 512},
                                 {std::nullopt, 512}, {"", 512},    {"0", 0}};
    for (const auto &c : cases) {
        if (c.env)
            env.set("WRENLO_EF_SEARCH", *c.env);
        else
            env.unset("WRENLO_EF_SEARCH");
        // The variable is read at each load, not once per process, so every case must load the
        // file again after changing the environment.
        auto index = bioclip::load_index(dir / "species.usearch", 0);
        ASSERT_TRUE(index.has_value());
        // For 0 the test does not pin the library's own value; it only proves that the fallback of
        // 512 was not applied.
        if (c.expected == 0)
            EXPECT_NE((*index)->expansion_search(), 512u);
        else
            EXPECT_EQ((*index)->expansion_search(), c.expected) << c.env.value_or("-");
    }
    // This line was logged by the first case. The capture covers the whole loop, so it can still
    // be found after the later loads.
    EXPECT_TRUE(log.contains("-> 64 (overfetch k=2048)"));
}

// The engine belongs to the derived fixture and the temporary directory to the base, so the engine
// is destroyed first and lets go of its index files before the directory object is torn down.
struct EngineIndexFixture : IndexFixture {
    std::unique_ptr<bioclip::BioclipEngine> engine;
    // The catalog has 4 rows, one for each of the keys 0 to 3 used by the shards. Its size is also
    // the count that a full index must match.
    void make_engine(const fs::path &index_path) {
        std::vector<bioclip::CatalogRow> catalog(4,
                                                 bioclip::CatalogRow{{"Animalia"}, std::nullopt});
        auto set = bioclip::load_index_set(index_path, catalog.size());
        ASSERT_TRUE(set.has_value()) << set.error().message;
        engine = std::make_unique<bioclip::BioclipEngine>(
            std::vector<bioclip::ModelSession>{bioclip_fixtures::cpu_session()}, catalog,
            std::move(*set));
    }
};

TEST_F(EngineIndexFixture, HotReloadAddsTheInsectShard) {
    const fs::path models = dir / "models";
    fs::create_directory(models);
    write_shard(models / "f30b72.usearch", {0, 1});
    make_engine(models);
    EXPECT_EQ(engine->shard_count(), 1u);
    EXPECT_FALSE(engine->insect_index_present());
    // The gate is armed even though the insect shard is absent, so being armed must not be read as
    // a sign that the shard is loaded.
    EXPECT_TRUE(engine->insect_gate_armed());
    const auto old = engine->index_snapshot();

    write_shard(models / "c1d9a4.usearch", {2, 3});
    auto reloaded = engine->reload_index(models);
    ASSERT_TRUE(reloaded.has_value());
    // The pair holds the number of shards now loaded and whether the insect shard is among them.
    EXPECT_EQ(*reloaded, std::make_pair(std::size_t(2), true));
    EXPECT_TRUE(engine->insect_index_present());
    EXPECT_EQ(old->shards.size(), 1u); // a snapshot taken before keeps its set
    EXPECT_TRUE(log.contains("[bioclip] index recharge a chaud: 2 fragment(s), insectes=true"));

    // A failed reload must not empty the engine: the two shards loaded before are still counted
    // afterwards.
    auto failed = engine->reload_index(dir / "nowhere");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(engine->shard_count(), 2u);
}

TEST_F(EngineIndexFixture, ReplaceIndexFiles) {
    const fs::path models = dir / "models";
    fs::create_directory(models);
    write_shard(models / "f30b72.usearch", {0, 1});
    make_engine(models);

    // A pending shard: placed and loaded once no search holds the set.
    write_shard(models / "c1d9a4.usearch.pending", {2, 3});
    auto replaced = engine->replace_index_files(models, std::chrono::seconds(10), models);
    ASSERT_TRUE(replaced.has_value()) << replaced.error().message;
    // One shard was in service before; the pending file, stripped of its suffix, becomes the
    // second and brings the insect flag with it.
    EXPECT_EQ(*replaced, std::make_pair(std::size_t(2), true));
    EXPECT_TRUE(fs::exists(models / "c1d9a4.usearch"));
    EXPECT_FALSE(fs::exists(models / "c1d9a4.usearch.pending"));
    EXPECT_TRUE(log.contains("[bioclip] index relâché, remplacé et rechargé: 2 fragment(s), "
                             "insectes=true"));

    // A search still holding the set: the wait times out and the set keeps working.
    write_shard(models / "c1d9a4.usearch.pending", {2});
    {
        // The snapshot lives until the end of this block. It must outlast the call below, and it
        // must be gone before the next block, whose replacement would otherwise wait for it too.
        const auto held = engine->index_snapshot();
        auto busy = engine->replace_index_files(models, std::chrono::milliseconds(100), models);
        ASSERT_FALSE(busy.has_value());
        EXPECT_EQ(busy.error().message, "index encore utilisé après 100ms — la mise à jour sera "
                                        "posée au prochain lancement");
        EXPECT_EQ(engine->shard_count(), 2u);
        // The pending file survives the timeout, so the replacement in the next block still has it
        // to put in place.
        EXPECT_TRUE(fs::exists(models / "c1d9a4.usearch.pending"));
    }

    // A snapshot released during the wait lets the replacement go on.
    {
        auto held = engine->index_snapshot();
        std::thread releaser([&] {
            // Released later, while the replacement waits for it (the delay is the case).
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            held.reset();
        });
        auto waited = engine->replace_index_files(models, std::chrono::seconds(10), models);
        // The join comes before the ASSERT: a failed ASSERT returns at once, and destroying a
        // thread that is still joinable would terminate the whole test program.
        releaser.join();
        ASSERT_TRUE(waited.has_value()) << waited.error().message;
    }

    // A broken pending file is refused before anything is released.
    testing_support::write_file(models / "f30b72.usearch.pending", "garbage");
    auto refused = engine->replace_index_files(models, std::chrono::seconds(10), models);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message.starts_with((models / "f30b72.usearch.pending").string() +
                                                    " illisible, laissé en attente : "))
        << refused.error().message;
    EXPECT_EQ(engine->shard_count(), 2u);
    // Left in place, this unreadable file would make the next call fail for the same reason,
    // before it reached the size check under test.
    fs::remove(models / "f30b72.usearch.pending");

    // The new set fails to load (a size mismatch): the old set stays in service.
    write_shard(models / "species.usearch", {0, 1, 2, 3, 4});
    // The first argument now names a single file, so the size check applies: 5 vectors against the
    // 4 catalog rows.
    auto bad_set =
        engine->replace_index_files(models / "species.usearch", std::chrono::seconds(10), models);
    ASSERT_FALSE(bad_set.has_value());
    EXPECT_EQ(bad_set.error().message, "index/catalog size mismatch: 5 vs 4");
    EXPECT_EQ(engine->shard_count(), 2u);
    // Counting shards would not show that they still answer. The set holds keys 0 and 1 in one
    // shard and key 2 in the other, so three results need both shards to be searchable.
    auto still = engine->rank(usearch_fixture::axis(0), 3, 16, 0.0f);
    ASSERT_TRUE(still.has_value());
    EXPECT_EQ(still->size(), 3u);
}

// Durations under a second are shown in milliseconds, whole seconds carry no decimals, and 1500 ms
// becomes 1.5s.
TEST(Duration, Texts) {
    EXPECT_EQ(bioclip::format_duration(std::chrono::seconds(10)), "10s");
    EXPECT_EQ(bioclip::format_duration(std::chrono::milliseconds(250)), "250ms");
    EXPECT_EQ(bioclip::format_duration(std::chrono::milliseconds(1500)), "1.5s");
}

} // namespace
