// The index path of each dashboard view against its SQL path over the generated library: for
// every scope of the table the two bodies are equal byte for byte, and the scope's photo sets
// hold exactly the photos its SQL fragments select.
#include "desktop/store_views/card_scope.hpp"
#include "desktop/geography/places_view.hpp"
#include "desktop/home/home_index/home_index.hpp"
#include "desktop/home/home_index/home_index_agg.hpp"
#include "desktop/home/home_index/scope.hpp"
#include "desktop/home/home_index/slot.hpp"
#include "desktop/home/home_index/stats_facts.hpp"
#include "desktop/stats/families_summary.hpp"
#include "desktop/stats/gear_views.hpp"
#include "desktop/stats/iucn_summary.hpp"
#include "desktop/stats/species_cards.hpp"
#include "desktop/stats/stats_value.hpp"
#include "desktop/stats/timeline_value.hpp"
#include "desktop/tests/home/home_store.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <set>

namespace dashboard_parity_test {
using Params = std::map<std::string, std::string>;
using namespace server;

// Both paths must get the same floor. A detection without a confidence passes any floor, as the
// NULL branch in the SQL below shows.
constexpr float FLOOR = 0.5f;

// Maps one class and one family to group names. The scopes filter by these names ("Birds|Crows")
// as well as by a raw key ("aves"), so both ways of naming a group are exercised.
const char* const GROUPS_JSON =
    R"({"cls": {"aves": "Birds", "mammalia": "Mammals"}, "fam": {"corvidae": "Crows"},)"
    R"( "other": "Others"})";

/// The scopes of the table: every filter of a scope at least once, a qualified place included.
const std::vector<Params>& scopes() {
    // Built once and shared by all tests. The empty entry is the unfiltered scope, and the unknown
    // catalog checks that both paths agree on an empty result too.
    static const std::vector<Params> table = {
        {},
        {{"catalog", "Catalog 1"}},
        {{"catalog", "No such catalog"}},
        {{"from", "2023-03-01"}, {"to", "2023-09-30"}},
        {{"catalog", "Catalog 2"}, {"from", "2024-01"}},
        {{"lens", "RF800mm F11"}},
        {{"camera", "EOS R7|EOS R6 Mark II"}},
        {{"places", "Kenya|Camargue"}},
        {{"places", "Paris (FR)"}},
        {{"rating", ">=:3"}},
        {{"colors", "red|green"}},
        {{"format", "jpeg"}},
        {{"focal_op", "="}, {"focal_min", "500"}},
        {{"focal_op", "between"}, {"focal_min", "600"}, {"focal_max", "900"}},
        {{"dir", "2023/trip-1"}},
        {{"session", "3"}},
        {{"individuals", ">=:2"}},
        {{"species_count", ">=:2"}},
        {{"species", "Pica serica|Vulpes vulpes"}},
        {{"breeds", "labrador retriever"}},
        {{"text_places", "Spain"}},
        {{"iucn", "CR|EN"}},
        {{"focus", "sharp"}},
        {{"ident_conf", "0.8"}},
        {{"fams", "Birds|Crows"}},
        {{"fams", "aves"}},
        {{"catalog", "Catalog 0"}, {"species", "Pica serica"}, {"rating", ">=:2"}},
    };
    return table;
}

std::string describe(const Params& params) {
    // The parameters sit in a sorted map, so a scope always gives the same text in failure
    // messages.
    return nlohmann::json(params).dump();
}

// The store, the index and the facts are built once per suite and shared. Tests must leave the
// store unchanged: the index isn't rebuilt, so a write would make the two paths disagree in every
// test that follows.
class DashboardParity : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        conn_ = new db::Connection(home_store::migrated_store());
        // The library has to be complete before the two builds, because both are snapshots of what
        // the store holds at that moment.
        testing_support::generate_library(*conn_, 1000, 1600);
        auto index = home_index::HomeIndex::build(*conn_, 1);
        auto facts = home_index::StatsFacts::build(*conn_, 1);
        // Checked before the results are moved out, since dereferencing a failed one is undefined.
        ASSERT_TRUE(index && facts);
        index_ = new home_index::HomeIndex(std::move(*index));
        facts_ = new home_index::StatsFacts(std::move(*facts));
    }
    static void TearDownTestSuite() {
        // Deleting a null pointer does nothing, so this also works when the setup stopped at its
        // assertion.
        delete index_;
        delete facts_;
        delete conn_;
    }

    // Turns bit positions into photo ids. The index keeps its photos in ascending id, so visiting
    // the bits in order gives the same sequence as ORDER BY i.id.
    static std::vector<std::int64_t> ids_of(const home_index::Bits& bits) {
        std::vector<std::int64_t> out;
        home_index::for_each_bit(bits, [&](std::size_t p) { out.push_back(index_->photo_id[p]); });
        return out;
    }

    // The shard suite derives from this class and uses the same three pointers; GoogleTest runs
    // setup and teardown around each suite, so each gets its own store.
    static inline db::Connection* conn_ = nullptr;
    static inline home_index::HomeIndex* index_ = nullptr;
    static inline home_index::StatsFacts* facts_ = nullptr;
};

