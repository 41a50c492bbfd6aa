// The species cards from one temporary table of the retained rows, read back by a few grouped
// queries instead of evaluating the species and place expressions in each of them.
#include "desktop/stats/species_cards.hpp"

#include "core/breed/labels.hpp"
#include "core/common/text.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/rank_level/rank_level.hpp"
#include "desktop/stats/core_counts.hpp"
#include "desktop/stats/view_frame.hpp"
#include "desktop/store_views/family_sets.hpp"
#include "desktop/store_views/retained_cte.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace server {
namespace {

// Every read goes through the table (as r) and keeps the rows that have a species.
constexpr const char* CARDS_SQL =
    "WITH r AS (SELECT * FROM temp.species_cards_r) SELECT ck, coalesce(any_value(nm) FILTER "
    "(WHERE state IN ('validated','overridden')), any_value(nm)), any_value(fam), "
    "count(DISTINCT lr_id), count(*), count(*) "
    "FILTER (WHERE state IN ('validated','overridden')), max(rating), CAST(max(day) AS VARCHAR), "
    "max(aes), max(iucn), string_agg(DISTINCT breed, '|' ORDER BY breed) FILTER (WHERE breed IS "
    "NOT NULL AND "
    "breed <> 'wolf'), any_value(ord), CAST(sum(CAST(conf AS DECIMAL(18,9))) AS DOUBLE) / "
    "count(conf), any_value(sci), any_value(bkey) FROM r WHERE "
    "sci IS NOT NULL GROUP BY ck ORDER BY ck";
// The best row of each photo gives its score and box (the first detection on equal scores); the
// three best photos of a card, ties by photo key.
constexpr const char* COVERS_SQL =
    "WITH r AS (SELECT * FROM temp.species_cards_r) SELECT ck, lr_id, tv, bx, by_, bw, bh FROM "
    "(SELECT ck, lr_id, tv, bx, by_, bw, bh, "
    "row_number() OVER (PARTITION BY ck ORDER BY cscore DESC, lr_id ASC) AS n FROM (SELECT ck, "
    "lr_id, tv, bx, by_, bw, bh, cscore, row_number() OVER (PARTITION BY ck, lr_id ORDER BY "
    "cscore DESC, did) AS pn FROM r WHERE sci IS NOT NULL) WHERE pn = 1) WHERE n <= 3 ORDER BY ck, "
    "n";
// `add_items` appends in row order, so the ORDER BY fixes the order inside each card's "groups". A
// NULL class forms a group of its own and comes first.
constexpr const char* GROUPS_SQL =
    "WITH r AS (SELECT * FROM temp.species_cards_r) SELECT ck, cls, acls, count(*) FROM r WHERE "
    "sci IS NOT NULL GROUP BY ck, cls, acls ORDER BY ck, cls NULLS FIRST, acls NULLS FIRST";
constexpr const char* CATALOGS_SQL =
    "WITH r AS (SELECT * FROM temp.species_cards_r) SELECT DISTINCT ck, cat FROM r WHERE sci IS "
    "NOT NULL AND cat IS NOT NULL ORDER BY ck, cat";
// Distinct over the whole table, so a photo that appears on two cards counts once and the result
// can be lower than the sum of the cards' "photos".
constexpr const char* PHOTOS_SQL = "WITH r AS (SELECT * FROM temp.species_cards_r) SELECT "
                                   "count(DISTINCT lr_id) FROM r WHERE sci IS NOT NULL";
constexpr const char* PLACES_COUNT_SQL =
    "WITH r AS (SELECT * FROM temp.species_cards_r) SELECT count(DISTINCT pk) FROM r WHERE sci IS "
    "NOT NULL AND pk IS NOT NULL";
// Used instead of `PLACES_COUNT_SQL` when groups are selected: the selected photos are known in
// memory only, so the photo id must come back beside each place.
constexpr const char* PLACE_PAIRS_SQL =
    "WITH r AS (SELECT * FROM temp.species_cards_r) SELECT DISTINCT iid, pk FROM r WHERE sci IS "
    "NOT NULL AND pk IS NOT NULL";
// IF EXISTS lets the drop run without an error when the table is already gone.
constexpr const char* DROP_SQL = "DROP TABLE IF EXISTS temp.species_cards_r";

/// The photos of the table none of whose identified detections above the floor (all of them,
/// not only those in scope) is still unconfirmed; binds the floor alone.
std::string validated_photos_sql() {
    // The subquery reads `detections` directly, since the table holds just the retained rows and
    // would miss an unconfirmed detection outside the scope. The COALESCE makes a missing state
    // count as unconfirmed; without it NULL NOT IN (...) is NULL, the row would not be found and
    // the photo would pass as validated. The shared clauses name the alias `d`, so it must stay.
    return fmt::format(
        "WITH r AS (SELECT * FROM temp.species_cards_r) SELECT DISTINCT r.iid FROM r WHERE "
        "r.sci IS NOT NULL AND NOT EXISTS (SELECT 1 FROM detections d WHERE d.image_id = r.iid "
        "AND {} AND {} AND COALESCE(d.state, '') NOT IN ('validated','overridden'))",
        CONFIDENCE_CLAUSE, IDENTIFIED_CLAUSE);
}

std::unexpected<Error> cards_failure(const Error& error) {
    return std::unexpected(Error{Errc::database, db_error_text(error)});
}

/// A number as JSON; null when it is not finite.
nlohmann::json finite_number(double value) {
    // JSON has no NaN or infinity, so the value becomes null here and not just when the text is
    // written.
    if (!std::isfinite(value)) return nullptr;
    return value;
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return *text;
}

/// The pieces of a "|"-joined text, empty ones dropped.
nlohmann::json split_breeds(const std::optional<std::string>& joined) {
    nlohmann::json out = nlohmann::json::array();
    if (!joined) return out;
    std::size_t start = 0;
    // With "a||b" the pieces are [0,1), [2,2) and [3,4): "a" and "b" are kept and the empty middle
    // one is dropped. Then start is 5, past the size of 4, and the loop ends. A trailing "|" leads
    // to one last empty piece, dropped the same way.
    while (start <= joined->size()) {
        std::size_t end = joined->find('|', start);
        if (end == std::string::npos) end = joined->size();
        if (end > start) out.push_back(joined->substr(start, end - start));
        start = end + 1;
    }
    return out;
}

/// The cards by card key, and their keys in the order the grouping gave them.
struct CardSet {
    std::map<std::string, nlohmann::json> by_key;
    // `keep_selected_groups` erases from the map but not from here, so a key in this list may have
    // no card any more; readers must look it up and skip it.
    std::vector<std::string> order;
};

// Columns are read by their position in `CARDS_SQL`, so a column added in the middle of that
// SELECT shifts the indexes here. The cards start with empty "covers", "groups" and "catalogs",
// which `add_items` fills later.
Result<CardSet> read_cards(db::Connection& conn, bool breed_flag) {
    auto rows = conn.query(CARDS_SQL);
    if (!rows) return cards_failure(rows.error());
    CardSet out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto key = rows->get_text(r, 0);
        auto photos = rows->get_int64(r, 3);
        auto detections = rows->get_int64(r, 4);
        auto validated = rows->get_int64(r, 5);
        auto rating = rows->get_int64(r, 6);
        auto sci = rows->get_text(r, 13);
        // A card needs its key, species and counts; the columns read after this have a fallback or
        // become null.
        if (!key || !photos || !detections || !validated || !sci) continue;
        const auto name = rows->get_text(r, 1);
        const auto bkey = rows->get_text(r, 14);
        // The average divides by count(conf), so rows without a confidence do not pull it down.
        // When no row has one the sum is NULL and "confAvg" is null, not 0.
        const auto conf = rows->get_double(r, 12);
        nlohmann::json card = {
            {"sci", *sci},
            {"name", name && !common::trim_unicode(*name).empty() ? nlohmann::json(*name)
                                                                  : nlohmann::json(nullptr)},
            {"family", optional_text(rows->get_text(r, 2))},
            {"order", optional_text(rows->get_text(r, 11))},
            {"photos", *photos},
            {"detTotal", *detections},
            {"detValidated", *validated},
            {"maxRating", rating.value_or(0)},
            {"lastDate", rows->get_text(r, 7).value_or("")},
            {"topScore", finite_number(rows->get_double(r, 8).value_or(0.0))},
            {"maxRarity", finite_number(rows->get_double(r, 9).value_or(0.0))},
            {"confAvg", conf ? finite_number(*conf) : nlohmann::json(nullptr)},
            {"covers", nlohmann::json::array()},
            {"groups", nlohmann::json::array()},
            {"catalogs", nlohmann::json::array()},
            {"breeds", split_breeds(rows->get_text(r, 10))},
        };
        // Three outcomes: a breed key is given as it is, a dog without one gets "none" when breed
        // cards are on, and otherwise the card has no "breed" member at all.
        if (bkey)
            card["breed"] = *bkey;
        else if (breed_flag && breed::is_dog(*sci))
            card["breed"] = "none";
        // The key joins the order only when the card was really inserted, so a key cannot be
        // listed twice.
        if (out.by_key.emplace(*key, std::move(card)).second) out.order.push_back(*key);
    }
    return out;
}

