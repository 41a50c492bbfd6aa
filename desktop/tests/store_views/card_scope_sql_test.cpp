// Scope fragments judged by the photos they select on a small store, their binds, and a random
// walk over filter combinations that must always prepare with one bind per placeholder.
#include "desktop/store_views/card_scope.hpp"

#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/migrated_template.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

using Params = std::map<std::string, std::string>;
using Ids = std::vector<std::string>;
using testing_support::add_detection;
using testing_support::add_photo;

// The detection confidence floor handed to the binds. The box of p3 at 0.1 lies under it; the box
// of p5, which has no confidence, still counts.
constexpr float FLOOR = 0.5f;

// A candidate list with one entry, as JSON text. The arguments go in unescaped, so they must hold
// no quote or backslash. The label reads "Parus major (Great Tit)", while the taxonomy's species
// is the epithet alone.
std::string candidates(const char* genus, const char* epithet, const char* common, double conf) {
    return std::string("[{\"label\":\"") + genus + " " + epithet + " (" + common +
           ")\",\"commonName\":\"" + common + "\",\"confidence\":" + std::to_string(conf) +
           ",\"taxonomy\":{\"class\":\"Aves\",\"genus\":\"" + genus + "\",\"species\":\"" +
           epithet + "\"}}]";
}

/// p1..p5 with the photo columns the fragments read, and their detections.
class ScopeStore : public ::testing::Test {
protected:
    // The store is filled once and shared by the tests, which only read it. conn_ is set last: if
    // fill throws, the text is kept, conn_ stays null, and SetUp fails each test with the reason
    // before its body can use the pointer.
    static void SetUpTestSuite() {
        auto c = testing_support::connect_migrated_memory();
        if (!c) return;
        auto conn = std::move(*c);
        try {
            fill(conn);
        } catch (const std::exception& e) {
            setup_error_ = e.what();
            return;
        }
        conn_ = new db::Connection(std::move(conn));
    }
    void SetUp() override { ASSERT_NE(conn_, nullptr) << "store set-up failed: " << setup_error_; }

