// A classified photo's rows once stored: the photo vote, embeddings and breeds written with the
// verdicts leave every row the verdicts' commit followed by those writes one by one (kept here as
// the reference) left, and a failure among them never loses the candidates nor the journal.
#include "desktop/ingest/classify_photo.hpp"

#include "core/db/writer_db.hpp"
#include "core/journal/journal.hpp"
#include "core/tests/support/small_db.hpp"
#include "core/tests/support/taxonomy_fixture.hpp"
#include "desktop/ingest/classify_verdicts.hpp"
#include "desktop/ingest/classify_writeback.hpp"
#include "desktop/ingest/persist_identify.hpp"
#include "desktop/stats/iucn_store.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace classify_follow_ups_test {

using ingest_fixture::box;
using server::PhotoVerdicts;

using Settings = std::vector<std::pair<std::string, std::string>>;

/// A stored photo of `boxes` boxes side by side, over a taxonomy that knows the statuses of
/// the lion and the wolf; `add` stores another one in the same store.
struct Photo {
    // Declared before the state made from it, so the state is destroyed first and the database
    // after it.
    server_tests::MigratedDb db;
    // Optional because the state can be created only in the constructor's body, after the settings
    // and the taxonomy are in place.
    std::optional<server::CreatedState> created;
    std::string lr_id;
    std::int64_t image_id = 0;
    // Detection ids of the photo added last, from left to right, so that boxes[i] is the i-th box
    // made in add().
    std::vector<std::int64_t> boxes;
    std::size_t photos = 0;

    // The order matters: settings go into the database first, then the taxonomy is written and
    // opened, then the state is created over both, and only then can the first photo be stored
    // through it.
    Photo(std::size_t count, const Settings& settings) {
        server_tests::test_home();
        for (const auto& [key, value] : settings)
            db.set(key, value);
        testing_support::TaxonomyFixtureOptions options;
        options.extra_taxonomy_sql.push_back(
            "INSERT INTO nodes (id, rank, scientific_name, taxon_status, genus, species_epithet, "
            "iucn_status) VALUES (9001, 'species', 'Panthera leo', 'accepted', 'Panthera', 'leo', "
            "'VU'), (9002, 'species', 'Canis lupus', 'accepted', 'Canis', 'lupus', 'LC')");
        auto files = testing_support::write_taxonomy_fixture(db.dir.path() / "tax", options);
        EXPECT_TRUE(files) << files.error().message;
        auto taxonomy = taxonomy::TaxonomyDb::open(files->taxonomy, testing_support::small_db_config());
        EXPECT_TRUE(taxonomy) << taxonomy.error().message;
        created.emplace(db.create({}, {}, std::move(*taxonomy)));
        add(count);
    }

    /// Stores photo "photo-<n>" of `count` boxes; the fields name it from then on.
    void add(std::size_t count) {
        // The number comes from a counter kept per store, so two stores that add photos in step
        // give them the same names.
        lr_id = "photo-" + std::to_string(++photos);
        // The highest id so far marks off the rows of this photo, as the store may already hold
        // others. On an empty table MAX gives NULL, which becomes 0.
        const std::int64_t before = count_or_zero("SELECT MAX(id) FROM detections");
        std::vector<inference::Detection> detections;
        // Each box is 0.18 wide with a gap of 0.02 to the next: box 0 spans 0.02 to 0.20, box 3
        // spans 0.62 to 0.80. A sixth box would leave the frame.
        for (std::size_t i = 0; i < count; ++i)
            detections.push_back(box(0.02f + 0.2f * float(i), 0.1f, 0.2f + 0.2f * float(i), 0.6f));
        EXPECT_TRUE(server::persist_identify_work(
            state(), ingest_fixture::work_for(lr_id, 640, 480, std::move(detections))));
        boxes.clear();
        // Sorting by the left edge restores the order in which the boxes were made, whatever ids
        // they were given.
        auto rows = sql("SELECT id, image_id FROM detections WHERE id > " + std::to_string(before) +
                        " ORDER BY bbox_x");
        for (std::size_t r = 0; r < rows.row_count(); ++r) {
            boxes.push_back(*rows.get_int64(r, 0));
            image_id = *rows.get_int64(r, 1);
        }
        EXPECT_EQ(boxes.size(), count);
    }
    // For queries where no row or NULL means zero, such as MAX over an empty table; count() below
    // gives -1 there instead.
    std::int64_t count_or_zero(const std::string& text) const {
        auto r = sql(text);
        return r.row_count() == 0 ? 0 : r.get_int64(0, 0).value_or(0);
    }

