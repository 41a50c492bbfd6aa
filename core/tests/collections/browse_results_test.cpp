// The two paths of the browse results on the 1,000-photo library store: the first-page path and
// the full path give the same page and total for every order and limit; a photo deleted between
// the two statements of the first-page path is left out of its page; the species count of a
// page equals the full path's over names, brackets, broken lists and rank-level names.
#include "core/collections/browse_results.hpp"

#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/migrated_template.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace browse_results_test {
namespace {

using collections::BrowseFilter;
using collections::BrowseOrder;

// The test at the end of the file does not use the fixture, so it needs its own copy of the
// helper.
std::vector<std::string> ids_of_rows(const std::vector<collections::ShotRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows)
        out.push_back(row.lr_id);
    return out;
}

// Generating 1,000 photos is done once for the suite and the store is shared through static
// members. A test that changes rows must therefore put them back, or the result of the others
// would depend on the order in which they run.
class BrowseResults : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto c = testing_support::connect_migrated_memory();
        if (!c) {
            // The cause is kept as text, and SetUp then fails every test with it instead of
            // letting one of them use a null connection.
            setup_error_ = c.error().message;
            return;
        }
        try {
            testing_support::generate_library(*c, 1000, 1600);
        } catch (const std::exception& e) {
            setup_error_ = e.what();
            return;
        }
        conn_ = new db::Connection(std::move(*c));
    }
    static void TearDownTestSuite() {
        delete conn_;
        conn_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(conn_, nullptr) << "store set-up failed: " << setup_error_; }

    // Both fixture tests start from the same selection, so they differ only in the order and limit
    // they add.
    static BrowseFilter base_filter() {
        BrowseFilter filter;
        filter.min_confidence = 0.5f;
        filter.identified = true;
        return filter;
    }

    static std::vector<std::string> ids_of(const std::vector<collections::ShotRow>& rows) {
        std::vector<std::string> out;
        for (const auto& row : rows)
            out.push_back(row.lr_id);
        return out;
    }

    static inline db::Connection* conn_ = nullptr;
    static inline std::string setup_error_;
};

TEST_F(BrowseResults, FirstPagePathMatchesTheFullPath) {
    static const BrowseOrder orders[] = {BrowseOrder::Newest, BrowseOrder::Oldest,
                                         BrowseOrder::Rating, BrowseOrder::Rarity,
                                         BrowseOrder::Best};
    // A limit of 0 is a real limit: the page is empty while the total still counts the whole
    // selection.
    static const std::uint64_t limits[] = {0, 1, 50};
    for (BrowseOrder order : orders) {
        // The full path once per order; a limit only cuts its list.
        BrowseFilter filter = base_filter();
        filter.order = order;
        // The last argument asks for the species count. With no limit set, this call returns the
        // whole ordered list that the pages are compared with.
        auto full = collections::browse_shots_and_species(*conn_, filter, true);
        ASSERT_TRUE(full) << full.error().message;
        // More than 500 matches also guarantees that the largest limit, 50, stays inside the list
        // when its start is cut off below.
        EXPECT_GT(full->total, 500u);
        EXPECT_TRUE(full->species && *full->species > 1);
        const auto full_ids = ids_of(full->rows);
        for (std::uint64_t limit : limits) {
            filter.limit = limit;
            auto page = collections::browse_shots_and_species(*conn_, filter, false);
            ASSERT_TRUE(page) << page.error().message;
            const auto what = ::testing::Message()
                              << "order " << static_cast<int>(order) << " limit " << limit;
            EXPECT_EQ(page->total, full->total) << what;
            // The ids are compared in sequence, so photos that tie in rating or rarity must come
            // out in the same order on both paths.
            EXPECT_EQ(ids_of(page->rows),
                      std::vector<std::string>(full_ids.begin(),
                                               full_ids.begin() + static_cast<long>(limit)))
                << what;
            // When the count was not asked for, the field is empty, which is different from a
            // count of 0.
            EXPECT_FALSE(page->species) << what;
        }
    }
}