TEST_F(DashboardParity, PhotoSetsSelectWhatTheFragmentsSelect) {
    // The SQL counterpart of the retained set: a photo needs a detection that reaches the floor,
    // is identified and isn't rejected. The COALESCE matters because comparing a NULL state with
    // 'rejected' gives NULL, which would drop the row.
    const std::string identified =
        "EXISTS (SELECT 1 FROM detections d WHERE d.image_id = i.id AND "
        "(d.rtdetr_confidence IS NULL OR d.rtdetr_confidence >= ?) AND "
        "(((d.candidates IS NOT NULL AND d.candidates NOT IN ('', '[]', 'null')) OR "
        "d.validated_species IS NOT NULL OR d.state IN ('validated','overridden')) AND "
        "COALESCE(d.state, '') <> 'rejected'))";
    for (const Params& params : scopes()) {
        const CardScope scope = CardScope::from_params(params);
        auto photos = home_index::photo_set(*index_, scope, FLOOR);
        ASSERT_TRUE(photos) << describe(params);
        // The scope's photo filters are narrowed to photos with a retained detection, and then, if
        // the scope filters detections at all, to those with a matching one.
        home_index::and_into(*photos, *home_index::retained(*index_, FLOOR));
        if (auto exists = home_index::exists_det(*index_, scope, FLOOR))
            home_index::and_into(*photos, *exists);
        // Parameters are bound by position, so their order must follow the text of the query: the
        // floor inside identified, then the scope's clause, then its detection clause. Appending
        // the last group earlier would shift every value after it.
        std::vector<db::Param> binds = scope.binds(FLOOR);
        for (db::Param& bind : scope.exists_det_binds(FLOOR))
            binds.push_back(std::move(bind));
        auto rows =
            conn_->execute("SELECT i.id FROM images i WHERE " + identified + scope.clause() +
                               scope.exists_det_clause() + " ORDER BY i.id",
                           binds);
        ASSERT_TRUE(rows) << rows.error().message;
        std::vector<std::int64_t> expected;
        for (std::size_t r = 0; r < rows->row_count(); ++r)
            expected.push_back(*rows->get_int64(r, 0));
        // Comparing whole ordered lists catches a missing photo, an extra one and a wrong order
        // alike.
        EXPECT_EQ(ids_of(*photos), expected) << describe(params);
    }
}

/// One request of the table: a scope, with or without the user's groups.
struct Case {
    std::string where;
    CardScope scope;
    // No groups and an empty group map are different inputs. Views that take an optional get this
    // member directly; the others get given(), which turns "none" into an empty map.
    std::optional<collections::GearGroupMap> groups;

    collections::GearGroupMap given() const { return groups.value_or(collections::GearGroupMap{}); }
};

/// Every scope without groups; with groups the scopes where groups change the answer.
std::vector<Case> cases() {
    const auto groups = collections::GearGroupMap::from_json(GROUPS_JSON);
    std::vector<Case> out;
    for (const Params& params : scopes()) {
        const CardScope scope = CardScope::from_params(params);
        out.push_back({describe(params), scope, std::nullopt});
        // Of the 27 scopes, 8 meet this condition: the unfiltered one and those with a fams,
        // catalog or species filter. That makes 27 + 8 = 35 cases.
        if (params.empty() || params.count("fams") || params.count("catalog") ||
            params.count("species"))
            out.push_back({describe(params) + " with groups", scope, groups});
    }
    return out;
}

/// The three views whose SQL path is the slowest run the table in shards, each shard its own
/// test: every case is in exactly one shard (its index modulo the shard count).
constexpr int SHARDS = 4;

