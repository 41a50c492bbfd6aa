// The browse statements and the records read from them, judged by what they select on a small
// store: photo and detection conditions, the floor with and without ids, photos without animals,
// the in-memory group and species filters, and how each column of a record falls back.
#include "core/collections/browse_query.hpp"
#include "core/collections/shot_raw.hpp"

#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/migrated_template.hpp"
#include "core/tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace browse_rows_test {
namespace {

using collections::AnimalsFilter;
using collections::BrowseFilter;
using testing_support::add_analysed_photo;
using testing_support::add_detection;
using testing_support::add_photo;

// The value sits between c's confidence of 0.3 and d's 0.8, so c is the only seeded detection it
// shuts out; a box seeded near 0.5 would change many expected lists.
constexpr float FLOOR = 0.5f;

// Builds a one-element candidate list as JSON text by plain concatenation. Nothing is escaped, so
// a quote or backslash in an argument would give unreadable JSON. The confidence is fixed at 0.8.
std::string one_candidate(const char* genus, const char* epithet, const char* common,
                          const char* class_name) {
    return std::string(R"([{"commonName":")") + common +
           R"(","confidence":0.8,"taxonomy":{"class":")" + class_name + R"(","genus":")" + genus +
           R"(","species":")" + epithet + R"("}}])";
}

const std::string FOX = one_candidate("Vulpes", "vulpes", "Red Fox", "Mammalia");
// Also compared as whole text with d's candidates in RecordFieldsFallBack, so a record has to hand
// on the stored JSON unchanged.
const std::string MERULA = one_candidate("Turdus", "merula", "Blackbird", "Aves");
// Carries the current name of the blue tit, while detection a is validated under the earlier one;
// the species_current row in fill connects the two.
const std::string TIT = one_candidate("Cyanistes", "caeruleus", "Blue Tit", "Aves");

/// k1 (2024/Kenya), k2 (2024/Kenya/day1), k3 (2024/Kenya2, undated) with detections a..f, e1
/// without any, w1 whose box g waits for the species model, all seen by the detector; n1 that no
/// detector has seen yet; one earlier name of the blue tit.
class BrowseRows : public ::testing::Test {
protected:
    // Builds the store once for all tests of the fixture, which therefore must only read from it.
    // A failure is kept in setup_error_ instead of escaping, and SetUp then reports it for each
    // test.
    static void SetUpTestSuite() {
        auto c = testing_support::connect_migrated_memory();
        if (!c) {
            setup_error_ = c.error().message;
            return;
        }
        try {
            fill(*c);
        } catch (const std::exception& e) {
            setup_error_ = e.what();
            return;
        }
        // The connection is published only after fill has returned, so a non-null conn_ means a
        // completely filled store.
        conn_ = new db::Connection(std::move(*c));
    }
    // Also runs after a failed set-up, where deleting the null pointer does nothing.
    static void TearDownTestSuite() {
        delete conn_;
        conn_ = nullptr;
    }
    // A fatal failure here keeps the test body from running, which is why the tests dereference
    // conn_ without checking it.
    void SetUp() override { ASSERT_NE(conn_, nullptr) << "store set-up failed: " << setup_error_; }