    static void fill(db::Connection& conn) {
        const auto session = testing_support::detail::insert_returning_id(
            conn, "sessions", {{"id", 7}, {"catalog", "Main"}});
        // The one RAW file, the one colour label and the one photo with a session. Its two species
        // make it the sole match for species_count ">=:2".
        const auto p1 = add_photo(conn, {{"lr_id", "p1"},
                                         {"rating", 5},
                                         {"focal_mm", 400.0},
                                         {"rel_dir", "2024/Kenya"},
                                         {"country", "France"},
                                         {"country_code", "FR"},
                                         {"color_label", "Red"},
                                         {"lr_path", "C:\\P\\a.CR3"},
                                         {"session_id", session},
                                         {"catalog", "Main"},
                                         {"captured_at", "2024-02-10 08:00:00"}});
        // 400.4 lies 0.4 from 400, inside the 0.5 that focal "=" allows. The folder is a child of
        // "2024/Kenya", so the dir filter has to reach subfolders.
        const auto p2 = add_photo(conn, {{"lr_id", "p2"},
                                         {"rating", 4},
                                         {"focal_mm", 400.4},
                                         {"rel_dir", "2024/Kenya/sub"},
                                         {"country", "Kenya"},
                                         {"country_code", "KE"},
                                         {"lr_path", "/p/b.jpg"},
                                         {"catalog", "Main"},
                                         {"captured_at", "2024-03-01 12:00:00"}});
        // Neither of its detections counts, one being rejected and one below the floor, so it
        // belongs under individuals "=:0" and not under the fox. Its folder name holds both LIKE
        // wildcards.
        const auto p3 = add_photo(conn, {{"lr_id", "p3"},
                                         {"rating", 3},
                                         {"focal_mm", 100.0},
                                         {"rel_dir", "50%_off"},
                                         {"country", "Spain"},
                                         {"country_code", "ES"},
                                         {"lr_path", "/p/c.heic"},
                                         {"catalog", "Other"},
                                         {"captured_at", "2023-02-28 23:59:00"}});
        // No rating, capture time or detection, for the null cases. The folder "50xxoff" would
        // match "50%_off" if % and _ acted as wildcards, so it shows whether they are escaped.
        add_photo(conn, {{"lr_id", "p4"},
                         {"focal_mm", 300.0},
                         {"rel_dir", "50xxoff"},
                         {"country", "Canada"},
                         {"lr_path", "/p/d.png"}});
        // "2024/Kenyan" starts with "2024/Kenya" but is not inside it, which catches a bare prefix
        // match. The capture on 29 February checks that a "to" of 2024-02 reaches the end of a
        // leap month.
        const auto p5 = add_photo(conn, {{"lr_id", "p5"},
                                         {"rating", 2},
                                         {"focal_mm", 200.0},
                                         {"rel_dir", "2024/Kenyan"},
                                         {"country", "France"},
                                         {"country_code", "FR"},
                                         {"lr_path", "/p/e.jpg"},
                                         {"captured_at", "2024-02-29 10:00:00"}});
        add_detection(conn, p1,
                      {{"rtdetr_confidence", 0.9},
                       {"state", "to_review"},
                       {"candidates", candidates("Parus", "major", "Great Tit", 0.9)}});
        add_detection(conn, p1,
                      {{"rtdetr_confidence", 0.8},
                       {"state", "to_review"},
                       {"candidates", candidates("Pica", "pica", "Magpie", 0.8)}});
        // The box has 0.7 but its candidate only 0.4, so the photo passes the floor and fails
        // ident_conf 0.5.
        add_detection(conn, p2,
                      {{"rtdetr_confidence", 0.7},
                       {"state", "to_review"},
                       {"candidates", candidates("Parus", "major", "Great Tit", 0.4)},
                       {"breed", "Labrador"},
                       {"iucn_rarity_score", 0.9},
                       {"focus_label_advanced", "sharp"}});
        add_detection(conn, p3,
                      {{"rtdetr_confidence", 0.9},
                       {"state", "rejected"},
                       {"candidates", candidates("Vulpes", "vulpes", "Red Fox", 0.9)}});
        add_detection(conn, p3,
                      {{"rtdetr_confidence", 0.1},
                       {"state", "to_review"},
                       {"candidates", candidates("Vulpes", "vulpes", "Red Fox", 0.9)}});
        // A null confidence passes the floor. The validated fox outranks the magpie candidate: the
        // photo is found as Vulpes vulpes and stays under ident_conf 0.5 although the candidate
        // has 0.2.
        add_detection(conn, p5,
                      {{"rtdetr_confidence", std::nullopt},
                       {"state", "validated"},
                       {"validated_species", "Vulpes vulpes (Red Fox)"},
                       {"candidates", candidates("Pica", "pica", "Magpie", 0.2)},
                       {"iucn_rarity_score", 0.5},
                       {"focus_label_advanced", "soft"}});
    }
    static inline std::string setup_error_;
    static void TearDownTestSuite() {
        delete conn_;
        conn_ = nullptr;
    }

    /// The photos that the scope keeps: its photo clause and its detection EXISTS.
    static Ids photos_of(const server::CardScope& scope) {
        // The binds follow the placeholders of the statement below: the floor, then the photo
        // clause, then the EXISTS. binds() begins with the floor even for an empty scope, so the
        // statement must offer a placeholder for it.
        std::vector<db::Param> binds = scope.binds(FLOOR);
        for (db::Param& bind : scope.exists_det_binds(FLOOR))
            binds.push_back(std::move(bind));
        // The CAST condition holds for every row and is there to take the floor; without it each
        // later bind would shift by one. It also gives the " AND ..." fragments something to
        // follow. The sort makes the result comparable with the expected lists.
        return ids(conn_->execute("SELECT i.lr_id FROM images i WHERE CAST(? AS DOUBLE) IS NOT "
                                  "NULL" +
                                      scope.clause() + scope.exists_det_clause() +
                                      " ORDER BY i.lr_id",
                                  binds));
    }

    // A failed query is reported here, so its empty list cannot pass unnoticed in the case that
    // expects no photo.
    static Ids ids(const Result<db::QueryResult>& rows) {
        EXPECT_TRUE(rows) << (rows ? "" : rows.error().message);
        Ids out;
        if (rows)
            for (std::size_t r = 0; r < rows->row_count(); ++r)
                out.push_back(rows->get_text(r, 0).value_or("?"));
        return out;
    }

    static db::Connection* conn_;
};

db::Connection* ScopeStore::conn_ = nullptr;

const Ids ALL = {"p1", "p2", "p3", "p4", "p5"};

