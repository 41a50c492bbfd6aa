// One detection of one photo as the browser needs it (or one photo without animals), read from
// the rows of the browse statements, and the reading of all records of a browse filter with the
// post-filters that SQL cannot express (animal group, user group or section, exact species).
#pragma once

#include "core/collections/browse_filter.hpp"
#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace collections {

/// The camera facts of a photo.
struct ShotGear {
    std::optional<std::string> camera_make;
    std::optional<std::string> camera_model;
    std::optional<std::string> lens;
    std::optional<double> focal_mm;
    std::optional<std::string> iso;
    std::optional<std::string> aperture;
    std::optional<std::string> shutter_speed;
};

struct ShotRaw {
    std::string lr_id;
    std::optional<std::string> location; ///< the place label
    std::optional<std::string> country;
    std::optional<std::string> country_code;
    std::optional<std::string> captured_at; ///< the database's timestamp text
    std::string state;                      ///< "" for a photo without animals
    std::optional<std::string> species;     ///< the validated name (form first)
    std::string candidates;                 ///< JSON text, "[]" at worst
    std::optional<std::int32_t> rating;
    std::optional<std::string> color_label;
    ShotGear gear;
    float iucn_rarity_score = 0;
    std::optional<std::array<float, 4>> bbox; ///< x, y, w, h
    std::optional<std::string> animal_class;
    std::optional<std::string> lr_path;
    float aesthetics_score = 0;
    std::optional<bool> edited;
    std::optional<std::string> catalog;
    std::optional<std::int64_t> detection_id;
    std::int64_t thumb_version = 0;
    std::int64_t display_version = 0;
    std::optional<float> rtdetr_confidence;
    std::optional<std::string> breed;
    std::optional<float> breed_prob;
    std::optional<std::string> focus_label;
    std::optional<std::string> validated_taxonomy;
    /// A box that waits for the species model (no name yet, not gated, attempts left).
    bool waits_species = false;

    /// The candidates parsed as a JSON array on first use and kept (copies share the parsed
    /// list); text that is not a JSON array gives an empty array. Never fails.
    const nlohmann::json& cands() const;

private:
    mutable std::shared_ptr<const nlohmann::json> cands_;
};

/// The select list of the detection statement (columns 0 to 36).
extern const std::string SHOT_DETECTION_SELECT;
/// The select list of the photos without animals (columns 0 to 35, fixed empty detection parts);
/// no_animal_query adds column 36.
extern const std::string SHOT_NO_ANIMAL_SELECT;

/// Row `row` of a result of either select list as a record. Fails with Errc::parse when a
/// required cell (`lr_id`, `state`, `candidates`) is NULL or not a text, or when a place, country,
/// time or species cell is neither NULL nor a text; the other cells fall back to absent or 0.
Result<ShotRaw> shot_raw_from_row(const db::QueryResult& rows, std::size_t row);

/// The animal records of `filter` (narrowed to `restrict_ids` when given), post-filtered by
/// `classes`, `fams` and `species`, in the database's order. With WRENLO_PROFILE_BROWSE set,
/// writes one timing line to standard error. Unreadable rows are skipped. Fails with the
/// database's error when the statement cannot be prepared or run; nothing partial is returned.
Result<std::vector<ShotRaw>>
with_animal_raws_restricted(db::Connection& conn, const BrowseFilter& filter,
                            const std::vector<std::string>* restrict_ids = nullptr);

/// Every record of `filter`: the animal records (unless `Without`), then, for `Without` and
/// `All` when no detection-level filter is set, one record per photo without animals. Fails
/// with the database's error of the first statement that fails.
Result<std::vector<ShotRaw>> browse_filtered_raws(db::Connection& conn, const BrowseFilter& filter);

} // namespace collections