    // Each detection's id goes into tags_ under a letter as it is inserted, so expectations name
    // letters and do not depend on the ids the database hands out.
    static void fill(db::Connection& conn) {
        // The odd values serve later checks: the negative thumb_version has to be read as 0, and
        // the upper-case RED has to match a filter that says "Red".
        const auto k1 = add_analysed_photo(conn, {{"lr_id", "k1"},
                                         {"rel_dir", "2024/Kenya"},
                                         {"color_label", "RED"},
                                         {"country_code", "fr"},
                                         {"country", "France"},
                                         {"rating", 3},
                                         {"thumb_version", -3},
                                         {"captured_at", "2021-05-01 10:00:00"}});
        // Lies one folder below k1, so a filter on 2024/Kenya has to reach it through the
        // subfolder part of the condition.
        const auto k2 = add_analysed_photo(conn, {{"lr_id", "k2"},
                                         {"rel_dir", "2024/Kenya/day1"},
                                         {"country_code", "KE"},
                                         {"country", "Kenya"},
                                         {"captured_at", "2019-03-01 10:00:00"}});
        // The folder name begins with the text "2024/Kenya" but is a sibling, so a prefix test
        // without the separating slash would wrongly take it in. Without a captured_at it also
        // shows the absent date.
        const auto k3 = add_analysed_photo(conn, {{"lr_id", "k3"}, {"rel_dir", "2024/Kenya2"}});
        add_analysed_photo(conn, {{"lr_id", "e1"}, {"rel_dir", "empty"}});
        const auto w1 = add_analysed_photo(conn, {{"lr_id", "w1"}, {"rel_dir", "waiting"}});
        // Inserted with add_photo rather than add_analysed_photo, which is what sets n1 apart from
        // e1: both have no detections, but only e1 counts as a photo without animals.
        add_photo(conn, {{"lr_id", "n1"}, {"rel_dir", "not-analysed"}});
        // Only three of the four box values are set, so the record must come back with no box at
        // all rather than a partial one.
        tags_[add_detection(conn, k1,
                            {{"state", "validated"},
                             {"validated_species", "Parus caeruleus (Blue Tit)"},
                             {"candidates", TIT},
                             {"validated_taxonomy", R"({"class":"Aves","family":"Paridae"})"},
                             {"rtdetr_confidence", 0.9},
                             {"bbox_x", 0.1},
                             {"bbox_y", 0.2},
                             {"bbox_w", 0.3}})] = "a";
        // With 0.9 this detection clears the floor, so its NULL state alone keeps it out of the
        // results.
        tags_[add_detection(
            conn, k1, {{"state", std::nullopt}, {"candidates", FOX}, {"rtdetr_confidence", 0.9}})] =
            "b";
        // At 0.3 it appears only where ids lift the floor. The blanks around the breed show that
        // the stored side is trimmed as well as the requested one.
        tags_[add_detection(conn, k2,
                            {{"state", "to_review"},
                             {"candidates", FOX},
                             {"rtdetr_confidence", 0.3},
                             {"breed", " Beagle "}})] = "c";
        // The empty geo-ranked list makes the record fall back to the plain candidates. The breed
        // "wolf" counts as no breed, and this is the detection whose box is complete.
        tags_[add_detection(conn, k2,
                            {{"state", "to_review"},
                             {"candidates_geo", "[]"},
                             {"candidates", MERULA},
                             {"rtdetr_confidence", 0.8},
                             {"breed", "wolf"},
                             {"bbox_x", 0.1},
                             {"bbox_y", 0.2},
                             {"bbox_w", 0.3},
                             {"bbox_h", 0.4}})] = "d";
        // Has no candidate list, so its group can come only from animal_class, and a filter for
        // identified detections drops it.
        tags_[add_detection(conn, k3,
                            {{"state", "to_review"},
                             {"candidates", std::nullopt},
                             {"animal_class", "Bird"},
                             {"rtdetr_confidence", 0.9}})] = "e";
        tags_[add_detection(conn, k3,
                            {{"state", "validated"},
                             {"validated_species", "Vulpes vulpes (Red Fox)"},
                             {"candidates", FOX},
                             {"rtdetr_confidence", 0.95}})] = "f";
        // w1's only box waits for the species model.
        tags_[add_detection(conn, w1,
                            {{"state", "to_review"},
                             {"candidates", std::nullopt},
                             {"rtdetr_confidence", 0.9}})] = "g";
        // Maps the name in a's validated_species to the one in its candidate, which lets a search
        // for the current name find the earlier one.
        auto renamed =
            conn.execute("INSERT INTO species_current (old_name, current_name) VALUES (?, ?)",
                         {"Parus caeruleus", "Cyanistes caeruleus"});
        // The exception is caught in SetUpTestSuite, which turns it into the set-up error.
        if (!renamed) throw std::runtime_error(renamed.error().message);
    }

