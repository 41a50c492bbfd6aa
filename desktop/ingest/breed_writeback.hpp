// Dog breeds of classified boxes: the engine's guesses turned into the detection's breed
// columns, never overwriting a breed set by hand.
#pragma once

#include "core/bioclip/components.hpp"
#include "core/bioclip/ranking.hpp"
#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/inference/detector.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bioclip {
class BioclipEngine;
} // namespace bioclip

namespace server {

/// The best breed, its probability and all guesses as [{"label","p"}] JSON text.
struct BreedRecord {
    std::string label;
    float probability = 0;
    std::string alternatives;
};

/// One row for `store_breeds`.
struct BreedRow {
    std::int64_t detection_id = 0;
    BreedRecord record;
};

/// The top three breeds of the box when the first candidate is a dog label; nothing without
/// candidates, classifier or guess (a classifier failure is logged by the engine).
std::optional<BreedRecord> breed_writeback(const bioclip::BioclipEngine& engine,
                                           std::span<const std::uint8_t> rgba,
                                           std::uint32_t width, std::uint32_t height,
                                           const inference::Detection& detection,
                                           const std::vector<bioclip::SpeciesResult>& candidates);

/// The record of guesses given best first; nothing for an empty list.
std::optional<BreedRecord> breed_record(std::span<const bioclip::BreedGuess> guesses);

/// Writes the breeds; a hand-set breed keeps breed and probability, alternatives are always
/// replaced. Every row is tried; the first database error is returned (it aborts a transaction).
Result<void> store_breeds(db::Connection& conn, std::span<const BreedRow> rows);

} // namespace server
