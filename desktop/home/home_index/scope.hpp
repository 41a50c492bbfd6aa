// A dashboard scope turned into bit sets over the rows of one home index: the photos that pass
// the photo-level filters, the detections that pass the detection-level ones, the photos with a
// kept detection, and the photos with an identified one. Each per-filter set is memoised on the
// index. Where memory could select otherwise than the SQL fragments, the photo set is declined.
#pragma once

#include "core/db/data_gen.hpp"
#include "desktop/home/home_index/home_index.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {
struct CardScope;
} // namespace server

namespace server::home_index {

class HomeIndexSlot;
struct StatsFacts;

using SharedBits = std::shared_ptr<const Bits>;

/// The memo holds at most this many sets; the next new one empties it first.
inline constexpr std::size_t MEMO_LIMIT = 255;

/// The set under `key` in the index's memo, else `compute()` stored there (without the lock
/// held while computing).
SharedBits memoised(const HomeIndex& index, const std::string& key,
                    const std::function<Bits()>& compute);

/// The photos passing every photo-level filter of `scope`; none when a period bound is no day
/// or the folder holds "%", "_" or "\".
std::optional<Bits> photo_set(const HomeIndex& index, const CardScope& scope, float min_conf);
/// The detections passing the detection-level filters; none without such a filter.
std::optional<SharedBits> det_mask(const HomeIndex& index, const CardScope& scope);
/// The photos with a non-rejected detection at or above the floor in the mask; none exactly
/// when `det_mask` is none.
std::optional<Bits> exists_det(const HomeIndex& index, const CardScope& scope, float min_conf);
/// The photos with an identified detection at or above the floor.
SharedBits retained(const HomeIndex& index, float min_conf);
/// The photos whose country or place label is one of `keys`, or whose qualified label is one of
/// the qualified keys.
Bits places_set(const HomeIndex& index, const std::vector<std::string>& keys);

/// Days since 1970-01-01 of an exact "YYYY-MM-DD" that names a real day; none otherwise.
std::optional<std::int64_t> parse_day(std::string_view text);
/// The statistics section code of a section name ("bird" 1 ... "aquatic" 5), else 0.
std::uint8_t sect_code(std::optional<std::string_view> section);

inline constexpr std::int64_t DAY_MS = 86'400'000;
inline constexpr std::int64_t HOUR_MS = 3'600'000;

/// `a / b` rounded toward negative infinity (b > 0).
inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

/// A detector confidence passes the floor when it is unknown (NaN) or at least the floor.
inline bool passes_floor(float conf, float floor) {
    return conf != conf || conf >= floor;
}

/// In place: `a` keeps only the bits also set in `b`.
void and_into(Bits& a, const Bits& b);
/// Calls `visit(row)` for each set bit in ascending order.
template <class Visit> void for_each_bit(const Bits& bits, Visit visit) {
    for (std::size_t w = 0; w < bits.size(); ++w) {
        std::uint64_t word = bits[w];
        while (word != 0) {
            const int low = __builtin_ctzll(word);
            visit(w * 64 + static_cast<std::size_t>(low));
            word &= word - 1;
        }
    }
}

/// How the dashboard views reach the current index and statistics facts.
struct IxHandle {
    HomeIndexSlot& slot;
    const db::DataGen& datagen;

    /// The index for a request; none when `WRENLO_HOME_INDEX` is "0" (read once per process)
    /// or no index could be had.
    static std::shared_ptr<const HomeIndex> get(const IxHandle& handle, db::Connection& conn);
    /// The statistics facts; none when `WRENLO_HOME_INDEX` is "0" (read at each call) or no
    /// facts could be had.
    static std::shared_ptr<const StatsFacts> stats(const IxHandle& handle, db::Connection& conn);
};

} // namespace server::home_index
