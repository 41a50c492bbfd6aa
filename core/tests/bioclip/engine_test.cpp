// The species engine: construction, encoder pick, and identification with its gates, insect
// hold-back, dog-prototype rule and rescues (components installed as small test doubles).
#include "core/bioclip/engine.hpp"

#include "core/bioclip/crop.hpp"

#include "core/tests/bioclip/bioclip_fixtures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

namespace fs = std::filesystem;
using bioclip::BioclipEngine;

// Every test shares this box, from 0.1 to 0.9 on both axes, so the crop matches the one the
// fixture encodes into e. The label is the part that varies: "insect" is the value that can
// trigger the hold-back, and the default stays clear of it.
inference::Detection whole(std::string label = "mammal") {
    inference::Detection d;
    d.class_name = std::move(label);
    d.x1 = 0.1f;
    d.y1 = 0.1f;
    d.x2 = 0.9f;
    d.y2 = 0.9f;
    return d;
}

using usearch_fixture::toward;

// Row order is part of the fixture. The cosines given to engine_at follow it, so position 0 is the
// Great Tit, 1 the Gray Wolf, 2 the Red Fox and 3 the Cat. Adding or moving a row shifts the
// expectations below, including the dex number of the wolf.
const char *kCatalog = R"([
  [["Animalia","Chordata","Aves","Passeriformes","Paridae","Parus","major"], "Great Tit"],
  [["Animalia","Chordata","Mammalia","Carnivora","Canidae","Canis","lupus"], "Gray Wolf"],
  [["Animalia","Chordata","Mammalia","Carnivora","Canidae","Vulpes","vulpes"], "Red Fox"],
  [["Animalia","Chordata","Mammalia","Carnivora","Felidae","Felis","catus"], "Cat"]
])";

// Answers the same Result for any embedding. Holding a Result rather than a plain float lets a
// case install a gate that fails, not just one that scores low or high.
class FixedAnimalGate : public bioclip::AnimalGate {
public:
    explicit FixedAnimalGate(Result<float> p) : p_(std::move(p)) {}
    Result<float> p_false_positive(std::span<const float>) const override { return p_; }
    Result<float> p_;
};

// Score and threshold are handed over separately, so the comparison under test stays in the engine
// and not in this double. An empty score stands for a gate with no answer.
class FixedPlantGate : public bioclip::PlantGate {
public:
    FixedPlantGate(std::optional<float> score, float threshold)
        : score_(score), threshold_(threshold) {}
    std::optional<float> score(std::span<const float>) const override { return score_; }
    float threshold() const override { return threshold_; }
    std::optional<float> score_;
    float threshold_;
};

// Ignores the pixels and the box and replays a fixed list, or a fixed error, cut to the k that was
// asked for.
class FixedBreeds : public bioclip::BreedClassifier {
public:
    explicit FixedBreeds(Result<std::vector<bioclip::BreedGuess>> guesses)
        : guesses_(std::move(guesses)) {}
    Result<std::vector<bioclip::BreedGuess>> top_k(std::span<const std::uint8_t>, std::uint32_t,
                                                   std::uint32_t, const inference::Detection &,
                                                   std::size_t k) const override {
        ++calls;
        // The error has to leave here, because the next line dereferences the Result.
        if (!guesses_) return guesses_;
        // Works on a copy, so that cutting to k does not shorten the stored list for later calls.
        auto out = *guesses_;
        if (out.size() > k) out.resize(k);
        return out;
    }
    Result<std::vector<bioclip::BreedGuess>> guesses_;
    mutable int calls = 0;
};

// The two answers differ in kind. The dog prototype is a vector that the engine must compare with
// the crop itself, while the felid cosine is returned ready made, whatever the embedding. A case
// can therefore set the felid value without building a vector for it.
class FixedPrototypes : public bioclip::Prototypes {
public:
    FixedPrototypes(std::vector<float> dog, std::optional<float> felid)
        : dog_(std::move(dog)), felid_(felid) {}
    std::optional<std::vector<float>> dog_prototype() const override { return dog_; }
    std::optional<float> cosine_to_felids(std::span<const float>) const override { return felid_; }
    std::vector<float> dog_;
    std::optional<float> felid_;
};

