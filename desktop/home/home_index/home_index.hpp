// The home index: every photo and every detection of the database in compact columns, built
// from two streamed queries and shared read-only by the dashboard views.
#pragma once

#include "core/common/result.hpp"
#include "desktop/home/home_index/strs.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server::home_index {

/// A missing instant or id in a signed 64-bit column.
inline constexpr std::int64_t NO_I64 = std::numeric_limits<std::int64_t>::min();

/// One bit per row, least significant bit first; bits past the row count are 0.
using Bits = std::vector<std::uint64_t>;

/// A bit set of `rows` rows with bit r set when `is_set(r)`.
template <class Pred> Bits make_bits(std::size_t rows, Pred is_set) {
    Bits bits((rows + 63) / 64, 0);
    for (std::size_t r = 0; r < rows; ++r)
        if (is_set(r)) bits[r / 64] |= std::uint64_t{1} << (r % 64);
    return bits;
}

inline bool bit(const Bits& bits, std::size_t row) {
    return (bits[row / 64] >> (row % 64)) & 1;
}

/// Detection flag bits of `HomeIndex::det_flags`.
enum DetFlag : std::uint8_t {
    DET_REJECTED = 1,
    DET_IDENTIFIED = 2,
    DET_CONFIRMED = 4,
    DET_NO_ANIMAL_CLASS = 8,
};

/// A (class, family, detector class) triple of string ids.
using GroupTriple = std::array<std::uint32_t, 3>;

/// A computed set cached by scope evaluation, shared by the views that asked for it.
using MemoSet = std::shared_ptr<const void>;

struct HomeIndex {
    Strs strs;
    // Photo columns, one entry per photo row, ascending `photo_id`.
    std::vector<std::int64_t> photo_id;
    std::vector<char> lr_id_bytes;
    std::vector<std::uint32_t> lr_id_ends;
    std::vector<std::int64_t> thumb_version;
    std::vector<std::uint32_t> catalog;
    std::vector<std::int64_t> captured_ms;
    Bits session_start_known;
    Bits captured_after_session;
    std::vector<std::uint32_t> lens;
    std::vector<std::uint32_t> camera;
    std::vector<std::uint32_t> country;
    std::vector<std::uint32_t> country_code;
    std::vector<std::uint32_t> place;
    std::vector<std::uint32_t> place_key;
    std::vector<std::uint32_t> place_qualified;
    std::vector<float> lat;
    std::vector<float> lon;
    Bits has_gps;
    std::vector<std::int32_t> rating;
    std::vector<std::uint32_t> color_label;
    std::vector<std::uint32_t> format;
    std::vector<double> focal_mm;
    std::vector<std::uint32_t> rel_dir;
    std::vector<std::int64_t> session_id;
    std::vector<double> iso;
    // Detection columns, contiguous per photo, ascending database id within a photo.
    std::vector<std::uint32_t> det_start;
    std::vector<std::uint32_t> det_photo;
    std::vector<float> det_conf;
    std::vector<std::uint8_t> det_flags;
    std::vector<std::uint32_t> species;
    std::vector<std::uint32_t> det_key;
    std::vector<std::uint32_t> det_group;
    std::vector<GroupTriple> groups;
    std::vector<std::uint32_t> tax_order;
    std::vector<std::uint32_t> common_name;
    std::vector<std::uint32_t> breed;
    std::vector<std::uint32_t> breed_lower;
    std::vector<float> cover_score;
    std::vector<float> aesthetics;
    std::vector<float> iucn_score;
    std::vector<std::uint8_t> iucn_code;
    std::vector<std::uint32_t> focus_label;
    std::vector<std::array<float, 4>> bbox;
    std::vector<double> top_conf;

    std::uint64_t gen = 0;
    /// Sets computed by scope evaluation; the only part that changes after the build.
    mutable std::mutex memo_mutex;
    mutable std::unordered_map<std::string, MemoSet> memo;

    /// An index with no rows at all (also no entry 0 in the offset columns).
    static HomeIndex empty(std::uint64_t gen);
    /// Builds the index from the two streamed queries on `conn`; the database error of the
    /// first statement or chunk that failed, or the error of a failing decoder.
    static Result<HomeIndex> build(db::Connection& conn, std::uint64_t gen);
    /// The same with a fixed number of decoding workers per stream (at least 1).
    static Result<HomeIndex> build_with(db::Connection& conn, std::uint64_t gen,
                                        std::size_t workers);

    std::size_t photo_count() const { return photo_id.size(); }
    std::size_t detection_count() const { return det_photo.size(); }
    /// The lr_id of photo row `p`.
    std::string_view lr_id(std::size_t p) const {
        return {lr_id_bytes.data() + lr_id_ends[p], lr_id_ends[p + 1] - lr_id_ends[p]};
    }
    /// Bytes held by the columns and the interner (an estimate for memory reports).
    std::size_t approx_bytes() const;

    HomeIndex() = default;
    HomeIndex(HomeIndex&& other) noexcept;
    HomeIndex& operator=(HomeIndex&& other) noexcept;
};

/// The two streamed queries of the build (photos, then detections).
std::string photo_query_sql();
std::string detection_query_sql();

/// What one worker of the photo stream fills.
struct PhotoPart {
    HomeIndex cols;
    Strs local_strs;
    std::vector<std::string> lr_ids;
    std::vector<std::int64_t> session_starts;
    std::vector<std::uint8_t> gps_flags;
};

/// What one worker of the detection stream fills; `cols.det_photo` holds final photo rows.
struct DetPart {
    HomeIndex cols;
    Strs local_strs;
    std::vector<std::int64_t> det_ids;
    std::vector<GroupTriple> triples;
    std::unordered_map<std::array<std::uint32_t, 4>, std::uint32_t, IdArrayHash> key_memo;
    std::unordered_map<std::uint32_t, std::uint32_t> breed_memo;
};

/// The detection order grouped by photo (a counting sort, then by id within each photo).
struct GroupOrder {
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> starts;
};
GroupOrder group_order(const std::vector<std::uint32_t>& det_photo,
                       const std::vector<std::int64_t>& det_id, std::size_t n);

/// Replaces `column` by its elements in `order` (entry k becomes old entry order[k]).
template <class T> void permute(std::vector<T>& column, const std::vector<std::uint32_t>& order) {
    std::vector<T> out;
    out.reserve(order.size());
    for (std::uint32_t k : order)
        out.push_back(std::move(column[k]));
    column = std::move(out);
}

/// The UTC calendar day of an instant in epoch milliseconds, "YYYY-MM-DD".
std::string day_key(std::int64_t ms);

} // namespace server::home_index
