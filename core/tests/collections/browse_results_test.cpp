// The two paths of the browse results on the 1,000-photo library store: the first-page path and
// the full path give the same page and total for every order and limit; a photo deleted between
// the two statements of the first-page path is left out of its page.
#include "core/collections/browse_results.hpp"

#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/migrated_template.hpp"

#include <gtest/gtest.h>

namespace browse_results_test {
namespace {

using collections::BrowseFilter;
using collections::BrowseOrder;

class BrowseResults : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto c = testing_support::connect_migrated_memory();
        if (!c) {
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
    static const std::uint64_t limits[] = {0, 1, 50};
    for (BrowseOrder order : orders) {
        // The full path once per order; a limit only cuts its list.
        BrowseFilter filter = base_filter();
        filter.order = order;
        auto full = collections::browse_shots_and_species(*conn_, filter, true);
        ASSERT_TRUE(full) << full.error().message;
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
            EXPECT_EQ(ids_of(page->rows),
                      std::vector<std::string>(full_ids.begin(),
                                               full_ids.begin() + static_cast<long>(limit)))
                << what;
            EXPECT_FALSE(page->species) << what;
        }
    }
}

TEST_F(BrowseResults, PhotoDeletedBetweenTheStatementsLeavesThePage) {
    BrowseFilter filter = base_filter();
    filter.limit = 3;
    auto page = collections::page_first_shots::read_page(*conn_, filter);
    ASSERT_TRUE(page) << page.error().message;
    ASSERT_EQ(page->entries.size(), 3u);
    std::vector<std::string> ids;
    for (const auto& entry : page->entries)
        ids.push_back(entry.lr_id);

    ASSERT_TRUE(conn_->exec("BEGIN TRANSACTION"));
    auto deleted = conn_->execute(
        "DELETE FROM detections WHERE image_id = (SELECT id FROM images WHERE lr_id = ?)",
        {ids[1]});
    ASSERT_TRUE(deleted) << deleted.error().message;
    auto raws = collections::with_animal_raws_restricted(*conn_, filter, &ids);
    ASSERT_TRUE(conn_->exec("ROLLBACK"));
    ASSERT_TRUE(raws) << raws.error().message;

    auto rows = collections::page_first_shots::rows_of_page(*page, std::move(*raws));
    EXPECT_EQ(ids_of(rows), (std::vector<std::string>{ids[0], ids[2]}));
    for (std::size_t k : {0u, 1u})
        EXPECT_EQ(rows[k].detection_id, page->entries[k * 2].detection_id)
            << "the page's detection represents its photo";
}

} // namespace
} // namespace browse_results_test
