// The string interner of the in-memory snapshots: one id per distinct text, in first-seen order.
#pragma once

#include <array>
#include <cstddef>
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

/// Interns every text of `local` into `global`, in id order; gives the local-to-global ids.
std::vector<std::uint32_t> absorb_strs(Strs& global, const Strs& local);

/// Appends `in` translated through `to_global` (`NO_STR` stays `NO_STR`).
void append_translated(std::vector<std::uint32_t>& out, const std::vector<std::uint32_t>& in,
                       const std::vector<std::uint32_t>& to_global);

/// Hash of a fixed number of string ids (map keys of the decoders and merges).
struct IdArrayHash {
    template <std::size_t N>
    std::size_t operator()(const std::array<std::uint32_t, N>& ids) const noexcept {
        std::uint64_t h = 0x9E3779B97F4A7C15ull;
        for (std::uint32_t v : ids) h = (h ^ v) * 0xFF51AFD7ED558CCDull;
        return static_cast<std::size_t>(h ^ (h >> 32));
    }
};

} // namespace server::home_index
