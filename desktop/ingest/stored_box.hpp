// A stored detection box read from a result row: the id and the four bbox cells that the box
// readers of classification, rerun and breed backfill all select first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace db {
class QueryResult;
}

namespace server {

/// A box as stored: its detection id and (x, y, w, h) as read.
struct StoredBox {
    std::int64_t id = 0;
    double x = 0, y = 0, w = 0, h = 0;
};

/// Cells `col` to `col + 4` of row `r`: id, bbox_x, bbox_y, bbox_w, bbox_h. Nothing when one of
/// them is NULL or not a number (the caller skips the row).
std::optional<StoredBox> stored_box(const db::QueryResult& rows, std::size_t r,
                                    std::size_t col = 0);

} // namespace server
