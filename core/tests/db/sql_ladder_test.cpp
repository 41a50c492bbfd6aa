// Lists kept to a few lengths: IN lists padded with their last value, multi-row statements
// split into consecutive pieces that add up to the rows, largest first.
#include "core/db/sql_ladder.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace {

// Checks the two ways of keeping statement lengths to powers of two: `ladder_rung` with
// `pad_to_rung` rounds a list up, while `ladder_pieces` cuts a row count into rungs without
// padding. Both tests run tables of cases, including zero, which stays empty.
TEST(SqlLadder, ListsArePaddedToTheNextRungWithTheirLastValue) {
    struct Case {
        std::size_t count;
        std::size_t rung;
    };
    for (const Case c : {Case{0, 0}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {8, 8}, {9, 16}, {17, 32},
                         {65, 128}}) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(db::ladder_rung(c.count), c.rung);
        std::vector<db::Param> values;
        for (std::size_t i = 0; i < c.count; ++i)
            values.emplace_back(static_cast<std::int64_t>(i));
        db::pad_to_rung(values);
        ASSERT_EQ(values.size(), c.rung);
        // Three values 0, 1, 2 become 0, 1, 2, 2. For a count of 0 the subtraction would wrap, but
        // the rung is 0 and the loop never runs.
        for (std::size_t i = 0; i < c.rung; ++i)
            EXPECT_EQ(std::get<std::int64_t>(values[i].value),
                      static_cast<std::int64_t>(std::min(i, c.count - 1)));
    }
}

TEST(SqlLadder, RowsAreSplitIntoRungsNoLongerThanTheTop) {
    struct Case {
        std::size_t count;
        std::size_t top;
        std::vector<std::size_t> pieces;
    };
    // 500 rows with top 64 give seven pieces of 64 (448), and the remaining 52 splits into 32, 16
    // and 4.
    const Case cases[] = {
        {0, 64, {}},          {1, 64, {1}},         {7, 64, {4, 2, 1}},
        {13, 64, {8, 4, 1}},  {64, 64, {64}},       {130, 64, {64, 64, 2}},
        {500, 64, {64, 64, 64, 64, 64, 64, 64, 32, 16, 4}}, {5, 2, {2, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const auto pieces = db::ladder_pieces(c.count, c.top);
        EXPECT_EQ(pieces, c.pieces);
        EXPECT_EQ(std::accumulate(pieces.begin(), pieces.end(), std::size_t{0}), c.count);
    }
}

} // namespace
