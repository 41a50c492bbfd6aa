// The statistics facts: one row per detection (all of them, rejected and orphaned included)
// with what the statistics counters need, built from one streamed query.
#pragma once

#include "core/common/result.hpp"
#include "desktop/home/home_index/strs.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server::home_index {

/// Flag bits of `StatsFacts::fact_flags`.
enum FactFlag : std::uint8_t {
    FACT_CONFIRMED = 1,
    FACT_TO_REVIEW = 2,
    FACT_REJECTED = 4,
    FACT_IDENTIFIED = 8,
    FACT_NAMED = 16,
    FACT_HAS_PHOTO = 32,
    FACT_INCOMPLETE = 64,
    FACT_WAITS_SPECIES = 128, ///< the box waits for the species model to name it
};

/// The streamed query of the facts build.
std::string facts_query_sql();

struct StatsFacts {
    Strs strs;
    std::vector<std::uint32_t> det_photo;
    std::vector<float> det_conf;
    std::vector<std::uint8_t> fact_flags;
    std::vector<std::uint32_t> catalog;
    std::vector<std::uint32_t> country;
    std::vector<std::uint32_t> group;
    std::vector<std::uint32_t> species;
    std::vector<std::uint32_t> species_key;
    std::vector<std::uint8_t> section;
    std::vector<std::uint32_t> family;
    std::vector<std::uint32_t> tax_chain;
    std::vector<std::uint32_t> chain_species;
    std::unordered_map<std::string, std::int64_t> catalog_photos;
    /// Photos no detector has seen yet (`analyzed_at` NULL), per catalog and in all.
    std::unordered_map<std::string, std::int64_t> catalog_waiting;
    /// By photo number (`det_photo`): the photo has boxes but no detector has seen it yet
    /// (named by hand), so it is both counted by its boxes and waiting.
    std::vector<bool> photo_unanalysed;
    std::uint64_t gen = 0;
    std::int64_t photo_total = 0;
    std::int64_t waiting_total = 0;
    /// Statistics values computed from these facts, keyed by the bits of a float parameter.
    mutable std::mutex memo_mutex;
    mutable std::unordered_map<std::uint32_t, std::shared_ptr<const nlohmann::json>> memo;

    std::size_t row_count() const { return det_photo.size(); }
    /// Bytes held by the columns and the interner (an estimate for memory reports).
    std::size_t approx_bytes() const;

    /// A table with no rows and the given generation.
    static StatsFacts empty(std::uint64_t gen);
    /// Builds the facts on `conn`; the database error of the query or of a count query, or the
    /// error of a failing decoder.
    static Result<StatsFacts> build(db::Connection& conn, std::uint64_t gen);
    /// The same with a fixed number of decoding workers (at least 1).
    static Result<StatsFacts> build_with(db::Connection& conn, std::uint64_t gen,
                                         std::size_t workers);

    StatsFacts() = default;
    StatsFacts(StatsFacts&& other) noexcept;
    StatsFacts& operator=(StatsFacts&& other) noexcept;
};

} // namespace server::home_index
