// Aesthetics and simple focus of a photo's boxes: which boxes still lack a score, scoring them
// on the photo's pixels and storing all scores with one statement.
#pragma once

#include "core/aesthetics/aesthetics.hpp"
#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

/// A box to score: detection id, stored box and detector confidence (1 when unknown).
struct AestheticsRow {
    std::int64_t id = 0;
    aesthetics::Box box;
    float confidence = 1.0f;
};

/// The photo's boxes without a score (`null_only`), or without or with a zero score. Empty when
/// the photo is unknown or on a database error.
std::vector<AestheticsRow> aesthetics_rows(db::Connection& conn, std::string_view lr_id,
                                           bool null_only);

/// Stores (detection id, score) pairs in one statement; the number of changed rows. With
/// `null_only` a score written meanwhile is never overwritten. Nothing is run for an empty list;
/// a database error is returned (it aborts a transaction).
Result<std::size_t>
write_aesthetics(db::Connection& conn,
                 std::span<const std::pair<std::int64_t, aesthetics::AestheticsScore>> scores,
                 bool null_only);

/// Lists, scores (RGBA pixels) and stores the photo's boxes; the number of changed rows, 0 on any
/// error. Logs "stage=focus_simple" timing when something changed.
std::size_t store_aesthetics_for_image(db::Connection& conn, std::string_view lr_id,
                                       std::span<const std::uint8_t> pixels, std::uint32_t width,
                                       std::uint32_t height, bool null_only);

} // namespace server
