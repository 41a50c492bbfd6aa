// The yearly recap: photos with animals, species, countries, leading categories, the most
// photographed and the rarest species and the favourite place of one year or of all years.
#pragma once

#include "core/common/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace share {

/// One detection with its photo's columns, in the recap statement's column order.
struct RecapRaw {
    std::string lr_id;
    std::optional<std::string> country;
    std::optional<std::string> location; ///< the photo's place label
    std::string state;
    std::optional<std::string> validated_species;
    std::string candidates; ///< "[]" when the column is NULL
    std::optional<float> focus_score;
    float iucn_rarity_score = 0.0f;         ///< 0 when NULL
    std::optional<std::string> captured_at; ///< the database's text form of the timestamp
};

/// A category (the class of the top candidate) and its photo count.
struct LabelCount {
    std::string label;
    std::size_t count = 0;
};

/// A species: its binomial, display label and photo count.
struct SpeciesCount {
    std::string sci;
    std::string name;
    std::size_t count = 0;
};

struct RecapStats {
    std::int32_t year = 0;
    std::size_t captures = 0;
    std::size_t species = 0; ///< rank-level names excepted
    std::size_t countries = 0;
    std::optional<std::string> top_category;
    std::vector<LabelCount> category_counts; ///< at most five, most photos first, then by label
    std::optional<SpeciesCount> top_species;
    std::optional<std::string> favourite_spot;
    std::optional<SpeciesCount> rarest_species;
};

/// The recap statement's text: every detection not rejected with its photo, of year `?` when
/// `with_year`.
std::string recap_statement(bool with_year);

/// The recap of `year`, or of all years (its year then the latest capture year, 0 when no photo
/// has one). Each photo is represented by one detection: a validated or overridden one first,
/// then the sharpest, then the first read. Nothing when no photo matches. Fails with the
/// database's error when the statement cannot be prepared, bound or run.
Result<std::optional<RecapStats>> recap_stats(db::Connection& conn,
                                              std::optional<std::int32_t> year);

} // namespace share