TEST_F(ScopeStore, ParametersSelectTheirPhotos) {
    struct Case {
        Params params;
        Ids expected;
    };
    // Unreadable or out-of-range filters are dropped rather than matching nothing: rating ">:6",
    // "4" without an operator and "~:4" give ALL, as do focal "between" with 300 and 100 reversed,
    // focal ">=", and ident_conf 0 or 1.5. A species text that names no species is still a filter
    // and finds nothing. In "cr|lc|Vu" the lc is dropped, and p2 (0.9) and p5 (0.5) match the
    // other two.
    static const Case cases[] = {
        {{}, ALL},
        {{{"rating", ">=:4"}}, {"p1", "p2"}},
        {{{"rating", "<:3"}}, {"p4", "p5"}}, // an unrated photo counts as 0
        {{{"rating", ">=:0"}}, ALL},
        {{{"rating", ">:6"}}, ALL},
        {{{"rating", "4"}}, ALL},
        {{{"rating", "~:4"}}, ALL},
        {{{"focal_op", "="}, {"focal_min", "400"}}, {"p1", "p2"}},
        {{{"focal_op", "between"}, {"focal_min", "300"}, {"focal_max", "100"}}, ALL},
        {{{"focal_op", "between"}, {"focal_min", "100"}, {"focal_max", "300"}}, {"p3", "p4", "p5"}},
        {{{"focal_op", ">="}, {"focal_min", "400"}}, ALL},
        {{{"focal_op", "<"}, {"focal_min", " 150 "}}, {"p3"}},
        {{{"places", "France|Kenya"}, {"country", "Spain"}}, {"p1", "p2", "p3", "p5"}},
        {{{"dir", "2024/Kenya"}}, {"p1", "p2"}},
        {{{"dir", "50%_off"}}, {"p3"}},
        {{{"format", "JPEG"}}, {"p2", "p5"}},
        {{{"format", "RAW"}}, {"p1"}},
        {{{"from", "2024-02"}, {"to", "2024-02"}}, {"p1", "p5"}},
        {{{"colors", "RED|blue"}}, {"p1"}},
        {{{"catalog", "Main"}}, {"p1", "p2"}},
        {{{"session", " 7 "}}, {"p1"}},
        {{{"session", "7x"}}, ALL},
        {{{"species_count", ">=:2"}}, {"p1"}},
        {{{"individuals", "=:0"}}, {"p3", "p4"}}, // rejected and below-floor boxes do not count
        {{{"species", "Parus major"}}, {"p1", "p2"}},
        {{{"species", "Vulpes vulpes"}}, {"p5"}}, // validated; the rejected fox does not count
        {{{"species", "x') OR 1=1 --"}}, {}},
        {{{"breeds", "LABRADOR"}}, {"p2"}},
        {{{"iucn", "cr|lc|Vu"}}, {"p2", "p5"}},
        {{{"focus", "Sharp|fuzzy"}}, {"p2"}},
        {{{"ident_conf", "0.5"}}, {"p1", "p5"}},
        {{{"ident_conf", "0"}}, ALL},
        {{{"ident_conf", "1.5"}}, ALL},
        {{{"text_places", "Kenya"}}, {"p2"}},
        {{{"species", "Vulpes vulpes"}, {"breeds", "labrador"}}, {"p2", "p5"}}, // any of
    };
    for (const Case& c : cases) {
        std::string label;
        for (const auto& [k, v] : c.params)
            label += k + "=" + v + "&";
        EXPECT_EQ(photos_of(server::CardScope::from_params(c.params)), c.expected) << label;
    }
}

// Widened from float on purpose: 0.3f becomes about 0.3000000119, so a plain 0.3 as a double would
// not compare equal to the bound floor.
db::Param f32(float v) {
    return db::Param(static_cast<double>(v));
}

std::vector<db::Value> values(const std::vector<db::Param>& binds) {
    std::vector<db::Value> out;
    for (const db::Param& bind : binds)
        out.push_back(bind.value);
    return out;
}

