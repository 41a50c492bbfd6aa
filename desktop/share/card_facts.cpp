// Card facts: the requested photos' detections, their species' counts and first photos, the
// countries' shares, and `share::card_points` over what was found.
#include "desktop/share/card_facts.hpp"

#include "core/common/text.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/share/card_points.hpp"
#include "desktop/store_views/detection_clauses.hpp"
#include "desktop/store_views/species_key_sql.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <set>
#include <string_view>

namespace server {
namespace {

/// One detection row of a requested photo.
struct CardFactsDet {
    // The photo's id in the requests and the answer; inputs_of also compares it with the species'
    // first photo.
    std::string lr_id;
    std::optional<std::string> species_key;
    std::optional<float> iucn_rarity;
    std::optional<float> aesthetics;
    std::optional<std::string> focus_label;
    std::optional<std::string> focus_label_advanced;
    // Box width times height; null when either column is null.
    std::optional<double> box_area;
    // Kept as text because inputs_of tests only whether a date is present.
    std::optional<std::string> captured_at;
    std::optional<std::string> country;
};

// `first_lr_id` stays empty when none of the species' counted photos has a date.
struct SpeciesFacts {
    std::int64_t photos = 0;
    std::optional<std::string> first_lr_id;
};

// `total` includes photos without a country, so the countries' shares may add up to less than 1.
struct CountryCounts {
    std::int64_t total = 0;
    std::map<std::string, std::int64_t, std::less<>> by_country; ///< lower-cased
};

/// The counting condition of the three statements; the floor is its one placeholder.
std::string counting_condition() {
    // COALESCE keeps rows whose state is null: comparing null with 'rejected' gives null, and
    // WHERE would drop them.
    return std::string(CONFIDENCE_CLAUSE) + " AND " + std::string(IDENTIFIED_CLAUSE) +
           " AND COALESCE(d.state, '') <> 'rejected'";
}

// 3 gives "?,?,?" and 0 gives an empty text. The resulting "IN ()" must not be run, so the readers
// use just the statement whose count they passed.
std::string placeholders(std::size_t count) {
    std::string out;
    for (std::size_t k = 0; k < count; ++k)
        out += k ? ",?" : "?";
    return out;
}

std::optional<float> float_at(const db::QueryResult& rows, std::size_t r, std::size_t c) {
    auto value = rows.get_double(r, c);
    return value ? std::optional<float>(static_cast<float>(*value)) : std::nullopt;
}

/// The kept ids' detections, grouped by photo id, each group in detection id order.
Result<std::map<std::string, std::vector<CardFactsDet>, std::less<>>>
read_detections(db::Connection& conn, const std::vector<std::string>& kept, float min_conf) {
    const std::string sql = card_facts_sql(kept.size(), 0).detections;
    std::vector<db::Param> binds(kept.begin(), kept.end());
    // The floor is bound last, because the id list stands before the counting condition in this
    // statement.
    binds.emplace_back(static_cast<double>(min_conf));
    auto rows = conn.execute(sql, binds);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::map<std::string, std::vector<CardFactsDet>, std::less<>> out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto lr_id = rows->get_text(r, 0);
        if (!lr_id) continue;
        CardFactsDet det{*lr_id,
                         rows->get_text(r, 1),
                         float_at(*rows, r, 2),
                         float_at(*rows, r, 3),
                         rows->get_text(r, 4),
                         rows->get_text(r, 5),
                         rows->get_double(r, 6),
                         rows->get_text(r, 7),
                         rows->get_text(r, 8)};
        // A group comes into being with its first row, so none is empty, as chosen_detection
        // requires.
        out[*lr_id].push_back(std::move(det));
    }
    return out;
}

// A missing, infinite or NaN area counts as 0. NaN in particular would make every >= comparison
// false and upset the choice of the largest box.
double area_of(const CardFactsDet& det) {
    return det.box_area && std::isfinite(*det.box_area) ? *det.box_area : 0.0;
}

/// The detection of `key` with the largest box, else the largest one; the later detection wins
/// between equal areas.
const CardFactsDet& chosen_detection(const std::vector<CardFactsDet>& dets,
                                     const std::optional<std::string>& key) {
    // `dets` must not be empty, or the final dereference has no target. With areas 0.2, 0.5 and
    // 0.5 the third detection wins, since >= lets an equal later one replace the earlier.
    const CardFactsDet* best = nullptr;
    if (key && !key->empty())
        for (const CardFactsDet& det : dets)
            if (det.species_key == *key && (!best || area_of(det) >= area_of(*best))) best = &det;
    // Reached with no winner when the key is absent, empty or matches no detection; the largest
    // box of the photo then stands in.
    if (!best)
        for (const CardFactsDet& det : dets)
            if (!best || area_of(det) >= area_of(*best)) best = &det;
    return *best;
}

/// Per species key: its photos in the library and its first dated photo.
Result<std::map<std::string, SpeciesFacts, std::less<>>>
read_species(db::Connection& conn, const std::set<std::string>& keys, float min_conf) {
    std::map<std::string, SpeciesFacts, std::less<>> out;
    // Without keys the statement would end in an empty IN list, so the query is skipped.
    if (keys.empty()) return out;
    const std::string sql = card_facts_sql(0, keys.size()).species;
    // The floor is bound first here, the reverse of read_detections, because the condition sits in
    // the inner SELECT before the key list.
    std::vector<db::Param> binds{static_cast<double>(min_conf)};
    binds.insert(binds.end(), keys.begin(), keys.end());
    auto rows = conn.execute(sql, binds);
    if (!rows) return std::unexpected(std::move(rows.error()));
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto key = rows->get_text(r, 0);
        auto photos = rows->get_int64(r, 1);
        if (!key || !photos) continue;
        out[*key] = SpeciesFacts{*photos, rows->get_text(r, 2)};
    }
    return out;
}

