// Test tool: writes small USearch index files (1024-value cosine vectors under chosen keys) and
// vectors with an exact cosine to a query, for the species index and ranking tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace usearch_fixture {

inline constexpr std::size_t kDims = 1024;

/// The unit vector along `axis`.
inline std::vector<float> axis(std::size_t index) {
    std::vector<float> v(kDims, 0.0f);
    v[index % kDims] = 1.0f;
    return v;
}

/// A unit vector whose cosine with axis(0) is `cosine`, leaning towards axis `side` (> 0).
inline std::vector<float> at_cosine(float cosine, std::size_t side) {
    std::vector<float> v(kDims, 0.0f);
    v[0] = cosine;
    v[side % kDims] = std::sqrt(std::max(0.0f, 1.0f - cosine * cosine));
    return v;
}

/// A unit vector at cosine `c` from the unit vector `e`, turned towards axis `k`.
inline std::vector<float> toward(const std::vector<float> &e, float c, std::size_t k) {
    std::vector<float> u = axis(k);
    const float along = u[k] * e[k];
    float norm = 0;
    for (std::size_t i = 0; i < u.size(); ++i) {
        u[i] -= along * e[i];
        norm += u[i] * u[i];
    }
    const float s = std::sqrt(1 - c * c) / std::sqrt(norm);
    std::vector<float> v(e.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = c * e[i] + s * u[i];
    return v;
}

/// `count` random unit vectors (fixed seed).
inline std::vector<std::vector<float>> random_unit_vectors(std::size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal;
    std::vector<std::vector<float>> out(count, std::vector<float>(kDims));
    for (auto &v : out) {
        float sum = 0;
        for (float &x : v) {
            x = normal(rng);
            sum += x * x;
        }
        const float n = std::sqrt(sum);
        for (float &x : v)
            x /= n;
    }
    return out;
}

/// Writes an index of (key, vector) pairs; returns false on any failure. Defined in
/// usearch_fixture.cpp, so that the index library's large header is compiled once.
bool write_index(const std::filesystem::path &path,
                 const std::vector<std::pair<std::uint64_t, std::vector<float>>> &entries);

/// Writes vectors under keys 0, 1, 2 ...
inline bool write_index(const std::filesystem::path &path,
                        const std::vector<std::vector<float>> &vectors) {
    std::vector<std::pair<std::uint64_t, std::vector<float>>> entries;
    for (std::size_t i = 0; i < vectors.size(); ++i)
        entries.emplace_back(i, vectors[i]);
    return write_index(path, entries);
}

} // namespace usearch_fixture
