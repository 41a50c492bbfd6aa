// The scope of a dashboard, card, browse, tree or filter-option request: which photos (catalog,
// period, gear, places, rating, colours, format, focal length, folder, session, animal counts)
// and which detections (species, breeds, searched places, IUCN category, focus, identification
// confidence) the views work on, as SQL fragments with their bind values in placeholder order.
#pragma once

#include "core/db/duckdb_connection.hpp"
#include "core/db/sql_condition.hpp"
#include "desktop/store_views/scope_sql.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace server {

/// The comparison of the focal-length filter.
enum class FocalOp { Gt, Lt, Eq, Between };

/// Focal length compared with `value` (mm); with `Between` the range `value`..`max`.
struct FocalFilter {
    FocalOp op = FocalOp::Eq;
    double value = 0;
    std::optional<double> max;
    friend bool operator==(const FocalFilter&, const FocalFilter&) = default;
};

/// Star rating compared with `value` (1..5).
struct RatingFilter {
    RatingOp op = RatingOp::Ge;
    std::int32_t value = 0;
    friend bool operator==(const RatingFilter&, const RatingFilter&) = default;
};

/// The typed query of the species-cards route; `min_conf` (the request's own detector threshold)
/// is not part of the scope.
struct SpeciesCardsQuery {
    std::optional<float> min_conf;
    std::optional<std::string> catalog;
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::string> places;
    std::optional<std::string> lens;
    std::optional<std::string> camera;
};

struct CardScope {
    std::optional<std::string> catalog;
    std::optional<std::string> from; ///< first day, YYYY-MM widened to its first day
    std::optional<std::string> to;   ///< last day, YYYY-MM widened to its last day
    std::vector<std::string> lens;
    std::vector<std::string> camera;
    std::vector<std::string> places;      ///< countries, labels or "label (CC)", any of
    std::vector<std::string> fams;        ///< family and group keys, read by the views only
    std::vector<std::string> colors;      ///< lower case
    std::vector<std::string> species;     ///< current names
    std::vector<std::string> breeds;      ///< compared lower-cased
    std::vector<std::string> text_places; ///< place keys of the page's text search
    std::vector<std::string> iucn;        ///< "CR", "EN", "VU" only
    std::vector<std::string> focus;       ///< "sharp", "soft", "blurry" only
    std::optional<std::string> format;    ///< file-format bucket
    std::optional<FocalFilter> focal;
    std::optional<std::string> dir; ///< folder under the source, subfolders included
    std::optional<std::int64_t> session;
    std::optional<float> ident_conf; ///< 0 < v <= 1
    std::optional<RatingFilter> rating;
    std::optional<CountCriterion> individuals;
    std::optional<CountCriterion> species_count;
    bool breed_cards = false; ///< dog detections carded by breed; set by the card route only

    /// The six window parts: `catalog` kept as given when its trimmed form is not empty;
    /// `from` and `to` likewise, then passed through `normalize_bound`; `places`, `lens` and
    /// `camera` split by `split_list`. Never fails.
    static CardScope
    from_parts(const std::optional<std::string>& catalog, const std::optional<std::string>& from,
               const std::optional<std::string>& to, const std::optional<std::string>& places,
               const std::optional<std::string>& lens, const std::optional<std::string>& camera);

    /// The scope of a request's query parameters (keys compared exactly). Never fails: a
    /// parameter that is missing, empty or does not parse leaves its field absent.
    static CardScope from_params(const std::map<std::string, std::string>& params);

    /// `from_parts` of the species-cards query's six texts.
    static CardScope from_query(const SpeciesCardsQuery& query);

    /// `window` with every filter except its window parts (catalog, period, places, lens,
    /// camera) and `breed_cards` replaced by those of `other`, `ident_conf` included.
    static CardScope with_window(CardScope window, const CardScope& other);

    /// A copy without `from` and `to`.
    static CardScope without_period(const CardScope& scope);

    /// The photo-level fragment over `i` (empty, or beginning with " AND ").
    std::string clause() const;
    /// `min_conf` (for the caller's leading detector-confidence placeholder), then the binds of
    /// `clause` in order.
    std::vector<db::Param> binds(float min_conf) const;
    /// The detection-level fragment over the detection alias (empty, or beginning with " AND ").
    std::string det_clause(db::SqlText alias) const;
    /// The binds of `det_clause`, in order.
    std::vector<db::Param> det_binds() const;
    /// `clause` then `det_clause("d")`.
    std::string full_clause() const;
    /// `binds(min_conf)` then `det_binds`.
    std::vector<db::Param> full_binds(float min_conf) const;
    /// Empty without detection-level filters; else a photo-level EXISTS over the photo's
    /// non-rejected detections (alias dd) above the floor that pass `det_clause`.
    std::string exists_det_clause() const;
    /// Empty when `exists_det_clause` is; else `min_conf` then `det_binds`.
    std::vector<db::Param> exists_det_binds(float min_conf) const;
};

/// The list rule of scope parameters: split at every "|", each piece trimmed of white space,
/// empty pieces dropped, order kept; an absent text gives an empty list.
std::vector<std::string> split_list(const std::optional<std::string>& text);

} // namespace server