    const server::ServerState& state() const { return created->state; }
    server::AppState& app() const { return *created->state.app(); }

    // Takes the writer's lock for the one statement, so it must not be called from inside a
    // grouped write, which already holds the writer. A statement that fails is reported and gives
    // an empty result.
    db::QueryResult sql(const std::string& text) const {
        auto guard = app().db.writer.lock();
        auto result = guard->query(text);
        EXPECT_TRUE(result.has_value()) << text << ": " << result.error().message;
        return result ? std::move(*result) : db::QueryResult{};
    }
    // Gives -1 when there is nothing to read, so a failed query cannot pass for a true count of 0.
    std::int64_t count(const std::string& text) const {
        auto r = sql(text);
        return r.row_count() == 0 ? -1 : r.get_int64(0, 0).value_or(-1);
    }

    /// Drops `column` of `table` (its secondary indexes first), so that every statement writing
    /// or reading it fails.
    void break_column(const std::string& table, const std::string& column) const {
        // DuckDB refuses to alter a table while an index depends on it, so the indexes must go
        // before the column can.
        auto indexes = sql("SELECT index_name FROM duckdb_indexes() WHERE table_name = '" + table + "'");
        for (std::size_t r = 0; r < indexes.row_count(); ++r)
            sql("DROP INDEX " + *indexes.get_text(r, 0));
        sql("ALTER TABLE " + table + " DROP COLUMN " + column);
    }

    /// Every cell, as text, of the tables the species stage writes (times of day, and the
    /// thumbnail's path and version, which each store's folder and clock give, left out).
    std::vector<std::vector<std::string>> tables() const {
        std::vector<std::vector<std::string>> out;
        // Each table is read in the order of its own key, since rows of two stores are compared by
        // position.
        for (const auto& [table, order] :
             std::vector<std::pair<std::string, std::string>>{{"detections", "id"},
                                                              {"detection_embeddings", "detection_id"},
                                                              {"images", "id"},
                                                              {"changes", "seq"}}) {
            // The column list comes from the schema, so a column added later is compared without a
            // change here, and a column dropped by break_column() is simply not asked for.
            auto columns = sql("SELECT column_name FROM information_schema.columns WHERE table_name "
                               "= '" + table + "' AND data_type NOT LIKE 'TIMESTAMP%' AND column_name "
                               "NOT IN ('thumbnail_path', 'thumb_version') ORDER BY "
                               "ordinal_position");
            std::string select;
            // Names are quoted in case one is a keyword, and each value is cast to text so that
            // cells of any type compare as strings.
            for (std::size_t c = 0; c < columns.row_count(); ++c)
                select += (c ? ", CAST(\"" : "CAST(\"") + *columns.get_text(c, 0) + "\" AS VARCHAR)";
            auto rows = sql("SELECT " + select + " FROM " + table + " ORDER BY " + order);
            for (std::size_t r = 0; r < rows.row_count(); ++r) {
                // The table's name and "column=value" cells make a failed comparison readable.
                // NULL gets its own mark, so it differs from an empty string.
                std::vector<std::string> cells{table};
                for (std::size_t c = 0; c < rows.column_count(); ++c)
                    cells.push_back(*columns.get_text(c, 0) + "=" +
                                    rows.get_text(r, c).value_or("<null>"));
                out.push_back(std::move(cells));
            }
        }
        return out;
    }
};

