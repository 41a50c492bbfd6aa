// Test tool: the index writer of usearch_fixture.hpp.
#include "core/tests/tools/usearch_fixture.hpp"

#include <usearch/index_dense.hpp>

#include <algorithm>

namespace usearch_fixture {

// Builds a cosine index in memory, adds the entries in order and saves it last, so a failure
// before the save returns false with nothing written to the path.
bool write_index(const std::filesystem::path &path,
                 const std::vector<std::pair<std::uint64_t, std::vector<float>>> &entries) {
    namespace us = unum::usearch;
    us::metric_punned_t metric(kDims, us::metric_kind_t::cos_k, us::scalar_kind_t::f32_k);
    auto made = us::index_dense_t::make(metric);
    if (!made) return false;
    us::index_dense_t index = std::move(made.index);
    // Room must be reserved before the first add: three entries reserve three slots, an empty list
    // still one, for a single thread.
    if (!index.try_reserve(us::index_limits_t(std::max<std::size_t>(entries.size(), 1), 1)))
        return false;
    // Only a pointer is passed, without a length, so each vector must hold at least kDims floats.
    for (const auto &[key, vector] : entries)
        if (!index.add(key, vector.data())) return false;
    return bool(index.save(path.string().c_str()));
}

} // namespace usearch_fixture