    /// "lr_id#tag" of each record ("-" for a photo without animals), sorted.
    static std::vector<std::string> tags_of(const std::vector<collections::ShotRaw>& raws) {
        std::vector<std::string> out;
        // A detection id that fill did not register makes at() throw, so an unexpected row cannot
        // pass unnoticed.
        for (const auto& raw : raws)
            out.push_back(raw.lr_id + "#" + (raw.detection_id ? tags_.at(*raw.detection_id) : "-"));
        // Sorting makes the comparison independent of row order, while a record returned twice
        // still shows as a duplicate.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Starting point of the store tests: only the floor is set and every other field keeps its
    // default.
    static BrowseFilter floor_filter() {
        BrowseFilter filter;
        filter.min_confidence = FLOOR;
        return filter;
    }

    // Owned by the fixture: created in SetUpTestSuite, deleted in TearDownTestSuite and null
    // whenever the set-up failed.
    static inline db::Connection* conn_ = nullptr;
    static inline std::string setup_error_;
    static inline std::map<std::int64_t, std::string> tags_;
};

// Runs each filter through the statement and the in-memory filters together and compares the
// surviving records as tags. Cases are independent: a wrong list is reported and the loop goes on,
// but a failed query ends the test.
TEST_F(BrowseRows, FiltersSelectTheirRecords) {
    using Tags = std::vector<std::string>;
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table must capture nothing.
        void (*set)(BrowseFilter&);
        Tags expected;
    };
    // Every case starts from floor_filter(), so the floor applies unless ids are given without
    // keep_threshold. An entry such as "e1#-" stands for a photo listed without a detection.
    static const Case cases[] = {
        // A NULL state is never read; c lies below the floor.
        {"none", [](BrowseFilter&) {}, {"k1#a", "k2#d", "k3#e", "k3#f", "w1#g"}},
        {"identified", [](BrowseFilter& f) { f.identified = true; }, {"k1#a", "k2#d", "k3#f"}},
        {"ids without keep ignore the floor",
         [](BrowseFilter& f) { f.ids = {"k2"}; },
         {"k2#c", "k2#d"}},
        {"ids with keep",
         [](BrowseFilter& f) {
             f.ids = {"k2"};
             // Makes the floor hold for chosen photos too: of k2's boxes c with 0.3 goes and d
             // with 0.8 stays.
             f.keep_threshold = true;
         },
         {"k2#d"}},
        {"folder and below, not its namesake",
         [](BrowseFilter& f) { f.dir = "2024/Kenya"; },
         {"k1#a", "k2#d"}},
        {"folder with LIKE characters is plain text",
         [](BrowseFilter& f) { f.dir = "2024/Keny_"; },
         {}},
        {"colour and code in any case",
         [](BrowseFilter& f) {
             f.color = "Red";
             f.country_code = "fr";
         },
         {"k1#a"}},
        {"exact species", [](BrowseFilter& f) { f.species = "Vulpes vulpes"; }, {"k3#f"}},
        // Pre-selected by the prefix test, dropped by the exact match.
        {"species holding %", [](BrowseFilter& f) { f.species = "Vulpes%"; }, {}},
        {"species holding quotes", [](BrowseFilter& f) { f.species = "Vulpes' OR '1'='1"; }, {}},
        {"all with species: animals only",
         [](BrowseFilter& f) {
             // A species can only be met by a detection, so asking for one removes e1 and n1
             // although All would normally add them.
             f.animals = {AnimalsFilter::All};
             f.species = "Vulpes vulpes";
         },
         {"k3#f"}},
        {"without with classes: nothing",
         [](BrowseFilter& f) {
             // A photo without animals has no class, so the two conditions exclude each other and
             // the answer is an empty list, not an error.
             f.animals = {AnimalsFilter::Without};
             f.classes = {"bird"};
         },
         {}},
        {"all with breed none adds photos without animals",
         [](BrowseFilter& f) {
             // Among the boxes above the floor only d has a breed, and "wolf" counts as none. All
             // five detections therefore stay, and e1 and n1 join them.
             f.animals = {AnimalsFilter::All};
             f.breed = "None";
         },
         {"e1#-", "k1#a", "k2#d", "k3#e", "k3#f", "n1#-", "w1#g"}},
        // A photo no detector has seen yet is not without animals; "all" still lists it.
        {"without: not the photo no detector has seen",
         [](BrowseFilter& f) { f.animals = {AnimalsFilter::Without}; },
         {"e1#-"}},
        {"without in the folder of the photo no detector has seen: nothing",
         [](BrowseFilter& f) {
             f.animals = {AnimalsFilter::Without};
             f.dir = "not-analysed";
         },
         {}},
        {"all in that folder: the photo no detector has seen",
         [](BrowseFilter& f) {
             f.animals = {AnimalsFilter::All};
             f.dir = "not-analysed";
         },
         {"n1#-"}},
        // A photo whose boxes wait for the species model is neither with nor without animals.
        {"identified without: not the photo waiting for the species model",
         [](BrowseFilter& f) {
             // The identified condition drops box g, which leaves w1 with no rows of its own; it
             // must still not slip into the photos without animals.
             f.identified = true;
             f.animals = {AnimalsFilter::Without};
         },
         {"e1#-"}},
        {"identified waiting: the photo waiting for the species model",
         [](BrowseFilter& f) {
             // Waiting photos come back once per photo with no detection id, hence "w1#-" and not
             // "w1#g".
             f.identified = true;
             f.animals = {AnimalsFilter::WaitingSpecies};
         },
         {"w1#-"}},
        {"waiting, identified or not",
         [](BrowseFilter& f) { f.animals = {AnimalsFilter::WaitingSpecies}; },
         {"w1#-"}},
        {"identified all: every photo",
         [](BrowseFilter& f) {
             // Box g is not identified, so w1 is listed as a photo. Detection e drops out as well,
             // but k3 gets no "-" entry because it still has f.
             f.identified = true;
             f.animals = {AnimalsFilter::All};
         },
         {"e1#-", "k1#a", "k2#d", "k3#f", "n1#-", "w1#-"}},
        {"breed trimmed",
         [](BrowseFilter& f) {
             // The ids are needed to reach c at all, since they lift the floor that its 0.3 would
             // fail.
             f.ids = {"k2"};
             f.breed = " Beagle ";
         },
         {"k2#c"}},
        // e's group falls back to its detector class "Bird", which is not "bird".
        {"classes exact", [](BrowseFilter& f) { f.classes = {"bird"}; }, {"k1#a", "k2#d"}},
        {"fams by the user's groups", [](BrowseFilter& f) { f.fams = {"mammalia"}; }, {"k3#f"}},
    };
    for (const Case& c : cases) {
        // A new filter for each case keeps one case's settings from leaking into the next.
        BrowseFilter filter = floor_filter();
        c.set(filter);
        auto raws = collections::browse_filtered_raws(*conn_, filter);
        ASSERT_TRUE(raws) << c.name << ": " << raws.error().message;
        EXPECT_EQ(tags_of(*raws), c.expected) << c.name;
    }
}