/// The photo's verdicts stored as before: the verdicts' commit, then the vote, embeddings and
/// breeds one by one, the conservation scores and the journal, in the same writer hold.
void store_one_by_one(const Photo& p, PhotoVerdicts& v) {
    server::AppState& app = p.app();
    db::GroupedWrite write;
    // Only this part belongs to the commit itself; the follow-ups below run once it has gone
    // through.
    write.write = [&](db::Connection& conn) { return server::write_photo_verdicts(conn, v); };
    write.after_commit = [&](db::Connection& conn) {
        // The vote is told which boxes got candidates; boxes with an empty answer or stopped by a
        // gate are left out.
        std::vector<std::int64_t> stored_ids;
        // Results are dropped on purpose: a step that fails must not stop the ones after it, which
        // is the behaviour the reference stands for.
        for (const auto& [id, json] : v.candidates)
            stored_ids.push_back(id);
        (void)server::photo_vote_apply(conn, p.lr_id, v.votes, stored_ids);
        (void)server::keep_embeddings(p.state(), conn, v.candidates, std::move(v.embeddings));
        (void)server::store_breeds(conn, v.breeds);
        // Scored after the vote, so the scores are worked out on the rows as the vote has left
        // them.
        server::store_iucn_for_images(conn, server::TaxonomyHandle{app.taxonomy_mutex, app.taxonomy},
                                      {p.image_id});
    };
    // Added to the same grouped write before it is handed over, so the journal entry is part of
    // it.
    journal::note_change(write, p.lr_id, journal::analysis_done);
    // An ASSERT here leaves only this helper; the calling test goes on and then fails on the row
    // comparison. The embeddings have been moved out of v by now, so v cannot be stored a second
    // time.
    ASSERT_TRUE(app.db.writer.write_grouped(write));
}

bioclip::SpeciesResult candidate(const std::string& genus, const std::string& species,
                                 float confidence, float cosine) {
    // For Panthera and leo the label is "Panthera leo (leo)". The JSON is joined by hand, so names
    // must hold no quote or backslash.
    bioclip::SpeciesResult c;
    c.label = genus + " " + species + " (" + species + ")";
    c.taxonomy = "{\"genus\":\"" + genus + "\",\"species\":\"" + species + "\"}";
    c.confidence = confidence;
    c.cosine = cosine;
    return c;
}

/// A sure lion, or (`unsure`) a wolf barely ahead of the lion, whose neighbours' vote moves it.
void add_candidates(PhotoVerdicts& v, std::int64_t id, bool unsure = false) {
    // The unsure list leads by 0.01 in both confidence and cosine, little enough for the vote to
    // turn it; the sure one leads by 0.8 in confidence.
    std::vector<bioclip::SpeciesResult> list =
        unsure ? std::vector{candidate("Canis", "lupus", 0.2f, 0.30f),
                             candidate("Panthera", "leo", 0.19f, 0.29f)}
               : std::vector{candidate("Panthera", "leo", 0.9f, 0.5f),
                             candidate("Canis", "lupus", 0.1f, 0.1f)};
    // The id is worked into the second value (0.03 for id 3), so an embedding stored under the
    // wrong box shows up, while the vectors still point nearly the same way and count as
    // neighbours.
    const std::vector<float> embedding{1.0f, 0.01f * float(id), -0.5f};
    list.front().embedding = std::make_shared<const std::vector<float>>(embedding);
    // The text to store must be made before the list is moved into the votes two lines below.
    v.candidates.emplace_back(id, server::candidates_to_store(list));
    v.embeddings.emplace_back(id, embedding);
    v.votes.push_back(server::VoteAnimal{"bird", id, std::move(list)});
}

crop_quality::CropQuality crop(std::uint32_t px, float sharpness, bool low) {
    return crop_quality::CropQuality{px, sharpness, low};
}

struct Case {
    const char* name;
    std::size_t boxes;
    Settings settings;
    // A function of the ids and not a ready value, because the two stores each need verdicts for
    // their own boxes, and storing verdicts moves parts out of them.
    std::function<PhotoVerdicts(const std::vector<std::int64_t>& ids)> verdicts;
};

// Cases with empty settings run on the defaults instead.
const Settings kVoteOn{{"photo_vote_enabled", "1"}};

/// Four boxes: two sure lions, an unsure one the vote moves (with a breed), and an empty one.
PhotoVerdicts several_boxes(const std::vector<std::int64_t>& ids) {
    // Needs four ids: it reads ids[0] to ids[3] without a check.
    PhotoVerdicts v;
    add_candidates(v, ids[0]);
    add_candidates(v, ids[1]);
    add_candidates(v, ids[2], true);
    v.breeds.push_back({ids[2], {"wolf", 0.75f, "[{\"label\":\"wolf\",\"p\":0.75}]"}});
    v.empty = {ids[3]};
    // Sizes 200 to 203 and sharpness 0.01 to 0.04 differ from box to box, so crops swapped between
    // boxes would be noticed.
    for (std::size_t i = 0; i < ids.size(); ++i)
        v.crops.emplace_back(ids[i], crop(200 + std::uint32_t(i), 0.01f * float(i + 1), false));
    return v;
}