TEST_F(BrowseResults, PhotoDeletedBetweenTheStatementsLeavesThePage) {
    BrowseFilter filter = base_filter();
    filter.limit = 3;
    // This is the first of the two statements: it fixes which photos are on the page and which
    // detection stands for each.
    auto page = collections::page_first_shots::read_page(*conn_, filter);
    ASSERT_TRUE(page) << page.error().message;
    ASSERT_EQ(page->entries.size(), 3u);
    std::vector<std::string> ids;
    for (const auto& entry : page->entries)
        ids.push_back(entry.lr_id);

    // The transaction imitates a deletion that falls between the two statements, and the rollback
    // restores the shared store for the other tests.
    ASSERT_TRUE(conn_->exec("BEGIN TRANSACTION"));
    auto deleted = conn_->execute(
        "DELETE FROM detections WHERE image_id = (SELECT id FROM images WHERE lr_id = ?)",
        {ids[1]});
    ASSERT_TRUE(deleted) << deleted.error().message;
    // The second statement reads details only for the ids already on the page, so the middle photo
    // now yields nothing.
    auto raws = collections::with_animal_raws_restricted(*conn_, filter, &ids);
    // The rollback runs before the result is asserted, so a failed read does not leave the
    // transaction open on the shared connection.
    ASSERT_TRUE(conn_->exec("ROLLBACK"));
    ASSERT_TRUE(raws) << raws.error().message;

    auto rows = collections::page_first_shots::rows_of_page(*page, std::move(*raws));
    // The page shrinks to two photos; no fourth photo is pulled in to fill the gap, and the
    // remaining order is unchanged.
    EXPECT_EQ(ids_of(rows), (std::vector<std::string>{ids[0], ids[2]}));
    // With the middle entry gone, row 0 belongs to entry 0 and row 1 to entry 2, hence the factor
    // of 2.
    for (std::size_t k : {0u, 1u})
        EXPECT_EQ(rows[k].detection_id, page->entries[k * 2].detection_id)
            << "the page's detection represents its photo";
}

// One photo per detection; the names each one shows, or why it shows none, beside it.
void fill_species_store(db::Connection& conn) {
    using testing_support::add_detection;
    using testing_support::add_photo;
    // The second candidate, Zz zz, is the same in every list and has a low confidence. If anything
    // below the top candidate were counted, it would add a species to the totals.
    const auto taxon = [](std::string_view genus, std::string_view species) {
        return fmt::format(R"([{{"label":"x","confidence":0.9,"taxonomy":{{"genus":"{}","species":"{}"}}}},)"
                           R"({{"label":"y","confidence":0.05,"taxonomy":{{"genus":"Zz","species":"zz"}}}}])",
                           genus, species);
    };
    struct Row {
        const char* catalog;
        const char* state;
        std::optional<std::string> validated;
        std::optional<std::string> form;
        std::string candidates;
        std::optional<std::string> geo;
        double confidence;
    };
    // Catalog A shows three names: Parus major twice, Cyanistes caeruleus and Erithacus rubecula.
    // Catalog B also gives three, and none may repeat one of A's, since the whole store must give
    // 6. The fifth row therefore must not count as Erithacus rubecula; its geo list takes
    // precedence. Broken lists and names such as Turdus sp. add no species, but their photos still
    // count in the total.
    const Row rows[] = {
        {"A", "validated", "Parus major (Great Tit)", {}, taxon("Aa", "aa"), {}, 0.9},    // Parus major
        {"A", "overridden", " Parus major ", {}, "[]", {}, 0.9},                          // the same
        {"A", "validated", "  (Great Tit)", {}, taxon("Cyanistes", "caeruleus"), {}, 0.9}, // blank: top
        {"A", "to_review", "Pica pica", {}, taxon("Erithacus", "rubecula"), {}, 0.9},     // not confirmed
        {"B", "to_review", {}, {}, taxon("Erithacus", "rubecula"), taxon("Sitta", "europaea"), 0.9},
        {"B", "to_review", {}, {}, R"([{"taxonomy":{"genus":"Bb","species":"bb"}}, oops])", {}, 0.9},
        {"B", "to_review", {}, {}, R"({"taxonomy":{"genus":"Cc","species":"cc"}})", {}, 0.9},
        {"B", "to_review", {}, {}, R"([{"taxonomy":"Dd dd"}])", {}, 0.9},
        {"B", "to_review", {}, {}, R"([{"taxonomy":{"genus":"","species":"Corvus corax"}}])", {}, 0.9},
        {"B", "to_review", {}, {}, R"([{"taxonomy":{"genus":"","species":"Turdus sp."}}])", {}, 0.9},
        {"B", "validated", "Turdus sp.", {}, "[]", {}, 0.9},
        {"B", "validated", "Ee ee", "Pica pica", "[]", {}, 0.9},                          // the form
        {"A", "to_review", {}, {}, taxon("Ff", "ff"), {}, 0.2},                           // under the floor
        {"A", "rejected", "Gg gg", {}, taxon("Gg", "gg"), {}, 0.9},
    };
    int n = 0;
    for (const Row& row : rows) {
        // The counter gives each photo its own id and its own day, so no two capture times tie,
        // while the ratings cycle through 0 to 3.
        const auto photo = add_photo(conn, {{"lr_id", fmt::format("p{:02}", n)},
                                            {"catalog", row.catalog},
                                            {"rating", n % 4},
                                            {"captured_at", fmt::format("2024-05-{:02} 10:00:00", n + 1)}});
        testing_support::Columns columns{{"state", row.state},
                                         {"candidates", row.candidates},
                                         {"rtdetr_confidence", row.confidence}};
        // These columns are added only when the row has a value, so the other photos keep whatever
        // the schema gives by default.
        if (row.validated) columns.emplace_back("validated_species", *row.validated);
        if (row.form) columns.emplace_back("validated_form", *row.form);
        if (row.geo) columns.emplace_back("candidates_geo", *row.geo);
        add_detection(conn, photo, std::move(columns));
        ++n;
    }
}

