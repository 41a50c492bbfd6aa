// One photo-browse request, already parsed: the photo and detection conditions, the in-memory
// post-filters, which photos (with animals, without, or both), the order and the page size.
#pragma once

#include "core/collections/gear_group_map.hpp"
#include "core/collections/section_vote.hpp"
#include "core/db/duckdb_connection.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace collections {

/// Photos with at least one matching detection, photos with none, both, or the photos whose
/// boxes all wait for the species model (neither with nor without animals).
struct AnimalsFilter {
    enum Kind { With, Without, All, WaitingSpecies };
    Kind kind = With;

    /// Absent gives `With`; otherwise the text trimmed and ASCII lower-cased: "all" gives
    /// `All`, "without" `Without`, "waiting" `WaitingSpecies`, anything else (the empty text
    /// too) `With`. Never fails.
    static AnimalsFilter parse(std::optional<std::string_view> text);

    friend bool operator==(const AnimalsFilter&, const AnimalsFilter&) = default;
};

/// The order of the browse result; every order puts undated photos last and ends on `lr_id`.
enum class BrowseOrder {
    Newest, ///< capture time, latest first (the default)
    Oldest, ///< capture time, earliest first
    Rating, ///< rating, then newest
    Rarity, ///< conservation rarity score, then newest
    Best,   ///< rating, edited, aesthetics, then newest
};

/// An absent optional and an empty list set no condition.
struct BrowseFilter {
    std::optional<std::int64_t> session;
    std::optional<std::int64_t> since_days;
    std::optional<std::uint64_t> limit;
    std::vector<std::string> classes; ///< animal groups kept (in memory, exact text)
    std::vector<std::string> ids;     ///< only these photos (`lr_id`)
    std::string scope_sql;            ///< photo-level card-scope fragment over `i`
    std::vector<db::Param> scope_binds;
    std::string det_sql; ///< detection-level card-scope fragment over `d`
    std::vector<db::Param> det_binds;
    std::vector<std::string> fams;      ///< groups or sections kept (in memory, exact text)
    std::optional<std::string> species; ///< one species by its current scientific name
    std::optional<std::string> breed;   ///< one breed, or "none"
    std::optional<std::string> color;
    std::optional<std::string> focus;
    std::optional<std::string> country_code;
    std::optional<std::string> country;
    std::optional<std::string> place; ///< bare ("Camargue") or qualified ("Camargue (FR)")
    std::optional<std::string> from;  ///< first capture day, inclusive
    std::optional<std::string> to;    ///< last capture day, inclusive
    std::optional<std::string> catalog;
    std::optional<std::string> dir;    ///< a folder and everything below it
    std::optional<std::string> lens;   ///< names separated by "|"
    std::optional<std::string> camera; ///< names separated by "|"
    GearGroupMap groups;
    std::optional<float> min_confidence; ///< the detector floor
    std::optional<std::int32_t> min_rating;
    std::optional<float> iucn_min;
    std::optional<float> iucn_max;
    std::optional<SectionMap> section_map;
    bool keep_threshold = false; ///< apply the floor even when `ids` is given
    bool identified = false;     ///< only identified, not rejected detections count
    AnimalsFilter animals;
    BrowseOrder order = BrowseOrder::Newest;
};

} // namespace collections