std::vector<Case> cases() {
    return {
        {"candidates on two boxes", 2, {}, [](const auto& ids) {
             // The second crop is marked low quality and still has candidates: the mark alone does
             // not gate a box, being listed in low_quality does.
             PhotoVerdicts v;
             add_candidates(v, ids[0]);
             add_candidates(v, ids[1]);
             v.crops = {{ids[0], crop(256, 0.02f, false)}, {ids[1], crop(250, 0.001f, true)}};
             return v;
         }},
        {"an empty answer beside candidates", 2, {}, [](const auto& ids) {
             // The empty answer is on the first box and the candidates on the second, so code that
             // matched verdicts to boxes by position instead of by id would store them wrongly.
             PhotoVerdicts v;
             add_candidates(v, ids[1]);
             v.empty = {ids[0]};
             v.crops = {{ids[0], crop(100, 0.1f, false)}, {ids[1], crop(120, 0.2f, false)}};
             return v;
         }},
        {"nothing but an empty answer", 1, {}, [](const auto& ids) {
             // No candidates at all, hence no vote, no embedding and no breed: the follow-ups have
             // nothing to work on, yet the photo still gets its journal row.
             PhotoVerdicts v;
             v.empty = {ids[0]};
             v.crops = {{ids[0], crop(100, 0.1f, false)}};
             return v;
         }},
        {"insect gate", 2, {}, [](const auto& ids) {
             // One box stopped by the gate beside one with candidates, so the follow-ups must
             // touch only the second.
             PhotoVerdicts v;
             v.insect = {ids[0]};
             add_candidates(v, ids[1]);
             v.crops = {{ids[0], crop(140, 0.05f, false)}, {ids[1], crop(150, 0.06f, false)}};
             return v;
         }},
        {"blur gate", 1, {}, [](const auto& ids) {
             // The only box is gated, so the photo has a crop measurement and a gate mark but no
             // candidates.
             PhotoVerdicts v;
             v.blur = {ids[0]};
             v.crops = {{ids[0], crop(300, 0.0f, true)}};
             return v;
         }},
        {"low quality gate", 2, {}, [](const auto& ids) {
             PhotoVerdicts v;
             v.low_quality = {ids[0]};
             add_candidates(v, ids[1]);
             v.crops = {{ids[0], crop(60, 0.5f, true)}, {ids[1], crop(400, 0.3f, false)}};
             return v;
         }},
        {"breeds, one label not UTF-8", 2, {}, [](const auto& ids) {
             // The byte 0xff never occurs in UTF-8, so the second label is not valid text. Both
             // ways must treat it alike, and it must not change what is stored for the first box.
             PhotoVerdicts v;
             add_candidates(v, ids[0], true);
             add_candidates(v, ids[1]);
             v.breeds = {{ids[0], {"wolf", 0.5f, "[{\"label\":\"wolf\",\"p\":0.5}]"}},
                         {ids[1], {"lab\xff", 0.25f, "[]"}}};
             return v;
         }},
        {"several boxes, the vote moving one", 4, kVoteOn, several_boxes},
        {"several boxes, stacks off", 4, {{"photo_vote_enabled", "1"}, {"stacks_enabled", "0"}},
         several_boxes},
    };
}

void expect_same_rows(const Photo& reference, const Photo& written) {
    const auto a = reference.tables();
    const auto b = written.tables();
    // Must be an ASSERT: with different sizes the loop below would read past the end of the
    // shorter list.
    ASSERT_EQ(a.size(), b.size()) << "row count";
    for (std::size_t r = 0; r < a.size(); ++r)
        EXPECT_EQ(a[r], b[r]) << "row " << r;
}

