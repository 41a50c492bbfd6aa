// Browse records made into shots: one per photo, carried by its best detection, ordered by one
// of the five browse orders, counted and cut to the page size; and the shot record from which
// the shot JSON is written.
#pragma once

#include "core/collections/browse_filter.hpp"
#include "core/collections/shot_raw.hpp"
#include "core/collections/species_in_photo.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace collections {

/// How good a detection is to represent its photo; see `better_than`.
struct QualityKey {
    std::int32_t rating = 0; ///< 0..5
    bool edited = false;
    bool confirmed = false;
    float aesthetics = 0;
};

/// The key of a detection: the rating clamped to 0..5 (absent 0), edited only when known true,
/// confirmed for "validated" or "overridden". Never fails.
QualityKey quality_rank(std::string_view state, std::optional<std::int32_t> rating,
                        std::optional<bool> edited, float aesthetics);

/// Whether `later` beats `kept`: field by field, the aesthetics only when strictly greater (a
/// NaN never beats and is never beaten).
bool better_than(const QualityKey& later, const QualityKey& kept);

/// What the browse orders compare of a photo's representative; the texts are borrowed.
struct ShotSortKey {
    std::optional<std::int32_t> rating;
    std::string_view lr_id;
    std::optional<std::string_view> captured_at; ///< the database's timestamp text
    float iucn_rarity_score = 0;
    float aesthetics_score = 0;
    std::optional<bool> edited;
};

/// Less when `a` comes before `b` under `order`. Undated photos come last in every order; the
/// last tie-break is `lr_id` ascending, so only equal ids are equal. Never fails.
std::weak_ordering order_photos(BrowseOrder order, const ShotSortKey& a, const ShotSortKey& b);

/// The identification confidence (`top_candidate`'s "confidence" when it is a finite JSON
/// number; absent without a candidate) and whether `state` is confirmed. Never fails.
std::pair<std::optional<float>, bool> ident_confidence_from(std::string_view state,
                                                            const nlohmann::json* top_candidate);

/// One shot: the photo's representative detection with the photo's species.
struct ShotRow {
    ShotGear gear;
    std::optional<std::int64_t> detection_id;
    std::string lr_id;
    std::vector<ShotSpecies> species;
    std::string top_class; ///< the representative's top candidate class, or ""
    /// The representative's own class from the detector ("bird" ...), absent without a box.
    std::optional<std::string> animal_class;
    std::optional<std::string> label;
    std::optional<std::string> sci;
    std::optional<std::string> location;
    std::optional<std::string> country;
    std::optional<std::string> country_code;
    std::optional<std::string> captured_at;
    std::optional<std::string> color_label;
    std::optional<std::string> filename;
    std::optional<std::string> dir;
    std::optional<std::string> focus_label;
    std::optional<std::string> catalog;
    std::string candidates; ///< unparsed
    std::string state;
    std::optional<std::int32_t> rating;
    std::optional<float> rtdetr_confidence;
    std::optional<float> conf;
    std::int64_t thumb_version = 0;
    std::int64_t display_version = 0;
    std::optional<std::array<float, 4>> bbox;
    float aesthetics_score = 0;
    float iucn_rarity_score = 0;
    bool confirmed = false;
    std::optional<bool> edited;
    /// The representative box waits for the species model.
    bool waits_species = false;
};

/// The sort key of a record.
ShotSortKey sort_key_of(const ShotRaw& raw);

/// The index of the representative among one photo's records: the first, replaced by a later
/// one only when its quality key is strictly better. 0 for an empty list.
std::size_t representative_of(const std::vector<ShotRaw>& raws);

/// The shot of one photo's records (at least one) with `representative` carrying it; the
/// records are consumed. Never fails.
ShotRow shot_row_from_group(std::vector<ShotRaw> raws, std::size_t representative);

/// The records grouped by photo, ordered by the filter's order, cut to its limit and made into
/// shots; the second value is the number of photos before the limit. Never fails.
std::pair<std::vector<ShotRow>, std::size_t> shots_from_raws_with_total(std::vector<ShotRaw> raws,
                                                                        const BrowseFilter& filter);

} // namespace collections