// Encodes the test picture once, then builds engines whose index vectors are placed relative to
// that embedding. Because the tests identify the same pixels with the same box, each catalog row
// has a cosine known in advance.
struct EngineFixture : ::testing::Test {
    bioclip_fixtures::LogCapture log;
    testing_support::ScopedEnv env;
    testing_support::TempDir dir;
    common::PixelBytes pixels = model_fixtures::uniform_rgba(160, 120, 200, 40, 90);
    // Stays empty if encoding fails in the constructor. Everything built with toward depends on
    // it.
    std::vector<float> e; // the crop's embedding

    EngineFixture() {
        // Both variables are cleared so that values in the caller's shell cannot change the
        // results. The dog-prototype test sets one of them again for its last part.
        env.unset("WRENLO_DOG_PROTOTYPE").unset("WRENLO_EF_SEARCH");
        testing_support::write_file(dir / "catalog.json", kCatalog);
        auto session = bioclip_fixtures::cpu_session();
        auto embedding = bioclip::encode_crop_sync(session, pixels, 160, 120, whole());
        // A constructor cannot use the ASSERT macros, since they return from the function. The
        // failure is recorded here and the next line guards the dereference.
        EXPECT_TRUE(embedding.has_value());
        if (embedding) e = *embedding;
    }

    // An engine whose catalog rows sit at these cosines from the crop.
    std::unique_ptr<BioclipEngine> engine_at(std::vector<float> cosines,
                                             const std::string &file = "species.usearch") {
        // One vector per catalog row, in row order. The last argument to toward is 10 + i, so it
        // differs from row to row and from the 900 used for the dog prototypes.
        std::vector<std::vector<float>> vectors;
        for (std::size_t i = 0; i < cosines.size(); ++i)
            vectors.push_back(toward(e, cosines[i], 10 + i));
        // Some tests build several engines in one temporary directory. The counter gives each its
        // own folder (index-0, index-1 and so on), so an index written for one engine is not
        // picked up when the next folder is loaded.
        const fs::path folder = dir / ("index-" + std::to_string(counter++));
        fs::create_directory(folder);
        // The file name matters as well as the content: the insect test passes two different names
        // with the same cosines and expects different behaviour.
        EXPECT_TRUE(usearch_fixture::write_index(folder / file, vectors));
        auto catalog = bioclip::load_catalog(dir / "catalog.json");
        auto set = bioclip::load_index_set(folder, catalog->size());
        EXPECT_TRUE(set.has_value()) << set.error().message;
        return std::make_unique<BioclipEngine>(
            std::vector<bioclip::ModelSession>{bioclip_fixtures::cpu_session()}, *catalog,
            std::move(*set));
    }
    int counter = 0;
};