// Runs the SQL condition by itself, without the in-memory species match that follows it in
// browse_filtered_raws. A search for the current name must already select a, which was validated
// as Parus caeruleus.
TEST_F(BrowseRows, SpeciesConditionFindsEarlierNames) {
    BrowseFilter filter = floor_filter();
    filter.species = "Cyanistes caeruleus";
    // The statement holds placeholders and the binds are in the same order, so the two have to be
    // passed on together.
    auto [sql, binds] = collections::with_animal_query(filter, "SELECT d.id");
    auto rows = conn_->execute(sql, binds);
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_EQ(rows->row_count(), 1u);
    EXPECT_EQ(tags_.at(*rows->get_int64(0, 0)), "a");
}

// Reads one record per situation and checks what each column becomes when its stored value is
// missing, incomplete or out of range. All is chosen so that a photo without any detection is
// among them.
TEST_F(BrowseRows, RecordFieldsFallBack) {
    BrowseFilter filter = floor_filter();
    filter.animals = {AnimalsFilter::All};
    auto raws = collections::browse_filtered_raws(*conn_, filter);
    ASSERT_TRUE(raws) << raws.error().message;
    // The pointers refer to elements of raws, so that vector must neither change nor go away while
    // the map is in use.
    std::map<std::string, const collections::ShotRaw*> by_tag;
    for (const auto& raw : *raws)
        by_tag[raw.detection_id ? tags_.at(*raw.detection_id) : raw.lr_id] = &raw;
    // Five detections (a, d, e, f, g) and the two photos e1 and n1. The at() calls below rely on
    // these entries.
    ASSERT_EQ(by_tag.size(), 7u);

    const auto& a = *by_tag.at("a");
    // The stored -3 is raised to 0.
    EXPECT_EQ(a.thumb_version, 0);
    EXPECT_FALSE(a.bbox) << "three of four box values";
    EXPECT_EQ(a.rating, 3);
    // The record keeps the validated text as stored, common name included; the earlier name is not
    // replaced by the current one here.
    EXPECT_EQ(a.species, "Parus caeruleus (Blue Tit)");
    EXPECT_EQ(a.captured_at, "2021-05-01 10:00:00");

    const auto& d = *by_tag.at("d");
    EXPECT_EQ(d.candidates, MERULA) << "an empty geo-ranked list reads the plain list";
    ASSERT_TRUE(d.bbox);
    // The box order is x, y, width, height, so index 3 is the 0.4 stored as bbox_h. The assertion
    // before it guards the dereference.
    EXPECT_FLOAT_EQ((*d.bbox)[3], 0.4f);
    EXPECT_EQ(d.cands().size(), 1u);

    const auto& e = *by_tag.at("e");
    // A NULL list reads as an empty JSON array, so code that parses candidates always gets valid
    // text.
    EXPECT_EQ(e.candidates, "[]");
    EXPECT_FALSE(e.captured_at);
    // The detector's label keeps its capital letter, which is why the exact class filter "bird"
    // misses this record.
    EXPECT_EQ(e.animal_class, "Bird");

    // With no detection row behind it, state and candidates fall back to an empty string and an
    // empty list, while the other detection fields stay absent.
    const auto& empty = *by_tag.at("e1");
    EXPECT_EQ(empty.state, "");
    EXPECT_EQ(empty.candidates, "[]");
    EXPECT_FALSE(empty.species);
    EXPECT_FALSE(empty.detection_id);
    EXPECT_FALSE(empty.bbox);
    EXPECT_FALSE(empty.validated_taxonomy);
}

