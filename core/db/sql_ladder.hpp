// Statements over lists of varying length kept to a few shapes, so that each is prepared once
// and kept (`Connection::execute_kept`) instead of being parsed and planned for every list.
#pragma once

#include "core/db/duckdb_connection.hpp"

#include <bit>
#include <cstddef>
#include <vector>

namespace db {

/// The largest piece a multi-row statement is split into (`ladder_pieces`).
inline constexpr std::size_t ladder_top = 64;

/// The rung of the ladder 1, 2, 4, 8, ... that holds `count`: the smallest power of two not
/// below it (0 for 0).
constexpr std::size_t ladder_rung(std::size_t count) {
    return count == 0 ? 0 : std::bit_ceil(count);
}

/// `values` lengthened to `ladder_rung` of its length with copies of its last value: a value
/// repeated in an IN list matches nothing more.
inline void pad_to_rung(std::vector<Param>& values) {
    if (values.empty()) return;
    const Param last = values.back();
    values.resize(ladder_rung(values.size()), last);
}

/// The lengths of the consecutive pieces that `count` rows are written in, each a rung no
/// longer than `top` (a power of two), largest first: 13 rows go as 8, 4 and 1.
inline std::vector<std::size_t> ladder_pieces(std::size_t count, std::size_t top = ladder_top) {
    std::vector<std::size_t> pieces;
    for (; count >= top; count -= top)
        pieces.push_back(top);
    for (std::size_t rung = top / 2; rung > 0; rung /= 2)
        if (count & rung) pieces.push_back(rung);
    return pieces;
}

} // namespace db