/// Keeps the cards whose key has photos in the selected groups, with those photos as "photos".
void keep_selected_groups(CardSet& cards, const GroupSets& sets,
                          const std::vector<std::string>& fams) {
    // The keys of `sets` are compared with the card keys as text, so both must be built the same
    // way, including any "#" breed suffix. A card whose key is not found here is removed.
    std::map<std::string, std::size_t> kept;
    for (const auto& [key, by_group] : sets)
        if (const std::size_t photos = fams_union_len(sets, key, fams); photos > 0)
            kept.emplace(key, photos);
    for (auto it = cards.by_key.begin(); it != cards.by_key.end();) {
        const auto found = kept.find(it->first);
        if (found == kept.end()) {
            // erase returns the next iterator, so the loop must not advance again on this branch.
            it = cards.by_key.erase(it);
            continue;
        }
        // Only the photo count is narrowed to the selected groups. The detection totals, best
        // scores and dates of the card stay those read from the whole table.
        it->second["photos"] = found->second;
        ++it;
    }
}

/// One item of a card's list: the JSON of a row, nothing when the row does not read.
using ItemOf = std::optional<nlohmann::json> (*)(const db::QueryResult&, std::size_t);

/// Appends to `list` of each card the items of `sql`, whose first column is the card key; rows
/// of cards that are gone, or that do not read, are skipped.
Result<void> add_items(db::Connection& conn, CardSet& cards, const char* sql, const char* list,
                       ItemOf item_of) {
    auto rows = conn.query(sql);
    if (!rows) return cards_failure(rows.error());
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto key = rows->get_text(r, 0);
        if (!key) continue;
        auto card = cards.by_key.find(*key);
        // Happens for cards that `keep_selected_groups` removed: the item statements run over the
        // whole table and know nothing of the selection.
        if (card == cards.by_key.end()) continue;
        // An item that does not read is left out alone; the rest of the card's list is still
        // filled. Items are appended in the order the statement returns them, so covers stay best
        // first.
        if (auto item = item_of(*rows, r)) card->second[list].push_back(std::move(*item));
    }
    return {};
}