// Covers loading from files and from memory, the progress lines on stderr, the counters and gates
// of a new engine, and how a failure at the catalog or encoder stage is reported.
TEST_F(EngineFixture, FromFileStepsAndFreshState) {
    auto catalog_dir = dir / "idx";
    fs::create_directory(catalog_dir);
    // The first vector is the crop's own embedding, which is why the Great Tit must come first
    // with a cosine of 1.
    ASSERT_TRUE(usearch_fixture::write_index(
        catalog_dir / "species.usearch",
        {e, toward(e, 0.7f, 3), toward(e, 0.6f, 4), toward(e, 0.5f, 5)}));
    // Capturing has to start before the load and be collected straight after it, as GoogleTest
    // allows one stderr capture at a time and the failing load further down starts another.
    testing::internal::CaptureStderr();
    auto engine = BioclipEngine::from_file(bioclip_fixtures::stand_in().path, catalog_dir,
                                           dir / "catalog.json", false, false, std::nullopt, false);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(engine.has_value()) << engine.error().message;
    EXPECT_NE(err.find("[bioclip] step 1 done (1 encoder(s); ANE encoder attaches in the "
                       "background if wanted)\n"),
              std::string::npos);
    EXPECT_NE(err.find("[bioclip] step 2 done: 4 species\n"), std::string::npos);
    EXPECT_NE(err.find("[bioclip] step 3 done (1 shard(s), insects=true)\n"), std::string::npos);
    const auto &eng = **engine;
    EXPECT_STREQ(eng.backend(), "onnx");
    EXPECT_EQ(eng.fp_rejected(), 0u);
    EXPECT_EQ(eng.plant_rejected(), 0u);
    EXPECT_FALSE(eng.breed_loaded());
    EXPECT_FALSE(eng.has_animal_gate() || eng.has_insect_gate() || eng.has_plant_gate());
    EXPECT_EQ(eng.model_version(), std::nullopt);
    // Dex numbers count from 1 in catalog order: the wolf is at row index 1, so its number is 2.
    EXPECT_EQ(eng.dex_numbers().at("Canis lupus"), 2u);

    auto top = eng.classify_sync(pixels, 160, 120, whole(), 5);
    ASSERT_TRUE(top.has_value()) << top.error().message;
    ASSERT_FALSE(top->empty());
    EXPECT_EQ(top->front().label, "Parus major (Great Tit)");
    EXPECT_NEAR(top->front().cosine, 1.0f, 1e-4f);
    auto profiled = eng.classify_sync_profiled(pixels, 160, 120, whole(), 5);
    ASSERT_TRUE(profiled.has_value());
    EXPECT_EQ(profiled->candidates.size(), top->size());
    EXPECT_GE(profiled->timings.encode_ms, 0.0);

    testing::internal::CaptureStderr();
    // The index folder is valid and just the catalog path is wrong. The load must stop in step 2,
    // so its opening line is logged but its "done" line is not.
    auto missing =
        BioclipEngine::from_file(bioclip_fixtures::stand_in().path, catalog_dir,
                                 dir / "missing.json", false, false, std::nullopt, false);
    const std::string err2 = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().message.starts_with("read catalog "));
    EXPECT_NE(err2.find("[bioclip] step 2: loading catalog from"), std::string::npos);
    EXPECT_EQ(err2.find("step 2 done"), std::string::npos);

    auto bytes =
        BioclipEngine::from_bytes(bioclip_fixtures::file_bytes(bioclip_fixtures::stand_in().path),
                                  catalog_dir, dir / "catalog.json", false);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    EXPECT_EQ((*bytes)->pick_encoder().label(), "BIOCLIP_ENCODER");
    // Three bytes cannot form a model. The error must come back as a value with the encoder
    // prefix, not as an exception.
    auto bad = BioclipEngine::from_bytes({1, 2, 3}, catalog_dir, dir / "catalog.json", false);
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().message.starts_with("load BioCLIP encoder from bytes: "));
}

// With two sessions the picks go first, second, first, second, starting from the first on a new
// engine. The catalog and index can be empty because picking an encoder does not need them.
TEST_F(EngineFixture, PickEncoderAlternates) {
    auto a = bioclip_fixtures::cpu_session();
    auto b = bioclip_fixtures::cpu_session();
    BioclipEngine duo({a, b}, {}, {});
    const bool expected[] = {true, false, true, false};
    // The pool received a copy of the handle, yet same_as must still match it, so the check is
    // about the underlying session and not the address of the object.
    for (bool first : expected)
        EXPECT_EQ(duo.pick_encoder().same_as(a), first);
    BioclipEngine one({a}, {}, {});
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(one.pick_encoder().same_as(a));
}