TEST(ClassifyFollowUps, RowsMatchTheVerdictsThenOneByOne) {
    // One pair of stores for each set of settings: every case adds its photo to both, so their
    // histories stay alike and the comparison covers every row either holds.
    struct Stores {
        Settings settings;
        // Held by pointer so that each Photo stays where it is when the vector grows and moves its
        // elements.
        std::unique_ptr<Photo> reference, written;
    };
    std::vector<Stores> stores;
    // The reference returned is good only until the next new pair is added, as that may move the
    // vector's elements. The loop below asks for it afresh for each case.
    const auto stores_for = [&](const Case& c) -> Stores& {
        for (Stores& s : stores)
            if (s.settings == c.settings) {
                // Both stores get the photo, even though their contents are compared only later:
                // ids, names and journal numbers stay equal only while the two histories run in
                // step.
                s.reference->add(c.boxes);
                s.written->add(c.boxes);
                return s;
            }
        // The constructor already stores the first photo, so a new pair needs no add(). The seven
        // cases with default settings share one pair; the two with settings of their own get one
        // each.
        return stores.emplace_back(Stores{c.settings, std::make_unique<Photo>(c.boxes, c.settings),
                                          std::make_unique<Photo>(c.boxes, c.settings)});
    };
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Stores& pair = stores_for(c);
        Photo& reference = *pair.reference;
        Photo& written = *pair.written;
        const std::string journal = "SELECT COUNT(*) FROM changes WHERE kind = 'analysis_done'";
        // A shared store already holds journal rows of earlier cases, so the check is on the
        // increase and not on the total.
        const std::int64_t journal_before = written.count(journal);
        PhotoVerdicts old_way = c.verdicts(reference.boxes);
        store_one_by_one(reference, old_way);
        // Built anew from the second store's ids, as the first set has been partly moved out by
        // store_one_by_one().
        PhotoVerdicts v = c.verdicts(written.boxes);
        auto stored = server::store_classified_photo(written.state(), written.lr_id,
                                                     written.image_id, v);
        ASSERT_TRUE(stored) << stored.error().message;
        expect_same_rows(reference, written);
        EXPECT_EQ(written.count(journal), journal_before + 1);
    }
    // The oracle sees what it compares: the vote moved a box, scores and embeddings were kept.
    Photo p(4, kVoteOn);
    // A fresh store holding this one photo, so the counts below are plain totals. Two ways that
    // both wrote nothing would pass the comparison above, but not these.
    PhotoVerdicts v = several_boxes(p.boxes);
    ASSERT_TRUE(server::store_classified_photo(p.state(), p.lr_id, p.image_id, v));
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM detections WHERE candidates_geo LIKE "
                      "'%\"photoVote\":{%'"), 1);
    // Three of the four boxes have candidates; the fourth got an empty answer and so has neither a
    // score nor an embedding.
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM detections WHERE iucn_rarity_score IS NOT NULL"), 3);
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM detection_embeddings"), 3);
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM detections WHERE breed = 'wolf'"), 1);
}

TEST(ClassifyFollowUps, AFailureAfterTheVerdictsKeepsTheCandidatesAndOneJournalRow) {
    struct Broken {
        const char* step;
        std::string table, column;
    };
    // Each entry takes away a column that one follow-up needs, while the candidates and the
    // journal can still be written.
    const Broken broken[] = {{"embeddings", "detection_embeddings", "dim"},
                             {"breeds", "detections", "breed_alts"},
                             {"rarity scores", "detections", "iucn_rarity_score"}};
    for (const Broken& b : broken) {
        SCOPED_TRACE(b.step);
        // New stores for each entry, because a dropped column stays dropped and would spoil the
        // next one.
        Photo reference(4, kVoteOn);
        Photo written(4, kVoteOn);
        // The reference is broken in the same way, so that it loses the same step and both stores
        // list the same columns when compared.
        reference.break_column(b.table, b.column);
        written.break_column(b.table, b.column);
        PhotoVerdicts old_way = several_boxes(reference.boxes);
        store_one_by_one(reference, old_way);
        PhotoVerdicts v = several_boxes(written.boxes);
        auto stored =
            server::store_classified_photo(written.state(), written.lr_id, written.image_id, v);
        // A follow-up that fails is not a failure of the whole: the call still reports success,
        // because the verdicts are stored.
        ASSERT_TRUE(stored) << stored.error().message;
        // The pattern matches a list with at least one entry, so the box with the empty answer is
        // not counted: three of four.
        EXPECT_EQ(written.count("SELECT COUNT(*) FROM detections WHERE candidates LIKE '[{%'"), 3);
        // Exactly one: none would mean the journal row was lost with the failed step, two that it
        // was noted again when the verdicts were stored without it.
        EXPECT_EQ(written.count("SELECT COUNT(*) FROM changes WHERE kind = 'analysis_done'"), 1);
        expect_same_rows(reference, written);
    }
}

} // namespace classify_follow_ups_test