class DashboardParityShard : public DashboardParity, public ::testing::WithParamInterface<int> {
protected:
    std::vector<Case> shard() const {
        // cases() returns a fresh list on each call, so the chosen entries can be moved out of it.
        std::vector<Case> all = cases();
        std::vector<Case> out;
        // With 35 cases and 4 shards, shards 0 to 2 get 9 cases and shard 3 gets 8; case 5, for
        // example, runs in shard 5 % 4 = 1.
        for (std::size_t i = 0; i < all.size(); ++i)
            if (static_cast<int>(i % SHARDS) == GetParam()) out.push_back(std::move(all[i]));
        return out;
    }
};

// The range excludes its end, so the parameters are 0 to 3. It must follow SHARDS, or some
// remainders would have no test and their cases would never run.
INSTANTIATE_TEST_SUITE_P(Cases, DashboardParityShard, ::testing::Range(0, SHARDS));

TEST_P(DashboardParityShard, TimelineByDayAndHour) {
    // Read through the connection once and handed to the index path for all cases of the shard;
    // the SQL path takes no time argument.
    const std::int64_t now = home_index::now_ms(*conn_);
    for (const Case& c : shard())
        for (bool hours : {false, true}) {
            // Both paths use the same function names. The call qualified with home_index is the
            // index path, and the unqualified one resolves to the SQL path in server.
            auto index =
                server::home_index::timeline_value(*index_, c.scope, FLOOR, c.groups, hours, now);
            auto sql = timeline_value(*conn_, c.scope, FLOOR, c.groups,
                                      hours ? TimelineRes::hour : TimelineRes::day);
            ASSERT_TRUE(index && sql) << c.where;
            // Comparing dumped text is stricter than comparing JSON values, since 1 and 1.0 are
            // equal as values but not as text.
            EXPECT_EQ(index->dump(), sql->dump()) << "hours " << hours << " " << c.where;
        }
}

TEST_P(DashboardParityShard, GearRowsCellsAndSummary) {
    for (const Case& c : shard())
        for (bool camera : {false, true}) {
            // Grouped cases are compared for lenses only; cameras run with the ungrouped ones.
            if (camera && c.groups) continue;
            const GearColumn column = camera ? GearColumn::camera_model : GearColumn::lens;
            auto rows =
                server::home_index::gear_rows_value(*index_, c.scope, camera, FLOOR, c.given());
            auto sql_rows = gear_rows_value(*conn_, c.scope, column, FLOOR, c.given());
            ASSERT_TRUE(rows && sql_rows) << c.where;
            EXPECT_EQ(rows->dump(), sql_rows->dump()) << "rows " << c.where;
            auto cells =
                server::home_index::gear_cells_value(*index_, c.scope, camera, FLOOR, c.given());
            ASSERT_TRUE(cells);
            // The expected cells are derived from the SQL rows, not from a query of their own, so
            // a difference in the rows above usually shows up here as well.
            EXPECT_EQ(cells->dump(), server::home_index::gear_cells_from_rows(*sql_rows).dump())
                << "cells " << c.where;
            auto summary =
                server::home_index::gear_summary_value(*index_, c.scope, camera, FLOOR, c.given());
            auto sql_summary = gear_summary_value(*conn_, c.scope, column, FLOOR, c.given());
            ASSERT_TRUE(summary && sql_summary) << c.where;
            EXPECT_EQ(summary->dump(), sql_summary->dump()) << "summary " << c.where;
        }
}

TEST_P(DashboardParityShard, SpeciesCardsWithAndWithoutBreedCards) {
    for (const Case& c : shard())
        for (bool breed_cards : {false, true}) {
            // The case is const and serves both passes, so the switch is set on a copy.
            CardScope scope = c.scope;
            scope.breed_cards = breed_cards;
            auto cards = server::home_index::species_cards_value(*index_, scope, FLOOR, c.given());
            auto sql = species_cards_value(*conn_, scope, FLOOR, c.given());
            ASSERT_TRUE(cards && sql) << c.where;
            EXPECT_EQ(cards->dump(), sql->dump())
                << "breed cards " << breed_cards << " " << c.where;
        }
}