// Four threads each identify the same crop three times on one shared engine, so a correct run
// counts 4 x 3 = 12 agreeing results.
TEST_F(EngineFixture, ConcurrentIdentificationsOnAPoolOfTwo) {
    auto ranked = engine_at({0.9f, 0.6f, 0.7f, 0.3f});
    // Reuses the catalog and index of the single-session engine, so the size of the encoder pool
    // is what differs.
    BioclipEngine duo({bioclip_fixtures::cpu_session(), bioclip_fixtures::cpu_session()},
                      ranked->catalog(), *ranked->index_snapshot());
    std::vector<std::thread> threads;
    std::atomic<int> agreeing{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Threads add to an atomic counter instead of asserting, and the total is checked once
            // at the end. Three candidates are expected because the row at 0.3 falls under the 0.5
            // floor.
            for (int i = 0; i < 3; ++i) {
                auto list = duo.identify_sync(pixels, 160, 120, whole(), 5);
                if (list && list->candidates.size() == 3 &&
                    list->candidates[0].label == "Parus major (Great Tit)")
                    ++agreeing;
            }
        });
    // The lambdas capture locals by reference, so all threads must be joined before the counter is
    // read and before those locals go out of scope.
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(agreeing.load(), 12);
}

TEST_F(EngineFixture, IdentifyRanksAndAttachesTheEmbedding) {
    auto engine = engine_at({0.9f, 0.6f, 0.7f, 0.3f});
    auto profile = engine->identify_sync_profiled(pixels, 160, 120, whole(), 5);
    ASSERT_TRUE(profile.has_value()) << profile.error().message;
    const auto &list = profile->identified.candidates;
    // The rows at 0.9, 0.7 and 0.6 pass the 0.5 floor and the one at 0.3 does not, so three remain
    // although five were asked for.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].label, "Parus major (Great Tit)");
    // Just the first candidate carries the embedding, and it must equal the one in the profile.
    // The second is checked to have none.
    ASSERT_NE(list[0].embedding, nullptr);
    EXPECT_EQ(*list[0].embedding, profile->embedding);
    EXPECT_EQ(list[1].embedding, nullptr);
    EXPECT_EQ(profile->embedding.size(), 1024u);

    // An engine without an index treats the two entry points differently: identification is an
    // error, while ranking a ready embedding succeeds with an empty list.
    BioclipEngine empty({bioclip_fixtures::cpu_session()}, engine->catalog(), {});
    auto no_index = empty.identify_sync(pixels, 160, 120, whole(), 5);
    ASSERT_FALSE(no_index.has_value());
    EXPECT_EQ(no_index.error().message, "aucun index d'especes charge");
    // Ranking itself answers an empty list.
    auto ranked = empty.rank_embedding(e, 5);
    ASSERT_TRUE(ranked.has_value());
    EXPECT_TRUE(ranked->empty());
}

// The two engines differ in the name of their index file alone. With the first, an insect
// detection is held back. With the second, the same detection is ranked normally.
TEST_F(EngineFixture, InsectsAreHeldBackWithoutAnInsectIndex) {
    auto rest_only = engine_at({0.9f, 0.6f, 0.7f, 0.3f}, "f30b72.usearch");
    auto held = rest_only->identify_sync_profiled(pixels, 160, 120, whole("insect"), 5);
    ASSERT_TRUE(held.has_value());
    // Being held back is a success with a flag and no candidates. The embedding is still returned,
    // so the encoder has run and the caller keeps its result.
    EXPECT_TRUE(held->identified.held_back_for_insects);
    EXPECT_TRUE(held->identified.candidates.empty());
    EXPECT_EQ(held->embedding.size(), 1024u);
    auto bird = rest_only->identify_sync(pixels, 160, 120, whole("bird"), 5);
    ASSERT_TRUE(bird.has_value());
    EXPECT_FALSE(bird->held_back_for_insects);

    auto with_insects = engine_at({0.9f, 0.6f, 0.7f, 0.3f}, "c1d9a4.usearch");
    auto ranked = with_insects->identify_sync(pixels, 160, 120, whole("insect"), 5);
    ASSERT_TRUE(ranked.has_value());
    EXPECT_FALSE(ranked->held_back_for_insects);
    EXPECT_EQ(ranked->candidates.size(), 3u);
}

