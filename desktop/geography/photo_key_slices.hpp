// Photo keys (`lr_id`s) bound into IN lists: each key once, in slices of at most 500.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

namespace server {

/// Keys bound per IN list.
inline constexpr std::size_t kPhotoKeysPerQuery = 500;

/// `keys` without repeats, each at its first occurrence, cut into slices of at most `per`
/// (`per` 0 counts as 1). Never fails.
inline std::vector<std::vector<std::string>>
photo_key_slices(const std::vector<std::string>& keys, std::size_t per = kPhotoKeysPerQuery) {
    per = std::max<std::size_t>(per, 1);
    std::vector<std::vector<std::string>> slices;
    std::unordered_set<std::string> seen;
    for (const std::string& key : keys) {
        if (!seen.insert(key).second) continue;
        if (slices.empty() || slices.back().size() == per) slices.emplace_back();
        slices.back().push_back(key);
    }
    return slices;
}

} // namespace server