// There are two ways to a record: browse_filtered_raws, and running the statement and converting
// its rows with shot_raw_from_row. Both must give the same records and field values, so a change
// to one column has to reach both.
TEST_F(BrowseRows, MaterialisedRowsReadAsStreamed) {
    BrowseFilter filter = floor_filter();
    auto streamed = collections::browse_filtered_raws(*conn_, filter);
    ASSERT_TRUE(streamed) << streamed.error().message;
    auto [sql, binds] = collections::with_animal_query(filter, collections::SHOT_DETECTION_SELECT);
    auto rows = conn_->execute(sql, binds);
    ASSERT_TRUE(rows) << rows.error().message;
    std::vector<collections::ShotRaw> read;
    for (std::size_t row = 0; row < rows->row_count(); ++row)
        if (auto raw = collections::shot_raw_from_row(*rows, row)) read.push_back(std::move(*raw));
    // Must be fatal: equal tag lists also mean equal sizes, which keeps the index loop below
    // within both vectors.
    ASSERT_EQ(tags_of(read), tags_of(*streamed));
    // The tag comparison sorted copies only, so the records themselves still have to be put in a
    // common order before they are compared pair by pair.
    auto by_id = [](std::vector<collections::ShotRaw>& raws) {
        std::sort(raws.begin(), raws.end(),
                  [](const auto& a, const auto& b) { return a.detection_id < b.detection_id; });
    };
    by_id(read);
    by_id(*streamed);
    for (std::size_t k = 0; k < read.size(); ++k) {
        const auto& a = read[k];
        const auto& b = (*streamed)[k];
        EXPECT_EQ(a.candidates, b.candidates);
        EXPECT_EQ(a.captured_at, b.captured_at);
        EXPECT_EQ(a.rating, b.rating);
        EXPECT_EQ(a.thumb_version, b.thumb_version);
        // Compares the optionals as a whole, so a missing box on one side only is a difference
        // too.
        EXPECT_EQ(a.bbox, b.bbox);
        EXPECT_EQ(a.rtdetr_confidence, b.rtdetr_confidence);
        EXPECT_EQ(a.breed, b.breed);
        EXPECT_EQ(a.gear.camera_model, b.gear.camera_model);
        EXPECT_EQ(a.validated_taxonomy, b.validated_taxonomy);
    }
}