std::optional<nlohmann::json> cover_of(const db::QueryResult& rows, std::size_t r) {
    auto lr_id = rows.get_text(r, 1);
    auto version = rows.get_int64(r, 2);
    // The photo key and version are both required, so a photo lacking either gives no cover, and
    // the card may show fewer than three.
    if (!lr_id || !version) return std::nullopt;
    nlohmann::json bbox = nullptr;
    const auto x = rows.get_double(r, 3);
    const auto y = rows.get_double(r, 4);
    const auto w = rows.get_double(r, 5);
    const auto h = rows.get_double(r, 6);
    // A box is given whole or as null, never with some sides missing. The sides are narrowed to
    // float before they are stored, so a column value of 0.1 comes out as 0.10000000149011612.
    if (x && y && w && h)
        bbox = {{"x", static_cast<float>(*x)},
                {"y", static_cast<float>(*y)},
                {"w", static_cast<float>(*w)},
                {"h", static_cast<float>(*h)}};
    return nlohmann::json{{"lrId", *lr_id}, {"v", *version}, {"bbox", std::move(bbox)}};
}

// NULL classes are passed on as null, since they name a group of their own in `GROUPS_SQL`; only a
// missing count drops the row.
std::optional<nlohmann::json> group_of_row(const db::QueryResult& rows, std::size_t r) {
    auto count = rows.get_int64(r, 3);
    if (!count) return std::nullopt;
    return nlohmann::json{{"cls", optional_text(rows.get_text(r, 1))},
                          {"animalClass", optional_text(rows.get_text(r, 2))},
                          {"n", *count}};
}

std::optional<nlohmann::json> catalog_of(const db::QueryResult& rows, std::size_t r) {
    auto catalog = rows.get_text(r, 1);
    if (!catalog) return std::nullopt;
    return nlohmann::json(*catalog);
}

/// The one count of a statement; a value that does not read counts 0.
Result<std::int64_t> count_of(db::Connection& conn, const std::string& sql,
                              const std::vector<db::Param>& binds = {}) {
    auto rows = conn.execute(sql, binds);
    if (!rows) return cards_failure(rows.error());
    // The success value 0 is not an error: callers see a failure only when the statement itself
    // could not run.
    if (rows->row_count() == 0) return 0;
    return rows->get_int64(0, 0).value_or(0);
}