/// Photos per lower-cased country, and all counted photos (those without country included).
Result<CountryCounts> read_countries(db::Connection& conn, float min_conf) {
    const std::string sql = card_facts_sql(0, 0).countries;
    auto rows = conn.execute(sql, {static_cast<double>(min_conf)});
    if (!rows) return std::unexpected(std::move(rows.error()));
    CountryCounts out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto count = rows->get_int64(r, 1);
        if (!count) continue;
        // The row with a null country raises the total but gets no map entry. With 6 photos in
        // Kenya, 2 in Peru and 2 without a country the total is 10, and Kenya's share is 0.6.
        out.total += *count;
        if (auto country = rows->get_text(r, 0)) out.by_country[*country] = *count;
    }
    return out;
}

/// The stored focus label unless it is blank or the word "unknown", else the advanced one.
std::optional<std::string> focus_label_of(const CardFactsDet& det) {
    if (det.focus_label && !common::trim_unicode(*det.focus_label).empty() &&
        !common::equals_ascii_nocase(*det.focus_label, "unknown"))
        return det.focus_label;
    return det.focus_label_advanced;
}

// Turns one chosen detection into the scoring inputs. Whatever is unknown is left unset instead of
// being replaced by 0.
share::CardPointInputs inputs_of(const CardFactsDet& det,
                                 const std::map<std::string, SpeciesFacts, std::less<>>& species,
                                 const CountryCounts& countries) {
    share::CardPointInputs in;
    // Points into `species`, which outlives this call; null when the detection has no key or its
    // species was not found.
    const SpeciesFacts* facts = nullptr;
    if (det.species_key)
        if (auto found = species.find(*det.species_key); found != species.end())
            facts = &found->second;
    if (facts && facts->photos > 0) in.library_count = facts->photos;
    // A total of at least 1 keeps the division below from dividing by zero.
    if (countries.total >= 1 && det.country) {
        // The map's keys are lower-cased in SQL, so the detection's country must be lower-cased
        // before the lookup.
        auto found = countries.by_country.find(common::lower_unicode(*det.country));
        if (found != countries.by_country.end())
            in.country_share =
                static_cast<double>(found->second) / static_cast<double>(countries.total);
    }
    in.focus_label = focus_label_of(det);
    in.iucn_rarity = det.iucn_rarity;
    in.quality_score = det.aesthetics;
    // Uses the stored area and not area_of, so a missing box stays unset and is not scored as size
    // 0.
    in.subject_size =
        det.box_area ? std::optional<float>(static_cast<float>(*det.box_area)) : std::nullopt;
    // Needs a date on this photo and a known first photo; otherwise `first` keeps its default and
    // claims neither yes nor no.
    if (facts && det.captured_at && facts->first_lr_id)
        in.first =
            *facts->first_lr_id == det.lr_id ? share::FirstSighting::yes : share::FirstSighting::no;
    return in;
}

} // namespace