// Checks that the timing line goes to stderr only when the environment variable is set, and that
// its counts are right.
TEST_F(BrowseRows, ProfileLineOnRequest) {
    BrowseFilter filter = floor_filter();
    filter.classes = {"bird"};
    // Ids without keep_threshold lift the floor, so the statement fetches a, c and d, which are
    // the 3 rows in the line. The class filter then drops the fox c, leaving the total of 2.
    filter.ids = {"k1", "k2"};
    // The quiet round comes first, so a setting remembered from the loud one could not be what is
    // tested.
    for (bool on : {false, true}) {
        testing_support::ScopedEnv env;
        if (on)
            env.set("WRENLO_PROFILE_BROWSE", "1");
        else
            env.unset("WRENLO_PROFILE_BROWSE");
        ::testing::internal::CaptureStderr();
        auto raws = collections::with_animal_raws_restricted(*conn_, filter);
        // The capture ends before the first assertion, because a fatal failure would otherwise
        // leave the test with stderr still redirected.
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(raws) << raws.error().message;
        if (!on) {
            EXPECT_EQ(err, "");
            continue;
        }
        // Only the fixed parts of the line are compared, since the measured times differ from run
        // to run.
        EXPECT_TRUE(err.starts_with("[browse] sql+fetch ")) << err;
        EXPECT_NE(err.find(" (3 rows) \u2192 "), std::string::npos) << err;
        EXPECT_TRUE(err.ends_with(" after group/species filters, total 2 | species=None "
                                  "classes=[\"bird\"] ids=2\n"))
            << err;
    }
}

TEST_F(BrowseRows, StatementFailureCarriesTheDatabaseText) {
    BrowseFilter filter = floor_filter();
    // scope_sql is added to the statement as raw SQL, where i is the alias of the images table. An
    // unknown column thus makes the database itself reject the statement.
    filter.scope_sql = " AND i.no_such_column = 1";
    auto raws = collections::browse_filtered_raws(*conn_, filter);
    ASSERT_FALSE(raws);
    EXPECT_NE(raws.error().message.find("no_such_column"), std::string::npos)
        << raws.error().message;
}

// Keeps the text binds in their order and skips the others, so the floor's number shows up only in
// the bind count.
std::vector<std::string> texts_of(const std::vector<db::Param>& binds) {
    std::vector<std::string> out;
    for (const auto& bind : binds)
        if (auto text = std::get_if<std::string>(&bind.value)) out.push_back(*text);
    return out;
}

