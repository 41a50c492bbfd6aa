// The conservation views: the categories read back from stored scores, the summary with and
// without a group filter, the full rarity pass with its start-up mark, and the recompute route.
#include "desktop/stats/iucn_backfill.hpp"
#include "desktop/stats/iucn_summary.hpp"

#include "core/database/database_migrations.hpp"
#include "desktop/tests/browse/renamed_column.hpp"
#include "desktop/tests/detections/detections_fixture.hpp"
#include "desktop/tests/stats/stats_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace iucn_views_test {
namespace {

using detections_tests::Store;
using testing_support::add_detection;
using testing_support::add_photo;

TEST(IucnCodes, ThresholdsJustBelowEachStatusScore) {
    auto conn = stats_tests::migrated();
    // The argument is the alias under which the fragment finds the score column, so it must match
    // the d that ends the subquery below.
    const std::string code = server::iucn_code_sql("d");
    EXPECT_EQ(code.front(), '\n');
    struct Case {
        db::Param score;
        const char* expected; // nullptr: no category
    };
    // The lowest VU score lies above 0.4498 and not above 0.4499, so 0.3 has no category. At the
    // top, 1.0 shares CR with 0.9.
    const Case cases[] = {
        {0.5, "VU"},    {0.7, "EN"},       {0.9, "CR"},    {1.0, "CR"},
        {0.4499, "VU"}, {0.4498, nullptr}, {0.3, nullptr}, {std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        // Stored as the column stores it: a 32-bit float.
        auto rows = conn.execute(
            "SELECT " + code + " FROM (SELECT CAST(? AS REAL) AS iucn_rarity_score) d", {c.score});
        ASSERT_TRUE(rows) << rows.error().message;
        const auto got = rows->get_text(0, 0);
        SCOPED_TRACE(c.expected ? c.expected : "none");
        // The branch keeps a null pointer out of the comparison, where it would be read as a C
        // string.
        if (c.expected)
            EXPECT_EQ(got, c.expected);
        else
            EXPECT_EQ(got, std::nullopt);
    }
}

// Three photos in two catalogs: VU comes from the tit on photos a and b, EN from the fox on b, CR
// from the lion on c. Only photo a has a confirmed detection, so it alone feeds the confirmed
// counts. The expected lists in the summary test depend on these rows.
void fill_scores(db::Connection& conn) {
    const std::string tit = stats_tests::one_candidate("Parus", "major", "Aves", "Paridae");
    const std::string fox = stats_tests::one_candidate("Vulpes", "vulpes", "Mammalia", "Canidae");
    const std::string lion = stats_tests::one_candidate("Panthera", "leo", "Mammalia", "Felidae");
    const auto a = add_photo(conn, {{"catalog", "Main"}});
    const auto b = add_photo(conn, {{"catalog", "Other"}});
    const auto c = add_photo(conn, {{"catalog", "Other"}});
    // A validated detection is confirmed as Parus major whatever its list says, so "validated"
    // fits only the tit. The confidence of 0.9 lies above the 0.5 that levels_of passes.
    auto det = [&](std::int64_t photo, const std::string& list, double score, const char* state) {
        add_detection(
            conn, photo,
            {{"candidates", list},
             {"rtdetr_confidence", 0.9},
             {"iucn_rarity_score", score},
             {"state", state},
             {"validated_species", std::string(state) == "validated" ? db::Param("Parus major")
                                                                     : db::Param(std::nullopt)}});
    };
    det(a, tit, 0.5, "validated");
    det(b, tit, 0.5, "to_review");
    det(b, fox, 0.7, "to_review");
    det(c, lion, 1.0, "to_review"); // extinct: counted as CR
    det(c, fox, 0.3, "to_review");  // near threatened: nowhere
    det(c, lion, 0.9, "rejected");
}

// The filter names groups, not classes: aves maps to bird, so fams=bird keeps the tit. A failed
// summary is recorded and gives a null JSON, which equals none of the expected arrays.
nlohmann::json levels_of(db::Connection& conn, const std::map<std::string, std::string>& params) {
    static const auto groups =
        collections::GearGroupMap::from_json(R"({"cls":{"aves":"bird","mammalia":"mammal"}})");
    auto value =
        server::iucn_summary_value(conn, server::CardScope::from_params(params), 0.5f, groups);
    EXPECT_TRUE(value) << (value ? "" : value.error().message);
    return value ? (*value)["levels"] : nlohmann::json();
}

TEST(IucnSummary, CategoriesPerScopeAndGroupFilter) {
    auto conn = stats_tests::migrated();
    fill_scores(conn);
    struct Case {
        std::map<std::string, std::string> params;
        const char* levels;
    };
    // CR comes before EN and VU, and the order counts because JSON arrays compare element by
    // element. A category without photos is left out, so catalog Main, which holds only photo a,
    // yields a single VU entry. A group that is not in the map, such as fish, gives an empty list
    // and not the unfiltered one.
    const Case cases[] = {
        {{},
         R"([{"code":"CR","photos":1,"photosConfirmed":0,"species":1,"speciesConfirmed":0},
             {"code":"EN","photos":1,"photosConfirmed":0,"species":1,"speciesConfirmed":0},
             {"code":"VU","photos":2,"photosConfirmed":1,"species":1,"speciesConfirmed":1}])"},
        {{{"catalog", "Main"}},
         R"([{"code":"VU","photos":1,"photosConfirmed":1,"species":1,"speciesConfirmed":1}])"},
        {{{"fams", "bird"}},
         R"([{"code":"VU","photos":2,"photosConfirmed":1,"species":1,"speciesConfirmed":1}])"},
        {{{"fams", "mammal"}},
         R"([{"code":"CR","photos":1,"photosConfirmed":0,"species":1,"speciesConfirmed":0},
             {"code":"EN","photos":1,"photosConfirmed":0,"species":1,"speciesConfirmed":0}])"},
        {{{"fams", "fish"}}, "[]"},
        {{{"catalog", "Nowhere"}}, "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(nlohmann::json(c.params).dump());
        EXPECT_EQ(levels_of(conn, c.params), nlohmann::json::parse(c.levels));
    }

    // Last in the test, since the cases above need the table intact. With an empty fams and with a
    // named group the summary must now return an error, not an empty list that would look like a
    // library without such species.
    stats_tests::break_detections(conn);
    for (const char* fams : {"", "bird"}) {
        auto failed = server::iucn_summary_value(
            conn, server::CardScope::from_params({{"fams", fams}}), 0.5f, {});
        EXPECT_FALSE(failed) << fams;
    }
}

// The fallback text tells a missing mark from a stored one such as "1".
std::string mark_of(server::AppState& app) {
    auto writer = app.db.writer.lock();
    return database_migrations::get_setting(writer.conn(), "iucn_backfilled", "<unset>");
}

void five_and_none(db::Connection& conn) {
    const auto busy = add_photo(conn, {});
    add_photo(conn, {}); // no detections: not listed
    for (int k = 0; k < 5; ++k)
        add_detection(conn, busy, {{"candidates", "[]"}});
}

TEST(IucnBackfill, WithoutTaxonomyNothingRunsAndTheMarkStaysUnset) {
    Store store(five_and_none);
    EXPECT_FALSE(server::run_iucn_backfill(store.state()));
    // True does not mean that scores were computed: the mark is still unset here. With a taxonomy
    // the task returns false once the mark is "1".
    EXPECT_TRUE(server::run_iucn_backfill_task(store.state()));
    EXPECT_EQ(mark_of(store.app()), "<unset>"); // the next start tries again
    // The route says why nothing was done, claims no success and leaves the mark.
    const auto answer = store.post("/iucn/recompute", "", false);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body,
              R"({"detections":0,"error":"taxonomy_not_ready","images":0,)"
              R"("message":"the species list is not loaded, so no rarity score was computed; )"
              R"(install it, or wait until it has loaded, then recompute again","ok":false})");
    EXPECT_EQ(mark_of(store.app()), "<unset>");
}

