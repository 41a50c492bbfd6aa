// USearch: build a cosine index, save it, view it memory-mapped, and find the nearest key.
#include "core/tests/support/test_support.hpp"

#include <usearch/index_dense.hpp>

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace unum::usearch;

// Fills a cosine index with random vectors, saves it, opens the file as a second index and
// searches that one, so the saved form is tested and not just the index in memory. Keys are 1000
// plus the position of the vector, so a key cannot be mistaken for a position.
TEST(USearch, SaveViewAndSearchCosine) {
    testing_support::TempDir dir;
    constexpr std::size_t dims = 32, count = 500;
    // The fixed seed makes the vectors and the later noise repeat from run to run.
    std::mt19937 rng(3);
    std::normal_distribution<float> normal;
    std::vector<std::vector<float>> vectors(count, std::vector<float>(dims));
    for (auto& v : vectors)
        for (auto& x : v) x = normal(rng);

    metric_punned_t metric(dims, metric_kind_t::cos_k, scalar_kind_t::f32_k);
    auto made = index_dense_t::make(metric);
    ASSERT_TRUE(made) << made.error.what();
    index_dense_t index = std::move(made.index);
    // USearch needs capacity reserved before vectors are added.
    ASSERT_TRUE(index.try_reserve(count));
    for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(index.add(1000 + i, vectors[i].data()));
    const auto file = (dir / "species.usearch").string();
    ASSERT_TRUE(index.save(file.c_str()));

    auto viewed = index_dense_t::make(metric);
    index_dense_t view = std::move(viewed.index);
    ASSERT_TRUE(view.view(file.c_str()));
    EXPECT_EQ(view.size(), count);

    // A slightly perturbed copy of vector 123 must find key 1123 first.
    std::vector<float> query = vectors[123];
    // Noise of 0.01 on components of about 1 turns the vector only slightly: the cosine distance
    // is near 0.00005, far below the 0.01 allowed.
    for (auto& x : query) x += 0.01f * normal(rng);
    auto result = view.search(query.data(), 5);
    ASSERT_TRUE(result);
    ASSERT_GE(result.size(), 1u);
    EXPECT_EQ(result[0].member.key, 1123u);
    EXPECT_LT(result[0].distance, 0.01f);
}

} // namespace