// Builds the three statements around one shared condition, so that counts and shares rest on the
// same detections. The placeholder order is part of the contract with the readers: ids then floor,
// floor then keys, and the floor alone.
CardFactsSql card_facts_sql(std::size_t ids, std::size_t keys) {
    const std::string condition = counting_condition();
    CardFactsSql out;
    out.detections =
        "SELECT i.lr_id, " + species_key_sql("d") +
        ", d.iucn_rarity_score, d.aesthetics_score, d.focus_label, d.focus_label_advanced, "
        "CAST(d.bbox_w * d.bbox_h AS DOUBLE), CAST(i.captured_at AS VARCHAR), "
        "NULLIF(TRIM(i.country), '') FROM detections d JOIN images i ON i.id = d.image_id "
        "WHERE i.lr_id IN (" +
        placeholders(ids) + ") AND " + condition + " ORDER BY i.lr_id, d.id";
    // COUNT(DISTINCT image_id) counts a photo with three birds of one species once. The first
    // photo is the smallest text of 14 time digits, year first, followed by the id, so two photos
    // of the same second are ordered by id.
    out.species = "SELECT sp, COUNT(DISTINCT image_id), arg_min(lr_id, strftime(captured_at, "
                  "'%Y%m%d%H%M%S') || lr_id) FILTER (WHERE captured_at IS NOT NULL) FROM (SELECT " +
                  species_key_sql("d") +
                  " AS sp, d.image_id, i.lr_id, i.captured_at FROM detections d JOIN images i ON "
                  "i.id = d.image_id WHERE " +
                  condition + ") WHERE sp IN (" + placeholders(keys) + ") GROUP BY sp";
    // Blank countries become null and form one group of their own, which read_countries adds to
    // the total.
    out.countries = "SELECT LOWER(NULLIF(TRIM(i.country), '')), COUNT(DISTINCT i.id) FROM "
                    "detections d JOIN images i ON i.id = d.image_id WHERE " +
                    condition + " GROUP BY 1";
    return out;
}

Result<nlohmann::json> card_facts_value(db::Connection& conn, const std::vector<std::string>& ids,
                                        const std::vector<std::string>& species_keys,
                                        float min_conf) {
    std::vector<std::string> kept;
    for (const std::string& id : ids) {
        // The cap applies to the kept ids, so blank ones do not use up places.
        if (kept.size() == CARD_FACTS_MAX_IDS) break;
        // Trimming serves the blank test alone; the id is kept as sent, because it is matched with
        // the database and returned as a key.
        if (!common::trim_unicode(id).empty()) kept.push_back(id);
    }
    nlohmann::json facts = nlohmann::json::object();
    // With no usable id the answer is {"facts": {}} and no query runs.
    if (kept.empty()) return nlohmann::json{{"facts", std::move(facts)}};

    auto detections = read_detections(conn, kept, min_conf);
    if (!detections) return std::unexpected(std::move(detections.error()));
    // Points into the groups of `detections`, which must stay unchanged until the last loop. Null
    // marks a photo without a counted detection, and that photo is left out of the answer.
    std::vector<const CardFactsDet*> chosen(kept.size(), nullptr);
    std::set<std::string> keys;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        auto found = detections->find(kept[k]);
        if (found == detections->end()) continue;
        std::optional<std::string> key;
        if (k < species_keys.size()) key = std::string(common::trim_unicode(species_keys[k]));
        chosen[k] = &chosen_detection(found->second, key);
        // Collects the species of the chosen detections, with duplicates merged, so the library
        // counts are read in one query.
        if (chosen[k]->species_key) keys.insert(*chosen[k]->species_key);
    }
    auto species = read_species(conn, keys, min_conf);
    if (!species) return std::unexpected(std::move(species.error()));
    auto countries = read_countries(conn, min_conf);
    if (!countries) return std::unexpected(std::move(countries.error()));
    // Runs after both library queries, since inputs_of needs their results. An id sent twice gets
    // one entry, written last from its later position.
    for (std::size_t k = 0; k < kept.size(); ++k)
        if (chosen[k])
            facts[kept[k]] = share::card_facts_json(
                share::card_points(inputs_of(*chosen[k], *species, *countries)));
    return nlohmann::json{{"facts", std::move(facts)}};
}

} // namespace server