/// The photo ids of a statement whose first column is one.
Result<std::vector<std::int64_t>> ids_of(db::Connection& conn, const std::string& sql,
                                         const std::vector<db::Param>& binds = {}) {
    auto rows = conn.execute(sql, binds);
    if (!rows) return cards_failure(rows.error());
    std::vector<std::int64_t> out;
    // NULL ids are skipped. Duplicates are kept, so a caller that counts the ids relies on
    // DISTINCT in its statement.
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        if (auto id = rows->get_int64(r, 0)) out.push_back(*id);
    return out;
}

Result<std::int64_t> places_distinct(db::Connection& conn,
                                     const std::optional<std::set<std::int64_t>>& photos) {
    // No set means no group selection, and the database counts alone. An empty set is different:
    // it selects no photo and leads to 0.
    if (!photos) return count_of(conn, PLACES_COUNT_SQL);
    auto rows = conn.query(PLACE_PAIRS_SQL);
    if (!rows) return cards_failure(rows.error());
    std::set<std::string> places;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto iid = rows->get_int64(r, 0);
        auto place = rows->get_text(r, 1);
        // The set merges photos taken at one place: the pairs (1, A), (2, A), (3, B) with photos 1
        // and 2 selected give one place.
        if (iid && place && photos->contains(*iid)) places.insert(std::move(*place));
    }
    return static_cast<std::int64_t>(places.size());
}

// Both branches use the same statement and the same single bind, so they agree on what a validated
// photo is and differ only in the photos they look at.
Result<std::int64_t> validated_photos(db::Connection& conn, float min_conf,
                                      const std::optional<std::set<std::int64_t>>& photos) {
    const std::string sql = validated_photos_sql();
    const std::vector<db::Param> binds{static_cast<double>(min_conf)};
    if (!photos) return count_of(conn, "SELECT count(*) FROM (" + sql + ")", binds);
    auto ids = ids_of(conn, sql, binds);
    if (!ids) return std::unexpected(ids.error());
    std::int64_t count = 0;
    // Counting matches is enough, because the statement returns each photo id once.
    for (std::int64_t id : *ids)
        if (photos->contains(id)) ++count;
    return count;
}

/// The cards in their remembered order and the header counts over them.
nlohmann::json assemble(CardSet& cards, std::int64_t photos, std::int64_t places,
                        std::int64_t validated) {
    nlohmann::json list = nlohmann::json::array();
    std::set<std::string> families;
    std::set<std::string> species;
    std::int64_t rank_level_cards = 0;
    // Walks the remembered order instead of the map, so the list keeps the order of the database's
    // ORDER BY, and passes over keys whose card was removed.
    for (const std::string& key : cards.order) {
        auto card = cards.by_key.find(key);
        if (card == cards.by_key.end()) continue;
        nlohmann::json& value = card->second;
        // The family may be null in the JSON, so its type is tested before the text is read. Names
        // are trimmed first: two that differ in outer spaces count as one family, and a blank one
        // counts as none.
        if (value["family"].is_string())
            if (auto family = common::trim_unicode(value["family"].get_ref<const std::string&>());
                !family.empty())
                families.emplace(family);
        // This is a copy, which has to be taken before the card is moved into the list below.
        const std::string sci = value["sci"].get<std::string>();
        // Rank-level cards are counted per card and kept out of the species count. Other cards go
        // into a set by species: two breed cards of one species and one card of another give a
        // "count" of 2 for three cards.
        if (rank_level::is_rank_level(sci)) {
            value["rankLevel"] = true;
            ++rank_level_cards;
        } else {
            species.insert(sci);
        }
        // Moves the JSON out of the set, so `cards` must not be read again after this function.
        list.push_back(std::move(value));
    }
    return {{"cards", std::move(list)},
            {"count", species.size()},
            {"rankLevelCount", rank_level_cards},
            {"photosDistinct", photos},
            {"familiesDistinct", families.size()},
            {"placesDistinct", places},
            {"validatedPhotos", validated}};
}