TEST(CardScopeBinds, FragmentsAndBindsOfSingleFilters) {
    using server::CardScope;
    auto focal = CardScope::from_params({{"focal_op", "="}, {"focal_min", "400"}});
    EXPECT_EQ(focal.clause(), " AND ABS(i.focal_mm - ?) <= 0.5");
    EXPECT_EQ(values(focal.binds(0.5f)), values({f32(0.5f), 400.0}));

    // Spaces around the operator and the number are dropped, and the number is bound as an
    // integer. The COALESCE is what makes an unrated photo count as 0.
    auto rating = CardScope::from_params({{"rating", " >= : 4 "}});
    EXPECT_EQ(rating.clause(), " AND COALESCE(i.rating, 0) >= ?");
    EXPECT_EQ(values(rating.binds(0.5f)), values({f32(0.5f), std::int64_t{4}}));

    // Codes are upper-cased, keep their order and lose the unknown lc. The bounds stand in the
    // text, so there is nothing to bind. A score of 0.9 meets the first range, 0.5 the second.
    auto iucn = CardScope::from_params({{"iucn", "cr|lc|Vu"}});
    EXPECT_EQ(iucn.iucn, (std::vector<std::string>{"CR", "VU"}));
    EXPECT_EQ(iucn.det_clause("d"),
              " AND (d.iucn_rarity_score >= 0.8499 OR (d.iucn_rarity_score >= 0.4499 AND "
              "d.iucn_rarity_score < 0.6499))");
    EXPECT_TRUE(iucn.det_binds().empty());

    EXPECT_EQ(CardScope::from_params({{"focus", "Sharp|fuzzy"}}).focus,
              (std::vector<std::string>{"sharp"}));
    EXPECT_EQ(CardScope::from_params({{"ident_conf", "0"}}).ident_conf, std::nullopt);
    EXPECT_EQ(CardScope::from_params({{"ident_conf", "1.5"}}).ident_conf, std::nullopt);
    // NaN is a case of its own: comparisons with it are false, so a check for "below 0 or above 1"
    // would let it through.
    EXPECT_EQ(CardScope::from_params({{"ident_conf", "nan"}}).ident_conf, std::nullopt);
    EXPECT_EQ(CardScope::from_params({{"places", "France|Kenya"}, {"country", " Spain "}}).places,
              (std::vector<std::string>{"France", "Kenya", "Spain"}));

    auto count = CardScope::from_params({{"species_count", ">=:2"}});
    EXPECT_TRUE(count.clause().starts_with(" AND (SELECT COUNT(DISTINCT "));
    // The floor comes twice, once as the leading bind and once for the counting subquery; the
    // number to compare with comes last.
    EXPECT_EQ(values(count.binds(0.5f)), values({f32(0.5f), f32(0.5f), std::int64_t{2}}));

    CardScope none = CardScope::from_params({});
    EXPECT_EQ(none.clause(), "");
    EXPECT_EQ(none.det_clause("d"), "");
    EXPECT_EQ(none.exists_det_clause(), "");
    // binds() carries the floor even without a filter, while exists_det_binds() is empty when its
    // clause is. A statement needs a placeholder for the first and none for the second.
    EXPECT_EQ(values(none.binds(0.3f)), values({f32(0.3f)}));
    EXPECT_TRUE(none.det_binds().empty());
    EXPECT_TRUE(none.exists_det_binds(0.3f).empty());

    auto dir = CardScope::from_params({{"dir", "50%_off"}});
    // Two binds: the folder itself and what lies beneath it. Both have % and _ escaped; the last %
    // alone is a wildcard, and the slash before it keeps "2024/Kenyan" out of "2024/Kenya".
    EXPECT_EQ(values(dir.binds(0.5f)), values({f32(0.5f), "50\\%\\_off", "50\\%\\_off/%"}));

    auto breeds = CardScope::from_params({{"breeds", "Labrador"}});
    EXPECT_NE(breeds.exists_det_clause().find("lower(dd.breed) IN (?)"), std::string::npos);
    EXPECT_EQ(values(breeds.exists_det_binds(0.5f)), values({f32(0.5f), "labrador"}));
}