// Checks the statement text without a database. Each case sets one field, so its clause is the
// last thing in the WHERE part.
TEST(BrowseStatement, ClausesAndBinds) {
    struct Case {
        const char* name;
        void (*set)(BrowseFilter&);
        const char* tail; ///< what the WHERE part ends with
        std::vector<std::string> texts;
        // Counts all binds, including the numbers that texts_of leaves out: the floor case has no
        // texts but one bind.
        std::size_t binds;
    };
    // The lens text is split at the bars, trimmed and stripped of blank items, so " Canon |  |
    // Nikon" gives two placeholders and " | " gives no clause. A folder binds itself and
    // "2024/Kenya/%", whose slash keeps 2024/Kenya2 out.
    static const Case cases[] = {
        {"nothing", [](BrowseFilter&) {}, "WHERE 1=1", {}, 0},
        {"floor only",
         [](BrowseFilter& f) { f.min_confidence = FLOOR; },
         "WHERE 1=1 AND (d.rtdetr_confidence IS NULL OR d.rtdetr_confidence >= ?)",
         {},
         1},
        {"lens items",
         [](BrowseFilter& f) { f.lens = " Canon |  | Nikon"; },
         " AND COALESCE(i.lens, '') IN (?,?)",
         {"Canon", "Nikon"},
         2},
        {"lens of blanks and a bar", [](BrowseFilter& f) { f.lens = " | "; }, "WHERE 1=1", {}, 0},
        {"breed none",
         [](BrowseFilter& f) { f.breed = "None"; },
         " AND (NULLIF(TRIM(d.breed), '') IS NULL OR lower(TRIM(d.breed)) = 'wolf')",
         {},
         0},
        {"breed trimmed",
         [](BrowseFilter& f) { f.breed = " Beagle "; },
         " AND TRIM(d.breed) = ?",
         {"Beagle"},
         1},
        {"folder",
         [](BrowseFilter& f) { f.dir = "2024/Kenya"; },
         " AND (COALESCE(i.rel_dir, '') = ? OR COALESCE(i.rel_dir, '') LIKE ? ESCAPE '\\')",
         {"2024/Kenya", "2024/Kenya/%"},
         2},
        {"species bound twice",
         [](BrowseFilter& f) { f.species = "Vulpes vulpes"; },
         "= names_.nm )",
         {"Vulpes vulpes", "Vulpes vulpes"},
         2},
    };
    for (const Case& c : cases) {
        // Starts from a default filter instead of floor_filter(), as the floor would add a clause
        // and a bind to every case.
        BrowseFilter filter;
        c.set(filter);
        auto [sql, binds] = collections::with_animal_query(filter, "SELECT d.id");
        EXPECT_TRUE(sql.starts_with("SELECT d.id\nFROM detections d JOIN images i ON "
                                    "d.image_id = i.id WHERE 1=1"))
            << c.name;
        EXPECT_TRUE(sql.ends_with(c.tail)) << c.name << ": " << sql;
        EXPECT_EQ(texts_of(binds), c.texts) << c.name;
        EXPECT_EQ(binds.size(), c.binds) << c.name;
    }
}

TEST(BrowseStatement, AnimalsFilterParse) {
    struct Case {
        std::optional<std::string_view> text;
        AnimalsFilter::Kind kind;
    };
    // Blanks and letter case are ignored. Absent, empty and unknown texts all end at With, so
    // parsing has no error result.
    static const Case cases[] = {
        {std::nullopt, AnimalsFilter::With}, {" ALL ", AnimalsFilter::All},
        {"Without", AnimalsFilter::Without}, {"with", AnimalsFilter::With},
        {"none", AnimalsFilter::With},       {"", AnimalsFilter::With},
        {" Waiting", AnimalsFilter::WaitingSpecies},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnimalsFilter::parse(c.text).kind, c.kind) << c.text.value_or("(absent)");
}

} // namespace
} // namespace browse_rows_test