/// Steps after the table exists; every read goes through it.
Result<nlohmann::json> cards_from_table(db::Connection& conn, const CardScope& scope,
                                        float min_conf, const collections::GearGroupMap& groups) {
    // The cards are read first, then narrowed to the selected groups, and only then given their
    // items. Narrowing before the items lets `add_items` skip the removed cards.
    auto cards = read_cards(conn, scope.breed_cards);
    if (!cards) return std::unexpected(cards.error());

    // No group sets (none asked, or none in scope): plain counts over the table.
    std::optional<std::set<std::int64_t>> selected;
    // The cards and the header counts are both narrowed from the same `sets`, so they describe the
    // same photos. If the sets are not empty but none matches the selected groups, all cards go
    // and `selected` holds an empty set, which gives counts of 0 rather than the unfiltered ones.
    if (!scope.fams.empty()) {
        const auto sets = fams_species_sets(conn, scope, min_conf, groups);
        if (!sets) return cards_failure(sets.error());
        if (!sets->empty()) {
            keep_selected_groups(*cards, *sets, scope.fams);
            selected = fams_photo_union(*sets, scope.fams);
        }
    }
    // Ties each statement to the list it fills and to the function that knows its columns, so a
    // new list needs one more entry here and an empty array of that name in `read_cards`.
    struct Items {
        const char* sql;
        const char* list;
        ItemOf item_of;
    };
    for (const Items& items :
         {Items{COVERS_SQL, "covers", cover_of}, Items{GROUPS_SQL, "groups", group_of_row},
          Items{CATALOGS_SQL, "catalogs", catalog_of}})
        if (auto done = add_items(conn, *cards, items.sql, items.list, items.item_of); !done)
            return std::unexpected(done.error());

    // With a selection the set already holds each photo once, so its size is the count and no
    // statement is needed.
    Result<std::int64_t> photos =
        selected ? Result<std::int64_t>(static_cast<std::int64_t>(selected->size()))
                 : count_of(conn, PHOTOS_SQL);
    if (!photos) return std::unexpected(photos.error());
    auto places = places_distinct(conn, selected);
    if (!places) return std::unexpected(places.error());
    auto validated = validated_photos(conn, min_conf, selected);
    if (!validated) return std::unexpected(validated.error());
    return assemble(*cards, *photos, *places, *validated);
}

} // namespace

// A destructor has no way to return an error, so the result is dropped on purpose. A table left
// behind does no harm to the next call on this connection, which creates its own with CREATE OR
// REPLACE.
TempDrop::~TempDrop() {
    (void)conn_.exec(DROP_SQL);
}

// The breed expression is used twice, as the column `bkey` and inside the card key `ck`, so the
// two cannot disagree. A species "x" with breed "pug" gets the key "x#pug". With a NULL breed, '#'
// || NULL is NULL, the COALESCE turns it into '' and the key is plain "x".
std::string species_cards_table_sql(const CardScope& scope) {
    const std::string bkey = breed::dog_card_breed_sql("r", "r.sci", scope.breed_cards);
    return fmt::format("CREATE OR REPLACE TEMP TABLE species_cards_r AS {}SELECT r.*, {} AS bkey, "
                       "r.sci || COALESCE('#' || ({}), '') AS ck FROM r",
                       retained_cte(scope), bkey, bkey);
}

// Lists the statements of a run without selected groups, in the order that run uses them, and
// executes nothing. `PLACE_PAIRS_SQL` is absent because only a selection needs it. A statement
// added to or changed in `cards_from_table` has to be repeated here to keep the two in step.
std::vector<BoundSql> species_cards_statements(const CardScope& scope, float min_conf) {
    std::vector<BoundSql> out{{species_cards_table_sql(scope), scope.full_binds(min_conf)}};
    for (const char* sql :
         {CARDS_SQL, COVERS_SQL, GROUPS_SQL, CATALOGS_SQL, PHOTOS_SQL, PLACES_COUNT_SQL})
        out.push_back({sql, {}});
    out.push_back(
        {"SELECT count(*) FROM (" + validated_photos_sql() + ")", {static_cast<double>(min_conf)}});
    // Stays last, since the statements before it read the table; in a real run `TempDrop` does
    // this step.
    out.push_back({DROP_SQL, {}});
    return out;
}

Result<nlohmann::json> species_cards_value(db::Connection& conn, const CardScope& scope,
                                           float min_conf,
                                           const collections::GearGroupMap& groups) {
    // The scope's binds are used up here: later statements over the table take none, apart from
    // the validated count, which binds the floor again.
    if (auto made = conn.execute(species_cards_table_sql(scope), scope.full_binds(min_conf)); !made)
        return cards_failure(made.error());
    // Declared right after the table exists and before anything reads it, so each return below,
    // failed or not, drops the table. The result is built before the destructor runs, so the reads
    // still find their rows.
    const TempDrop drop(conn);
    // Called when set, between the creation of the table and the first read, the point where a
    // test can act on the connection while the table exists.
    if (species_cards_after_table_for_tests) species_cards_after_table_for_tests(conn);
    return cards_from_table(conn, scope, min_conf, groups);
}

} // namespace server