TEST_F(DashboardParity, SpeciesCardsTakeIdentConfFromTheParameters) {
    // The route's join: the window from its typed query, every other filter from the parameters.
    SpeciesCardsQuery query;
    // The typed query carries only the catalog; ident_conf exists in the parameters alone. A join
    // that took everything from the query would therefore lose it.
    query.catalog = "Catalog 1";
    const Params params = {{"catalog", "Catalog 1"}, {"ident_conf", "0.88"}};
    const CardScope joined =
        CardScope::with_window(CardScope::from_query(query), CardScope::from_params(params));
    const CardScope window = CardScope::from_query(query);
    auto index = server::home_index::species_cards_value(*index_, joined, FLOOR, {});
    auto sql = species_cards_value(*conn_, joined, FLOOR, {});
    // Built straight from the parameters, this is the reference for the joined scope.
    auto direct = species_cards_value(*conn_, CardScope::from_params(params), FLOOR, {});
    auto unfiltered = species_cards_value(*conn_, window, FLOOR, {});
    ASSERT_TRUE(index && sql && direct && unfiltered);
    EXPECT_EQ(index->dump(), sql->dump());
    EXPECT_TRUE(*sql == *direct) << "the parameters' ident_conf is the one applied";
    // Makes sure the filter bites on this library: if 0.88 removed no photos, the equality above
    // would hold even with ident_conf dropped.
    EXPECT_LT(sql->at("photosDistinct"), unfiltered->at("photosDistinct"));
}

// Families and conservation are two tests: each walks the whole table against its SQL path.
TEST_F(DashboardParity, FamiliesWithAndWithoutTotals) {
    for (const Case& c : cases()) {
        // Each case runs once with no totals and once with a set naming a user group and a raw
        // class key. In cases without groups, "Birds" is a name the empty map doesn't define, and
        // both paths must treat it alike.
        for (const auto& totals : {std::optional<std::set<std::string>>{},
                                   std::optional<std::set<std::string>>{{"Birds", "aves"}}}) {
            auto families = server::home_index::families_summary_value(*index_, c.scope, FLOOR,
                                                                       c.given(), totals);
            auto sql = families_summary_value_with(*conn_, c.scope, FLOOR, c.given(), totals);
            ASSERT_TRUE(families && sql) << c.where;
            EXPECT_EQ(families->dump(), sql->dump()) << "families " << c.where;
        }
    }
}

TEST_F(DashboardParity, Conservation) {
    for (const Case& c : cases()) {
        // The summary takes a plain map, so cases without groups pass an empty one on both sides.
        auto iucn = server::home_index::iucn_summary_value(*index_, c.scope, FLOOR, c.given());
        auto sql = iucn_summary_value(*conn_, c.scope, FLOOR, c.given());
        ASSERT_TRUE(iucn && sql) << c.where;
        EXPECT_EQ(iucn->dump(), sql->dump()) << "conservation " << c.where;
    }
}

TEST_F(DashboardParity, PlacesWithAndWithoutGroups) {
    for (const Case& c : cases()) {
        // The optional is passed on as it is, so "no groups" reaches both paths undisguised. The
        // SQL function returns its value directly, which is why only the index result is asserted.
        auto index = server::home_index::places_value(*index_, c.scope, FLOOR, c.groups);
        const auto sql = server::places_value(*conn_, c.scope, FLOOR, c.groups);
        ASSERT_TRUE(index) << c.where;
        EXPECT_EQ(index->dump(), sql.dump()) << "places " << c.where;
    }
}

TEST_F(DashboardParity, StatisticsAgreeWithTheSqlPathPerFloorAndCatalog) {
    // The same facts answer every floor without being rebuilt, so the floor has to be applied when
    // the value is read, not when the facts are built.
    for (float floor : {0.0f, 0.5f, 0.9f}) {
        auto sql = stats_value(*conn_, floor);
        ASSERT_TRUE(sql);
        EXPECT_EQ(server::home_index::stats_value(*facts_, floor).dump(), sql->dump()) << floor;
        // Existing and unknown catalogs are tried at each floor: 3 floors times 4 names give 12
        // comparisons besides the 3 for the whole library.
        for (const char* catalog : {"Catalog 0", "Catalog 2", "", "No such catalog"}) {
            auto sql_catalog = catalog_stats_value(*conn_, catalog, floor);
            ASSERT_TRUE(sql_catalog);
            EXPECT_EQ(server::home_index::catalog_stats_value(*facts_, catalog, floor).dump(),
                      sql_catalog->dump())
                << floor << " " << catalog;
        }
    }
}

} // namespace dashboard_parity_test