// Pins the two limits and the failure rule. The false-positive limit is inclusive (0.99 rejects,
// 0.9899 passes), the plant limit is strict (0.4 against 0.4 passes, 0.41 rejects), and an animal
// gate that fails lets the crop through.
TEST_F(EngineFixture, GatesRejectAndCount) {
    struct Case {
        const char *name;
        Result<float> p_fp;
        std::optional<float> plant_score;
        bool rejected;
        std::uint64_t fp, plant;
    };
    const Case cases[] = {
        {"p_fp exactly 0.99", 0.99f, std::nullopt, true, 1, 0},
        {"p_fp 0.9899", 0.9899f, std::nullopt, false, 0, 0},
        {"failing gate lets pass", fail(Errc::internal, "p_fp vide"), std::nullopt, false, 0, 0},
        {"plant score at the threshold", 0.1f, 0.4f, false, 0, 0},
        {"plant score above", 0.1f, 0.41f, true, 0, 1},
    };
    for (const auto &c : cases) {
        // A new engine for each case starts both rejection counters at zero, so the expected
        // counts are 0 or 1 and do not depend on the order of the cases.
        auto engine = engine_at({0.9f, 0.6f, 0.7f, 0.3f});
        engine->set_animal_gate(std::make_shared<FixedAnimalGate>(c.p_fp));
        engine->set_plant_gate(std::make_shared<FixedPlantGate>(c.plant_score, 0.4f));
        testing::internal::CaptureStderr();
        auto profile = engine->identify_sync_profiled(pixels, 160, 120, whole(), 5);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(profile.has_value()) << c.name;
        // A rejected crop is still a successful call: the candidate list is empty, the embedding
        // is kept, and the counter of the gate that rejected goes up by one.
        EXPECT_EQ(profile->identified.candidates.empty(), c.rejected) << c.name;
        EXPECT_EQ(profile->embedding.size(), 1024u) << c.name;
        EXPECT_EQ(engine->fp_rejected(), c.fp) << c.name;
        EXPECT_EQ(engine->plant_rejected(), c.plant) << c.name;
        // Tests whether the Result holds an error, not whether the probability is zero. Letting
        // the crop pass must leave a trace on stderr with the gate's own message.
        if (!c.p_fp) {
            EXPECT_NE(err.find("[gate] p_fp indisponible, on laisse passer: p_fp vide"),
                      std::string::npos);
        }
    }
}