TEST(BrowseSpecies, APageCountsTheSpeciesOfTheWholeSelection) {
    auto conn = testing_support::connect_migrated_memory();
    ASSERT_TRUE(conn) << conn.error().message;
    fill_species_store(*conn);
    struct Case {
        std::optional<std::string> catalog;
        std::optional<std::uint64_t> limit;
        std::size_t total;
        std::size_t species;
    };
    // The store has 14 photos, less one under the confidence floor and one rejected, which leaves
    // 12: 4 in A and 8 in B. A limit changes neither number. An unknown catalog gives a count of
    // 0, not an empty field.
    const Case cases[] = {
        {{}, {}, 12, 6}, {{}, 2, 12, 6}, {{}, 0, 12, 6}, {"A", 1, 4, 3}, {"B", 3, 8, 3}, {"C", 5, 0, 0},
    };
    for (const Case& c : cases) {
        BrowseFilter filter;
        filter.min_confidence = 0.5f;
        filter.identified = true;
        filter.catalog = c.catalog;
        filter.limit = c.limit;
        const auto what = ::testing::Message() << c.catalog.value_or("*") << " limit "
                                               << (c.limit ? std::to_string(*c.limit) : "none");
        auto answer = collections::browse_shots_and_species(*conn, filter, true);
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(answer->species, c.species) << what;
        EXPECT_EQ(answer->total, c.total) << what;
        // The separate species query has to agree with the count that comes with the page, even
        // though the filter still carries a limit.
        auto counted = collections::browse_distinct_species(*conn, filter);
        ASSERT_TRUE(counted) << counted.error().message;
        EXPECT_EQ(*counted, c.species) << what;
        // The rows are the full path's rows (it cuts at the limit too).
        auto full = collections::browse_shots(*conn, filter);
        ASSERT_TRUE(full) << full.error().message;
        EXPECT_EQ(full->second, c.total) << what;
        EXPECT_EQ(ids_of_rows(answer->rows), ids_of_rows(full->first))
            << what;
    }
}

} // namespace
} // namespace browse_results_test
