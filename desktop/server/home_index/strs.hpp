// The string interner of the in-memory snapshots: one id per distinct text, in first-seen order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace server::home_index {

/// The id of no value (SQL NULL) in every string column.
inline constexpr std::uint32_t NO_STR = 0xFFFFFFFFu;

/// Interned texts; ids are positions in `strs`, compared byte for byte.
class Strs {
public:
    /// The id of `text`, added when new (ids run 0, 1, 2 ... in first-seen order).
    std::uint32_t intern_str(std::string_view text);
    /// `NO_STR` for nothing, else `intern_str` of the text.
    std::uint32_t intern(std::optional<std::string> text);
    /// The id of `text` when it was interned; never adds.
    std::optional<std::uint32_t> id(std::string_view text) const;
    /// The text of `id`; empty for `NO_STR` or an unknown id.
    std::string_view text(std::uint32_t id) const;
    std::size_t size() const { return strs.size(); }
    /// Bytes held by the texts and the map (an estimate for memory reports).
    std::size_t approx_bytes() const;

    /// Ids of the names that were interned, unchanged; others are skipped.
    std::unordered_set<std::uint32_t> ids_of(const std::vector<std::string>& names) const;
    /// Ids of the names lower-cased first (for lower-cased columns).
    std::unordered_set<std::uint32_t> ids_of_lower(const std::vector<std::string>& names) const;
    /// Ids of the names that look like qualified place keys ("Label (CC)"); others skipped.
    std::unordered_set<std::uint32_t> ids_of_qualified(const std::vector<std::string>& names) const;

    std::vector<std::string> strs;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept;
    };
    std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> map_;
};

} // namespace server::home_index
