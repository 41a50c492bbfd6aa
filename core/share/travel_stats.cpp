// The travel statistics: the rows streamed once to learn which names and codes go together,
// once more to group them by country, then the places scored, sorted and cut.
#include "core/share/travel_stats.hpp"
#include "core/geo/mappable.hpp"

#include "core/collections/species_binomial.hpp"
#include "core/collections/sql_fragments.hpp"
#include "core/common/text.hpp"
#include "core/db/chunk_stream.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/geo/country_index.hpp"
#include "core/geo/place_label.hpp"
#include "core/rank_level/rank_level.hpp"

#include <algorithm>
#include <cmath>

namespace share {
namespace {

// Control runs from travel_stats through read_rows, NameCodeTables, Grouping and score. Each row
// is copied into a Kept, so the rows can be walked twice after their chunks are gone. The name and
// code tables must be complete before the first Grouping::add, because a row may need a pair that
// is read later. add moves texts out of its row, so a row can be grouped only once. score turns an
// accumulator into a place or drops it, and the home, the furthest place and the totals come from
// the places kept, before the list is sorted and cut.
constexpr std::size_t MAX_PLACES = 20;

// Turns empty text into an absent value, because the statement filters out NULL but lets empty
// strings through.
std::optional<std::string_view> present(std::optional<std::string_view> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

std::optional<std::string> owned(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return std::string(*text);
}

// Both ends of the range are accepted: with a limit of 90, the value 90 passes, while 90.5,
// infinity and NaN give nothing.
std::optional<double> finite_degrees(std::optional<double> value, double limit) {
    if (!value || !std::isfinite(*value) || std::abs(*value) > limit) return std::nullopt;
    return value;
}

/// What the grouping needs of a row once it has been read: its texts copied, the candidates
/// already reduced to the detection's binomial, so that no result chunk is held.
struct Kept {
    std::string lr_id;
    std::optional<double> lat;
    std::optional<double> lon;
    std::optional<std::string> country;      ///< present and not empty
    std::optional<std::string> country_code; ///< present and not empty, upper case
    std::optional<std::string> location;     ///< present and not empty
    std::optional<std::string> binomial;
    std::optional<float> iucn_rarity_score;
};

Kept keep(const travel::Row& row) {
    Kept out{std::string(row.lr_id),
             row.lat,
             row.lon,
             owned(present(row.country)),
             std::nullopt,
             owned(present(row.location)),
             std::nullopt,
             row.iucn_rarity_score};
    // The upper-case form serves as key in the code table and for places known by code alone, so
    // "no" and "NO" meet in one place.
    if (const auto code = present(row.country_code))
        out.country_code = common::upper_unicode(*code);
    out.binomial = collections::binomial(row.state, owned(row.validated_species), row.candidates);
    return out;
}

/// Appends the readable rows of `chunk`; a row without its photo id, state or candidates is
/// skipped.
void read_chunk(const db::Chunk& chunk, std::vector<const db::ColumnView*>& cols,
                std::vector<Kept>& rows) {
    cols.clear();
    for (std::size_t c = 0; c < chunk.column_count(); ++c)
        cols.push_back(*chunk.column(c));
    for (std::size_t r = 0; r < chunk.rows(); ++r) {
        const auto lr_id = cols[0]->text(r);
        const auto state = cols[6]->text(r);
        const auto candidates = cols[8]->text(r);
        if (!lr_id || !state || !candidates) continue;
        const auto rarity = cols[9]->f64(r);
        // The column positions follow the select list of travel_statement. The Row only borrows
        // its texts, and keep copies what it needs while the chunk is still there.
        rows.push_back(keep(travel::Row{
            *lr_id, cols[1]->f64(r), cols[2]->f64(r), cols[3]->text(r), cols[4]->text(r),
            cols[5]->text(r), *state, cols[7]->text(r), *candidates,
            rarity ? std::optional<float>(static_cast<float>(*rarity)) : std::nullopt}));
    }
}

Result<std::vector<Kept>> read_rows(db::Connection& conn, float min_confidence,
                                    std::optional<std::string_view> catalog) {
    auto prepared = conn.prepare(travel_statement(catalog.has_value()));
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    // Parameter 1 is the confidence floor and parameter 2 the catalog, in the order their
    // placeholders appear in travel_statement.
    if (auto bound = prepared->bind(1, static_cast<double>(min_confidence)); !bound)
        return std::unexpected(std::move(bound.error()));
    if (catalog)
        if (auto bound = prepared->bind(2, *catalog); !bound)
            return std::unexpected(std::move(bound.error()));
    auto stream = db::execute_streaming(*prepared);
    if (!stream) return std::unexpected(std::move(stream.error()));
    std::vector<Kept> rows;
    std::vector<const db::ColumnView*> cols;
    for (;;) {
        auto chunk = stream->next();
        if (!chunk) return std::unexpected(std::move(chunk.error()));
        if (!*chunk) break;
        read_chunk(**chunk, cols, rows);
    }
    return rows;
}

/// Which names and codes go together: the first row that gives both decides for each.
struct NameCodeTables {
    std::unordered_map<std::string, std::string> code_by_name; // lower(name) -> upper(code)
    std::unordered_map<std::string, std::string> name_by_code; // upper(code) -> name as stored

    explicit NameCodeTables(const std::vector<Kept>& rows) {
        for (const Kept& row : rows) {
            if (!row.country || !row.country_code) continue;
            // The tables fill independently. Rows (Norway, NO) and then (Norge, NO) make both
            // names lead to NO, while NO leads back to Norway only.
            code_by_name.try_emplace(common::lower_unicode(*row.country), *row.country_code);
            name_by_code.try_emplace(*row.country_code, *row.country);
        }
    }
};

/// The places in the order they were first met, with the hotspot labels of every row.
struct Grouping {
    std::vector<travel::Agg> places;
    // Holds indexes into `places` rather than pointers, because the vector may reallocate as it
    // grows.
    std::unordered_map<std::string, std::size_t> by_key;
    std::unordered_set<std::string> hotspot_labels;

    void add(Kept& row, const NameCodeTables& tables) {
        std::optional<std::string> code = std::move(row.country_code);
        std::optional<std::string> country = std::move(row.country);
        // The name is completed before the key is chosen, so a row with only the code NO joins
        // "cty:norway" when some row pairs NO with Norway, instead of opening a separate "cc:NO"
        // place.
        if (!country && code)
            if (auto found = tables.name_by_code.find(*code); found != tables.name_by_code.end())
                country = found->second;
        const std::string lower = country ? common::lower_unicode(*country) : std::string();
        if (!code && country)
            if (auto found = tables.code_by_name.find(lower); found != tables.code_by_name.end())
                code = found->second;
        // Labels count as hotspots even when their row joins no place.
        if (row.location) hotspot_labels.insert(std::move(*row.location));

        // A name wins over a code, and the prefixes keep the two kinds of key from colliding. A
        // row with neither, admitted by the statement for its point alone, joins no place.
        std::string key;
        if (country)
            key = "cty:" + lower;
        else if (code)
            key = "cc:" + *code;
        else
            return;
        // The current size is the index the new place will get, so it is taken before emplace_back
        // runs.
        auto [slot, added] = by_key.try_emplace(std::move(key), places.size());
        if (added) {
            travel::Agg& made = places.emplace_back();
            // Only the first row of a place sets these fields. A code that another row gives for
            // the same name is not lost, since the tables have already supplied it to this row.
            made.name = country ? *country : *code;
            made.country = country.value_or("");
            made.code = code.value_or("");
        }
        travel::Agg& place = places[slot->second];
        const auto lat = finite_degrees(row.lat, 90);
        const auto lon = finite_degrees(row.lon, 180);
        // The insert comes last in the condition, so a photo enters the set only with a usable
        // point, and its point is added once however many detections it has. This keeps the set's
        // size equal to the number of points summed.
        if (lat && lon && !geo::no_position(*lat, *lon) &&
            place.photos_with_coords.insert(row.lr_id).second) {
            place.lat_sum += *lat;
            place.lon_sum += *lon;
        }
        // The id is moved only now because the coordinate set above needed its own copy.
        place.photos.insert(std::move(row.lr_id));
        if (!row.binomial) return;
        // A binomial without a rarity is still entered, at 0, which falls in none of the
        // threatened classes. Rank-level names are entered here too, though they are left out of
        // `species` below.
        float& highest = place.rarity.try_emplace(*row.binomial, 0.0f).first->second;
        if (row.iucn_rarity_score && *row.iucn_rarity_score > highest)
            highest = *row.iucn_rarity_score;
        if (!rank_level::base_name(*row.binomial)) place.species.insert(std::move(*row.binomial));
    }
};

/// A place ready to be listed, with its photo count for choosing the home.
struct Scored {
    TravelPlace place;
    std::size_t photos = 0;
};

/// The place of an accumulator, or nothing when it has no point.
std::optional<Scored> score(const travel::Agg& agg, const geo::GeoIndex* countries) {
    Scored out;
    TravelPlace& place = out.place;
    place.name = agg.name;
    place.country = agg.country;
    // The point is the plain mean over photos, not detections: two photos at latitudes 60 and 62
    // give 61, even if one of them has five detections.
    if (const std::size_t n = agg.photos_with_coords.size(); n > 0) {
        place.lat = agg.lat_sum / static_cast<double>(n);
        place.lon = agg.lon_sum / static_cast<double>(n);
        place.cc = agg.code;
    } else {
        if (countries == nullptr) return std::nullopt;
        const auto found = countries->centroid_for(agg.code, agg.country);
        if (!found) return std::nullopt;
        place.lat = found->lat;
        place.lon = found->lon;
        // A place known only by name takes the code of the index entry; one that has a code keeps
        // it.
        place.cc = agg.code.empty() ? found->code : agg.code;
    }
    place.species = agg.species.size();
    // The tests run from the highest threshold down, so each binomial counts in one class at most:
    // 0.7 counts as en only, and 0.3 in none.
    for (const auto& [binomial, rarity] : agg.rarity) {
        if (rarity >= 0.85f)
            ++place.cr;
        else if (rarity >= 0.65f)
            ++place.en;
        else if (rarity >= 0.45f)
            ++place.vu;
    }
    out.photos = agg.photos.size();
    return out;
}

// Halves round away from zero, so 12.5 gives 13. NaN is caught first because converting it to an
// integer is undefined behaviour.
std::int64_t whole_km(double km) {
    if (std::isnan(km)) return 0;
    return static_cast<std::int64_t>(std::round(km));
}

} // namespace

double haversine_km(double lat1, double lon1, double lat2, double lon2) {
    return geo::distance_km(lat1, lon1, lat2, lon2);
}

std::string travel_statement(bool with_catalog) {
    std::string sql = "SELECT i.lr_id, CAST(i.lat AS DOUBLE), CAST(i.lon AS DOUBLE), i.country, "
                      "i.country_code,\n";
    sql += collections::DISPLAY_LOCATION_SQL;
    sql += " AS location, d.state, d.validated_species, COALESCE(d.candidates, '[]'),\n"
           "d.iucn_rarity_score\n"
           "FROM detections d JOIN images i ON d.image_id = i.id\n"
           "WHERE (i.country IS NOT NULL OR i.country_code IS NOT NULL OR (i.lat IS NOT NULL AND "
           "i.lon IS NOT NULL))\n"
           "AND (d.rtdetr_confidence IS NULL OR d.rtdetr_confidence >= ?)\n"
           // A rejected box names no species, as in every other count.
           "AND d.state <> 'rejected'";
    if (with_catalog) sql += "\n AND i.catalog = ?";
    return sql;
}

Result<std::optional<TravelStats>> travel_stats(db::Connection& conn,
                                                const geo::GeoIndex* countries,
                                                float min_confidence,
                                                std::optional<std::string_view> catalog) {
    auto rows = read_rows(conn, min_confidence, catalog);
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (rows->empty()) return std::nullopt;

    const NameCodeTables tables(*rows);
    Grouping grouping;
    for (Kept& row : *rows)
        grouping.add(row, tables);
    if (grouping.places.empty()) return std::nullopt;

    std::vector<Scored> kept;
    for (const travel::Agg& agg : grouping.places)
        if (auto scored = score(agg, countries); scored && scored->place.species >= 1)
            kept.push_back(std::move(*scored));
    if (kept.empty()) return std::nullopt;

    // Ties go to the last place met, for the home as for the furthest place.
    const Scored* home = &kept.front();
    for (const Scored& s : kept)
        if (s.photos >= home->photos) home = &s;
    const Scored* furthest = nullptr;
    double furthest_km = 0;
    for (const Scored& s : kept) {
        // The home is measured as well, so `furthest` is set once the loop ends, and a single
        // place is its own furthest at 0 km.
        const double km = haversine_km(s.place.lat, s.place.lon, home->place.lat, home->place.lon);
        if (furthest == nullptr || km >= furthest_km) {
            furthest = &s;
            furthest_km = km;
        }
    }

    TravelStats out;
    // Taken before the sort below, which moves entries around under the `home` and `furthest`
    // pointers.
    out.furthest_place = furthest->place.name;
    out.furthest_km = whole_km(furthest_km);
    std::unordered_set<std::string> country_keys;
    // Counts every kept place, including those beyond the listed maximum. The code stands in when
    // a place has no country name.
    for (const Scored& s : kept)
        country_keys.insert(s.place.country.empty() ? s.place.cc
                                                    : common::lower_unicode(s.place.country));
    out.countries = country_keys.size();
    // Distinct place labels are counted over all rows read, even those whose place was dropped;
    // without a single label the number of kept places is used.
    out.hotspots = grouping.hotspot_labels.empty() ? kept.size() : grouping.hotspot_labels.size();

    // Places equal in both species count and name keep the order in which they were first met.
    std::stable_sort(kept.begin(), kept.end(), [](const Scored& a, const Scored& b) {
        if (a.place.species != b.place.species) return a.place.species > b.place.species;
        return a.place.name < b.place.name;
    });
    const std::size_t listed = std::min(kept.size(), MAX_PLACES);
    out.places.reserve(listed);
    for (std::size_t k = 0; k < listed; ++k)
        out.places.push_back(std::move(kept[k].place));
    return out;
}

} // namespace share