// Catalog and period come from the window although the other scope sets both; the confidence and
// the filters checked here come from the other scope. The two sides hold different values so that
// a wrong source shows.
TEST(CardScopeBinds, WindowKeepsItsOwnPeriodAndGear) {
    using server::CardScope;
    CardScope window = CardScope::from_parts("Main", "2024-01", "2024-01", std::nullopt,
                                             std::nullopt, std::nullopt);
    window.ident_conf = 0.7f;
    CardScope other = CardScope::from_params({{"rating", ">=:3"},
                                              {"from", "2020-01-01"},
                                              {"catalog", "Other"},
                                              {"ident_conf", "0.2"},
                                              {"species", "Pica pica"},
                                              {"fams", "bird"}});
    CardScope joined = CardScope::with_window(window, other);
    EXPECT_EQ(joined.catalog, "Main");
    EXPECT_EQ(joined.from, "2024-01-01");
    EXPECT_EQ(joined.to, "2024-01-31");
    EXPECT_EQ(joined.ident_conf, 0.2f);
    EXPECT_EQ(joined.rating, other.rating);
    EXPECT_EQ(joined.species, other.species);
    EXPECT_EQ(joined.fams, other.fams);

    CardScope timeless = CardScope::without_period(joined);
    EXPECT_EQ(timeless.from, std::nullopt);
    EXPECT_EQ(timeless.to, std::nullopt);
    EXPECT_EQ(timeless.catalog, "Main");

    server::SpeciesCardsQuery query;
    query.catalog = "Main";
    query.to = "2023-02";
    // A month given as the end becomes its last day, here the 28th because 2023 is not a leap
    // year.
    EXPECT_EQ(CardScope::from_query(query).to, "2023-02-28");
}

// This checks the text against its binds, not the photos found: fragments that are right alone
// could still disagree on the number of placeholders once joined.
TEST_F(ScopeStore, RandomFilterCombinationsAlwaysPrepare) {
    static const std::pair<const char*, std::vector<const char*>> pool[] = {
        {"catalog", {"Main", " "}},
        {"from", {"2024-02", "2024-02-10"}},
        {"to", {"2024-03"}},
        {"lens", {"A|B", "C"}},
        {"camera", {"R5"}},
        {"places", {"France|Camargue (FR)", "Kenya"}},
        {"country", {"Spain"}},
        {"rating", {">=:4", "<:2", "bad"}},
        {"colors", {"red|Green"}},
        {"format", {"RAW", "JPEG"}},
        {"focal_op", {"=", "between", ">"}},
        {"focal_min", {"100", "x"}},
        {"focal_max", {"500"}},
        {"dir", {"2024/Kenya", "50%_off"}},
        {"session", {"7"}},
        {"species", {"Parus major|Pica pica", "x') OR 1=1 --"}},
        {"breeds", {"Labrador|Wolf"}},
        {"text_places", {"Kenya|Doñana (ES)"}},
        {"iucn", {"CR|EN|VU", "lc"}},
        {"focus", {"sharp|soft"}},
        {"ident_conf", {"0.6", "2"}},
        {"individuals", {"=:0", ">:1"}},
        {"species_count", {">=:2"}},
    };
    // A fixed seed with plain remainders gives the same combinations on every platform, since the
    // standard fixes the sequence of mt19937 but not the results of the library's distributions. A
    // new pool entry shifts the later draws.
    std::mt19937 random(20261218);
    for (int round = 0; round < 40; ++round) {
        Params params;
        for (const auto& [key, values] : pool)
            if (random() % 3 == 0) params[key] = values[random() % values.size()];
        const auto scope = server::CardScope::from_params(params);
        // The fragments refer to the aliases d and i, so these names must stay. The floor's
        // placeholder stands before full_clause(), matching its place at the front of
        // full_binds().
        const std::string full = "SELECT count(*) FROM detections d JOIN images i ON i.id = "
                                 "d.image_id WHERE (d.rtdetr_confidence IS NULL OR "
                                 "d.rtdetr_confidence >= ?)" +
                                 scope.full_clause();
        // WHERE TRUE lets the fragment follow directly, whether it is empty or starts with AND.
        // There is no placeholder for the floor here, because exists_det_binds() brings it only
        // together with its clause.
        const std::string exists =
            "SELECT count(*) FROM images i WHERE TRUE" + scope.exists_det_clause();
        const std::pair<std::string, std::vector<db::Param>> statements[] = {
            {full, scope.full_binds(FLOOR)}, {exists, scope.exists_det_binds(FLOOR)}};
        for (const auto& [sql, binds] : statements) {
            auto statement = conn_->prepare(sql);
            ASSERT_TRUE(statement) << statement.error().message << "\n" << sql;
            EXPECT_EQ(statement->parameter_count(), binds.size()) << sql;
            ASSERT_TRUE(statement->bind_all(binds));
            auto run = statement->execute();
            EXPECT_TRUE(run) << (run ? "" : run.error().message) << "\n" << sql;
        }
    }
}

} // namespace