TEST(IucnRecompute, AFailedPassAnswersASentenceAndLeavesTheMark) {
    Store store(five_and_none, {}, true);
    // Renamed after the state is built, so the taxonomy is loaded and the pass gets as far as
    // needing the table.
    browse_tests::alter_table(store.app(), "detections", "RENAME TO detections_gone");
    // Capture has to start before the request. The log must hold DuckDB's own message, while the
    // answer carries only a plain sentence.
    testing::internal::CaptureStderr();
    const auto answer = store.post("/iucn/recompute", "", false);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(
        answer.body,
        R"({"error":"the rarity scores could not be recomputed; the next start tries again"})");
    EXPECT_NE(log.find("Catalog Error"), std::string::npos) << log;
    EXPECT_EQ(mark_of(store.app()), "<unset>");
}

TEST(IucnBackfill, WithTaxonomyEveryPhotoOnceThenTheMarkHolds) {
    Store store(five_and_none, {}, true);
    // Called directly, the pass does not keep the task below from running. The mark is in place
    // after the task, whose next call then returns false.
    const auto counts = server::run_iucn_backfill(store.state());
    ASSERT_TRUE(counts) << counts.error().message;
    EXPECT_EQ(counts->photos, 1u);
    EXPECT_EQ(counts->detections, 5u);
    EXPECT_TRUE(server::run_iucn_backfill_task(store.state()));
    EXPECT_EQ(mark_of(store.app()), "1");
    EXPECT_FALSE(server::run_iucn_backfill_task(store.state()));
}

TEST(IucnRecompute, NeedsTheTokenAndMarksThePassDone) {
    // An empty library is enough: a pass over no photos still succeeds and sets the mark, unlike
    // one without a taxonomy.
    Store store([](db::Connection&) {}, {}, true);
    // The last argument leaves the token out, and the refused call must not set the mark.
    EXPECT_EQ(store.post("/iucn/recompute", "", false, false).status, 401);
    EXPECT_EQ(mark_of(store.app()), "<unset>");
    const auto answer = store.post("/iucn/recompute", "", false);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"detections":0,"images":0,"ok":true})");
    EXPECT_EQ(mark_of(store.app()), "1");
}

} // namespace
} // namespace iucn_views_test