// The wolf is put first when the dog prototype beats the current top by the margin and no felid is
// closer. In the first case 0.60 - 0.52 = 0.08 is enough. In the second 0.60 - 0.58 = 0.02 is
// under 0.03. In the third the felid at 0.65 beats 0.60.
TEST_F(EngineFixture, DogPrototypeRule) {
    struct Case {
        const char *name;
        // In the cases where the wolf sits at 0.1 it is under the floor, so it can reach the list
        // through the prototype rule alone.
        std::vector<float> cosines; // Great Tit, Gray Wolf, Red Fox, Cat
        float dog_cos;
        std::optional<float> felid;
        const char *top_label;
        // Expected value of via_dog_prototype. It stays false when the wolf already leads by its
        // own cosine, even with the prototype at 0.70.
        bool inserted;
    };
    const Case cases[] = {
        {"clear margin: the wolf goes first",
         {0.52f, 0.1f, 0.51f, 0.1f},
         0.60f,
         std::nullopt,
         "Canis lupus (Gray Wolf)",
         true},
        {"margin under 0.03",
         {0.58f, 0.1f, 0.51f, 0.1f},
         0.60f,
         std::nullopt,
         "Parus major (Great Tit)",
         false},
        {"a felid looks closer",
         {0.52f, 0.1f, 0.51f, 0.1f},
         0.60f,
         0.65f,
         "Parus major (Great Tit)",
         false},
        {"top already the wolf",
         {0.1f, 0.58f, 0.51f, 0.1f},
         0.70f,
         std::nullopt,
         "Canis lupus (Gray Wolf)",
         false},
        {"top nearer than the prototype",
         {0.8f, 0.1f, 0.51f, 0.1f},
         0.60f,
         std::nullopt,
         "Parus major (Great Tit)",
         false},
    };
    for (const auto &c : cases) {
        auto engine = engine_at(c.cosines);
        engine->set_prototypes(
            std::make_shared<FixedPrototypes>(toward(e, c.dog_cos, 900), c.felid));
        auto list = engine->identify_sync(pixels, 160, 120, whole(), 2);
        ASSERT_TRUE(list.has_value()) << c.name;
        // The limit of 2 also holds after an insertion: in the first case the tit (0.52) and the
        // fox (0.51) already fill the list, so adding the wolf pushes one out.
        ASSERT_EQ(list->candidates.size(), 2u) << c.name;
        const auto &top = list->candidates.front();
        EXPECT_EQ(top.label, c.top_label) << c.name;
        EXPECT_EQ(top.via_dog_prototype, c.inserted) << c.name;
        // The prototype cosine is recorded on the top candidate whether or not the rule changed
        // anything, even when that candidate is a bird.
        ASSERT_TRUE(top.dog_prototype_cos.has_value()) << c.name;
        EXPECT_NEAR(*top.dog_prototype_cos, c.dog_cos, 1e-4f) << c.name;
        if (c.inserted) {
            // The inserted wolf did not take part in the softmax, so it shares the confidence of
            // the candidate now behind it.
            EXPECT_FLOAT_EQ(top.confidence, list->candidates[1].confidence) << c.name;
            EXPECT_FALSE(list->candidates[1].dog_prototype_cos.has_value()) << c.name;
        }
    }
    // The log gathers the lines of all the cases above, so these checks show that each outcome was
    // reported at least once, not which case did it.
    EXPECT_TRUE(log.contains("mais sous le plancher ou la marge -> inchange"));
    EXPECT_TRUE(log.contains("mais un felin ressemble plus -> inchange"));
    EXPECT_TRUE(log.contains("-> Canis lupus en tete"));

    // Same numbers as the first case, where the wolf was inserted. With the rule off, the tit
    // stays on top and no prototype cosine is attached.
    env.set("WRENLO_DOG_PROTOTYPE", "off");
    auto engine = engine_at({0.52f, 0.1f, 0.51f, 0.1f});
    engine->set_prototypes(std::make_shared<FixedPrototypes>(toward(e, 0.6f, 900), std::nullopt));
    auto off = engine->identify_sync(pixels, 160, 120, whole(), 2);
    ASSERT_TRUE(off.has_value());
    EXPECT_EQ(off->candidates.front().label, "Parus major (Great Tit)");
    EXPECT_FALSE(off->candidates.front().dog_prototype_cos.has_value());
}

