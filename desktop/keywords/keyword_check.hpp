// Keyword check: photos whose Lightroom species keywords contradict every detection shown on
// them, and the shared pieces the keyword import also uses (shown detections, candidates,
// current names, the verdict of one keyword species against one detection).
#pragma once

#include "desktop/stats/iucn_store.hpp"

#include "core/db/chunk_stream.hpp"
#include "core/db/duckdb_connection.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace server {
class ServerState;
}

namespace server {

/// Which detections a photo shows, on `detections d`; binds the detector threshold.
inline constexpr std::string_view SHOWN_CLAUSE =
    "(d.rtdetr_confidence IS NULL OR d.rtdetr_confidence >= ?) AND COALESCE(d.state, '') <> 'rejected'";

/// Ids and names go to the databases at most this many per statement.
inline constexpr std::size_t KEYWORD_CHECK_CHUNK = 500;

/// (offset, length) of each chunk of `count` items, at most `CHUNK` each, in order.
std::vector<std::pair<std::size_t, std::size_t>> chunks_of(std::size_t count);

/// One shown detection of a photo.
struct ShownBox {
    std::int64_t id = 0;
    std::string state; ///< "" when NULL
    std::optional<std::string> validated_species;
    std::string candidates; ///< geo-ranked list unless NULL or "[]", else the plain one, else "[]"
    friend bool operator==(const ShownBox&, const ShownBox&) = default;
};

/// Shown detections by photo id, each list in detection id order.
using ShownBoxes = std::unordered_map<std::string, std::vector<ShownBox>>;

/// One species candidate of a detection.
struct Cand {
    std::string binomial;
    std::string label;
    double confidence = 0.0;
};

struct Contradicts {
    std::optional<std::size_t> keyword_rank; ///< 0-based index among the candidates
    std::optional<double> keyword_confidence;
    std::string top_label;
    std::string top_binomial;
    double top_confidence = 0.0;
    friend bool operator==(const Contradicts&, const Contradicts&) = default;
};
struct Confirms {
    friend bool operator==(const Confirms&, const Confirms&) = default;
};
struct Undecided {
    friend bool operator==(const Undecided&, const Undecided&) = default;
};
using Verdict = std::variant<Contradicts, Confirms, Undecided>;

/// The canonical form of a name (its current accepted name, or itself).
using Canonical = std::function<std::string(const std::string&)>;

/// The text before its first "(", split at Unicode white space, first two words joined by one
/// blank; "" when there is none. Never fails.
std::string binomial_of(std::string_view text);

/// The shown detections of `ids` in `catalog` (500 ids a statement). The database's error text
/// when a statement cannot be prepared or run (nothing returned then); unreadable rows skipped.
std::expected<ShownBoxes, std::string> shown_boxes(db::Connection& conn, const std::string& catalog,
                                                    float threshold, std::span<const std::string> ids);

/// The shown detections of one catalog by photo, column by column: boxes `first[p]` ..
/// `first[p + 1] - 1` are those of `photos[p]`, in detection id order; the photos in the
/// database's photo id order. The candidate texts stay in the engine's chunks, held here.
struct ShownColumns {
    std::vector<std::string> photos;
    std::vector<std::size_t> first{0};
    std::vector<std::int64_t> ids;
    std::vector<std::string> states;
    std::vector<std::optional<std::string>> validated;
    std::vector<std::string_view> candidates;
    std::vector<db::Chunk> held;
};

/// Every shown detection of `catalog` in one statement, read chunk by chunk; errors and skipped
/// rows as `shown_boxes`.
std::expected<ShownColumns, std::string> catalog_shown_columns(db::Connection& conn, const std::string& catalog,
                                                               float threshold);

/// Every shown detection of `catalog`, in one statement; errors and skipped rows as `shown_boxes`.
std::expected<ShownBoxes, std::string> catalog_shown_boxes(db::Connection& conn, const std::string& catalog,
                                                            float threshold);

/// The candidates of a JSON list, in order; elements without a non-blank "label" are left out;
/// text that is not a JSON array gives none. Never fails.
std::vector<Cand> parse_candidates(std::string_view json_text);

/// Name -> current accepted name for the names the taxonomy can place (500 a call, under the
/// taxonomy lock). Never fails: no taxonomy or a failing chunk gives fewer names.
std::map<std::string, std::string> current_names(const TaxonomyHandle& taxonomy,
                                                 std::vector<std::string> names);

/// The canonical form built on a `current_names` map.
Canonical canonical_from(const std::map<std::string, std::string>& current);

/// The verdict of `keyword_species` against a detection's candidates (not confirmed).
Verdict judge(const std::string& keyword_species, std::span<const Cand> candidates,
              const Canonical& canonical);

/// The verdict of `keyword_species` against a confirmed detection's validated species.
Verdict judge_confirmed(const std::string& keyword_species, const std::string& validated_species,
                        const Canonical& canonical);

/// `species` followed by its common name in brackets when the taxonomy knows the species and
/// its common name is not blank; `species` alone otherwise (no taxonomy, a failed lookup).
std::string species_label(const TaxonomyHandle& taxonomy, const std::string& species);

/// The dismissed findings (setting "keyword_check_ignored"); a value that is not a JSON array
/// of strings gives none.
std::vector<std::string> ignored(db::Connection& conn);

/// Adds "<lr_id>|<binomial of keyword_species>" to the dismissed findings unless it is there;
/// a failure to store is not reported.
void add_ignored(db::Connection& writer, const std::string& lr_id, const std::string& keyword_species);

/// Asks the keyword delivery to remove each non-empty path (its leaf under its top keyword)
/// from the photo; returns the number of removals asked for.
std::size_t remove_keyword_paths(ServerState& state, const std::string& lr_id,
                                 const std::vector<std::vector<std::string>>& paths);

/// The check over one catalog (exact name) or every Lightroom catalog: the result object, or
/// "unknown_catalog", "not_lightroom", a database error or the matching's error text.
/// Catalogs that cannot be read are listed in "unreadable" and logged.
std::expected<nlohmann::json, std::string> check_keywords(const ServerState& state,
                                                          const std::optional<std::string>& catalog);

} // namespace server