// When the floor leaves no candidate, two fallbacks are tried: a dog breed guess that leads to a
// wider search for the wolf row, then the dog prototype. Each block builds a new engine but shares
// the captured log.
TEST_F(EngineFixture, RescuesWhenNothingPasses) {
    const std::vector<float> low = {0.3f, 0.2f, 0.1f, 0.05f}; // nothing reaches 0.5
    {
        auto engine = engine_at(low);
        auto breeds = std::make_shared<FixedBreeds>(
            std::vector<bioclip::BreedGuess>{{"labrador", 0.8f}, {"wolf", 0.1f}});
        engine->set_breed(breeds);
        auto list = engine->identify_sync(pixels, 160, 120, whole(), 5);
        ASSERT_TRUE(list.has_value());
        ASSERT_EQ(list->candidates.size(), 1u);
        EXPECT_EQ(list->candidates[0].label, "Canis lupus (Gray Wolf)");
        EXPECT_FALSE(list->candidates[0].via_dog_prototype);
        // The logged rank counts from 0: the tit at 0.3 is rank 0 and the wolf at 0.2 is rank 1.
        // The wolf is accepted although 0.2 is far below the usual floor.
        EXPECT_TRUE(log.contains("[repechage] race=labrador p=0.8000 -> REPECHE Canis lupus "
                                 "(Gray Wolf) (rang 1, cos=0.2000)"));
    }
    {
        // A wolf guess skips the wide search; the prototype rescue then applies.
        auto engine = engine_at(low);
        engine->set_breed(
            std::make_shared<FixedBreeds>(std::vector<bioclip::BreedGuess>{{"wolf", 0.9f}}));
        engine->set_prototypes(
            std::make_shared<FixedPrototypes>(toward(e, 0.7f, 900), std::nullopt));
        auto list = engine->identify_sync(pixels, 160, 120, whole(), 5);
        ASSERT_TRUE(list.has_value());
        ASSERT_EQ(list->candidates.size(), 1u);
        EXPECT_TRUE(list->candidates[0].via_dog_prototype);
        // The rescued wolf is alone in the list, so it gets the full confidence of 1.
        EXPECT_FLOAT_EQ(list->candidates[0].confidence, 1.0f);
        EXPECT_FALSE(log.contains("[repechage] race=wolf"));
        EXPECT_TRUE(log.contains("[repechage prototype] cos=0.7000 -> Canis lupus"));
    }
    {
        // Nothing installed: the list stays empty.
        auto engine = engine_at(low);
        auto list = engine->identify_sync(pixels, 160, 120, whole(), 5);
        ASSERT_TRUE(list.has_value());
        EXPECT_TRUE(list->candidates.empty());
    }
}

// Breed guesses are optional extras: without a classifier, for another species, or when the
// classifier fails, the answer is simply absent.
TEST_F(EngineFixture, BreedGuesses) {
    auto engine = engine_at({0.9f, 0.6f, 0.7f, 0.3f});
    EXPECT_EQ(engine->breed_for(pixels, 160, 120, whole(), "Canis lupus familiaris (Dog)", 3),
              std::nullopt); // no classifier
    auto breeds = std::make_shared<FixedBreeds>(std::vector<bioclip::BreedGuess>{
        {"beagle", 0.5f}, {"pug", 0.3f}, {"collie", 0.1f}, {"boxer", 0.05f}});
    engine->set_breed(breeds);
    EXPECT_TRUE(engine->breed_loaded());
    struct Case {
        const char *label;
        bool answered;
    };
    // Leading spaces are ignored, the match is case sensitive, and the name must end there or be
    // followed by a space or a bracket. That is why "Canis lupusx" is refused while "Canis
    // lupus(Wolf)" is accepted.
    static const Case cases[] = {{"  Canis lupus familiaris (Dog)", true},
                                 {"Canis lupus", true},
                                 {"Canis lupus(Wolf)", true},
                                 {"Canis lupusx", false},
                                 {"canis lupus", false},
                                 {"Vulpes vulpes", false}};
    for (const auto &c : cases) {
        auto guesses = engine->breed_for(pixels, 160, 120, whole(), c.label, 3);
        EXPECT_EQ(guesses.has_value(), c.answered) << c.label;
        if (guesses) {
            // The double holds four guesses, so three shows that the requested k reached the
            // classifier.
            EXPECT_EQ(guesses->size(), 3u);
        }
    }
    engine->set_breed(std::make_shared<FixedBreeds>(fail(Errc::internal, "session gone")));
    testing::internal::CaptureStderr();
    EXPECT_EQ(engine->breed_for(pixels, 160, 120, whole(), "Canis lupus", 3), std::nullopt);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "[race] indisponible pour cette zone, on continue sans: session gone"),
              std::string::npos);
    // Installing a null pointer removes the classifier, and breed_loaded must follow.
    engine->set_breed(nullptr);
    EXPECT_FALSE(engine->breed_loaded());
}

} // namespace
