// A photo's classification rows (verdicts, embeddings, breeds, aesthetics), written one
// statement per kind for all its boxes, leave every column of the tables written exactly as the
// statement-per-box writes they replaced (kept here as the reference) did.
#include "desktop/ingest/classify_verdicts.hpp"

#include "core/stack_species/stack_species.hpp"
#include "core/tests/database/database_test_support.hpp"
#include "core/tests/support/detection_store.hpp"
#include "desktop/ingest/aesthetics_store.hpp"
#include "desktop/ingest/breed_writeback.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace classify_statements_test {

using server::PhotoVerdicts;
using Embeddings = std::vector<std::pair<std::int64_t, std::vector<float>>>;
using Scores = std::vector<std::pair<std::int64_t, aesthetics::AestheticsScore>>;

// ---- The reference: one statement per box and kind, as the species stage used to write. ----

void ref_each(db::Connection& conn, std::string_view sql,
              const std::vector<std::vector<db::Param>>& rows) {
    // An empty list runs no statement at all. ASSERT_TRUE returns from this helper only, so after
    // a failure the caller goes on to its next statement with the failure recorded.
    for (const auto& params : rows) {
        auto done = conn.execute(sql, params);
        ASSERT_TRUE(done) << sql << ": " << done.error().message;
    }
}

// Wraps each id as the single parameter of its own statement.
std::vector<std::vector<db::Param>> ref_ids(const std::vector<std::int64_t>& ids) {
    std::vector<std::vector<db::Param>> rows;
    for (std::int64_t id : ids) rows.push_back({id});
    return rows;
}

// The order of the statements is part of the reference. Candidates are written first, so that the
// delete and the gates, which look for boxes still without candidates, see the new ones. Crop
// verdicts come after the delete and simply match no row for a box that is gone.
void ref_verdicts(db::Connection& conn, const PhotoVerdicts& v) {
    std::vector<std::vector<db::Param>> candidate_rows;
    // The JSON comes before the id, in the order of the placeholders. The WHERE clause skips boxes
    // that already have candidates, so box 3 of the seeded store keeps both its candidates and its
    // candidates_geo.
    for (const auto& [id, json] : v.candidates) candidate_rows.push_back({json, id});
    ref_each(conn,
             "UPDATE detections SET candidates = ?, candidates_geo = NULL, insect_gated = FALSE "
             "WHERE id = ? AND (candidates IS NULL OR candidates IN ('', '[]'))",
             candidate_rows);
    // Deletes only what nobody has touched: not drawn by hand, still to review and without
    // candidates. Of the empty boxes 2, 4 and 5 in the first case, 2 goes, while 4 (validated) and
    // 5 (drawn by hand) stay and reach the attempt count below.
    ref_each(conn,
             "DELETE FROM detections WHERE id = ? AND COALESCE(manual, FALSE) = FALSE AND state = "
             "'to_review' AND (candidates IS NULL OR candidates IN ('', '[]'))",
             ref_ids(v.empty));
    // The empty boxes left (decided on by the user) pay one attempt.
    ref_each(conn,
             "UPDATE detections SET bioclip_attempts = COALESCE(bioclip_attempts, 0) + 1 WHERE "
             "id = ? AND (candidates IS NULL OR candidates IN ('', '[]'))",
             ref_ids(v.empty));
    // The gates for insects and blur spare a box that already has candidates, so box 3 is left
    // alone even when it is listed as an insect.
    ref_each(conn,
             "UPDATE detections SET insect_gated = TRUE, candidates = '[]', candidates_geo = NULL "
             "WHERE id = ? AND (candidates IS NULL OR candidates IN ('', '[]'))",
             ref_ids(v.insect));
    ref_each(conn,
             "UPDATE detections SET blur_gated = TRUE, candidates = '[]', candidates_geo = NULL "
             "WHERE id = ? AND (candidates IS NULL OR candidates IN ('', '[]'))",
             ref_ids(v.blur));
    std::vector<std::vector<db::Param>> crop_rows;
    // The size and the sharpness are widened to the parameter types, and the id goes last to match
    // the WHERE clause. There is no condition on candidates here: a box classified earlier gets
    // its crop verdict too.
    for (const auto& [id, q] : v.crops)
        crop_rows.push_back({std::int64_t(q.long_px), double(q.sharpness), q.low_quality, id});
    ref_each(conn,
             "UPDATE detections SET crop_long_px = ?, crop_sharpness = ?, low_quality = ? WHERE "
             "id = ?",
             crop_rows);
    std::vector<std::int64_t> low(v.low_quality.begin(), v.low_quality.end());
    // Sorted so that the statements run in a fixed order whatever order the verdicts hold. Unlike
    // the two gates above, this one has no condition on candidates and clears those it finds. A
    // box that is both blurry and too small, such as 12, ends up with both flags.
    std::sort(low.begin(), low.end());
    ref_each(conn,
             "UPDATE detections SET low_quality_gated = TRUE, candidates = '[]', candidates_geo = "
             "NULL WHERE id = ?",
             ref_ids(low));
}

void ref_embeddings(db::Connection& conn, const Embeddings& items) {
    // Without ids the IN list below would be empty, which is not valid SQL.
    if (items.empty()) return;
    std::vector<std::int64_t> ids;
    for (const auto& item : items) ids.push_back(item.first);
    // The old rows go first, whatever their model, so a box has a single embedding after the
    // inserts instead of a second row or a key conflict.
    ASSERT_TRUE(conn.query("DELETE FROM detection_embeddings WHERE detection_id IN (" +
                           stack_species::id_list(ids) + ")"));
    for (const auto& [id, values] : items)
        ref_each(conn,
                 "INSERT INTO detection_embeddings (detection_id, model, dim, embedding) VALUES "
                 "(?, ?, ?, ?)",
                 {{id, std::string(stack_species::EMBEDDING_MODEL),
                   static_cast<std::int32_t>(values.size()),
                   db::Blob{stack_species::encode_embedding(values)}}});
}

// A breed set by hand keeps its name and probability, but the alternatives are replaced in any
// case. Box 6 therefore stays at beagle with 0.5 while its alternatives become those of collie.
void ref_breeds(db::Connection& conn, const std::vector<server::BreedRow>& rows) {
    for (const auto& row : rows)
        ref_each(conn,
                 "UPDATE detections SET breed = CASE WHEN COALESCE(breed_manual, FALSE) THEN breed "
                 "ELSE ?::VARCHAR END, breed_prob = CASE WHEN COALESCE(breed_manual, FALSE) THEN "
                 "breed_prob ELSE ?::REAL END, breed_alts = ? WHERE id = ?",
                 {{row.record.label, static_cast<double>(row.record.probability),
                   row.record.alternatives, row.detection_id}});
}

// This reference is already one statement for all boxes: the scores form a VALUES table that is
// joined to detections by id. With null_only set, a box that has a score keeps it along with its
// focus values.
void ref_aesthetics(db::Connection& conn, const Scores& scores, bool null_only) {
    // A VALUES list needs at least one row, so no scores means no statement.
    if (scores.empty()) return;
    std::string sql = "UPDATE detections SET aesthetics_score = v.a, focus_score = v.f, "
                      "focus_label = v.l FROM (VALUES ";
    std::vector<db::Param> params;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        // Each box adds one tuple, with a comma before all but the first. The casts fix the column
        // types, which bare placeholders would leave open.
        sql += i > 0 ? ",(?::BIGINT, ?::FLOAT, ?::FLOAT, ?::VARCHAR)"
                     : "(?::BIGINT, ?::FLOAT, ?::FLOAT, ?::VARCHAR)";
        // Four parameters for each tuple, in the order id, score, sharpness, label, as named by
        // v(id, a, f, l) below.
        params.insert(params.end(), {scores[i].first, double(scores[i].second.score),
                                     double(scores[i].second.sharpness), scores[i].second.label});
    }
    sql += ") AS v(id, a, f, l) WHERE detections.id = v.id";
    if (null_only) sql += " AND detections.aesthetics_score IS NULL";
    ref_each(conn, sql, {params});
}

// ---- The store and the cases. ----

/// Detections 1-30 of photos 1-2, all to review and unclassified, except: 3 already has
/// candidates, 4 is validated, 5 was drawn by hand, 6 has a breed set by hand; 7 and 8 have an
/// embedding.
database_test::OpenDb seeded_store() {
    auto store = database_test::open_migrated_memory_db();
    auto& conn = store.conn;
    EXPECT_TRUE(conn.exec("INSERT INTO sessions (id, catalog) VALUES (1, 'Main')"));
    for (std::int64_t photo = 1; photo <= 2; ++photo)
        testing_support::add_photo(conn, {{"id", photo},
                                          {"lr_id", "p" + std::to_string(photo)},
                                          {"session_id", std::int64_t{1}},
                                          {"catalog", "Main"}});
    // Boxes 1 to 20 belong to photo 1 and 21 to 30 to photo 2. The growing bbox_x keeps them from
    // sharing a position.
    for (std::int64_t id = 1; id <= 30; ++id)
        testing_support::add_detection(conn, id <= 20 ? 1 : 2,
                                       {{"id", id},
                                        {"session_id", std::int64_t{1}},
                                        {"bbox_x", 0.01 * double(id)},
                                        {"animal_class", "bird"},
                                        {"candidates", "[]"}});
    // Box 9 has a candidates_geo but no candidates, so a case that classifies it shows the old
    // value being cleared; box 3 has both and must keep them. Only box 2 starts with an aesthetics
    // score.
    EXPECT_TRUE(conn.exec(
        "UPDATE detections SET candidates = '" + testing_support::sample_candidates(2) +
        "' WHERE id = 3; UPDATE detections SET state = 'validated' WHERE id = 4; "
        "UPDATE detections SET manual = TRUE WHERE id = 5; "
        "UPDATE detections SET breed = 'beagle', breed_prob = 0.5, breed_manual = TRUE WHERE id = 6; "
        "UPDATE detections SET candidates_geo = '[{\"photoVote\":{}}]' WHERE id IN (3, 9); "
        "UPDATE detections SET aesthetics_score = NULL WHERE id <> 2; "
        "UPDATE detections SET aesthetics_score = 0.75, focus_label = 'sharp' WHERE id = 2"));
    // Seeded through the same function that the test checks, which does no harm to the comparison
    // because both sides start from these rows.
    const Embeddings old{{7, {0.5f, -0.25f}}, {8, {1.0f, 2.0f}}};
    EXPECT_TRUE(stack_species::store_embeddings(conn, stack_species::EMBEDDING_MODEL, old));
    return store;
}

// The last two fields have defaults, so a case that leaves them out writes no scores and, if it
// adds some, only fills in missing ones.
struct Case {
    const char* name;
    PhotoVerdicts verdicts;
    Embeddings embeddings;
    std::vector<server::BreedRow> breeds;
    Scores aesthetics = {};
    bool aesthetics_null_only = true;
};

crop_quality::CropQuality crop(std::uint32_t px, float sharpness, bool low) {
    return crop_quality::CropQuality{px, sharpness, low};
}

std::vector<Case> cases() {
    std::vector<Case> out;
    {
        Case c{"boxes with and without candidates, one already classified", {}, {}, {}};
        c.verdicts.candidates = {{1, testing_support::sample_candidates(0)},
                                 {3, testing_support::sample_candidates(5)},
                                 {9, testing_support::sample_candidates(7)}};
        // Box 2 is deleted, yet it also has a crop verdict and a score below; both must pass
        // without an error or a new row.
        c.verdicts.empty = {2, 4, 5};
        // The sizes and sharpness values are far apart, from 1 to 7000 pixels and from 0 to
        // 0.333333, because the comparison is exact and a different rounding in either write would
        // show.
        c.verdicts.crops = {{1, crop(412, 0.0173f, false)}, {2, crop(95, 0.1f, true)},
                            {3, crop(300, 0.333333f, false)}, {4, crop(1, 0.0f, true)},
                            {5, crop(7000, 1e-7f, false)},    {9, crop(256, 0.004f, false)}};
        c.embeddings = {{1, {0.1f, 0.2f, -0.3f}}, {9, {1.5f, 0.0f, 65504.0f}}};
        // Box 1 has no breed yet and takes labrador. Box 6 has one set by hand, so only its
        // alternatives change.
        c.breeds = {{1, {"labrador", 0.8125f, "[{\"label\":\"labrador\",\"p\":0.8125}]"}},
                    {6, {"collie", 0.25f, "[{\"label\":\"collie\",\"p\":0.25}]"}}};
        // Box 2 was scored meanwhile and keeps its score.
        c.aesthetics = {{1, {"sharp", 0.61f, 123.456f}}, {2, {"soft", 0.2f, 0.1f}},
                        {9, {"unknown", 0.0f, 0.0f}}};
        out.push_back(std::move(c));
    }
    {
        Case c{"gates: insect, blur, low quality, a blurry box also too small", {}, {}, {}};
        // Box 3 already has candidates, so the insect gate must pass it over while box 10 is
        // marked.
        c.verdicts.insect = {10, 3};
        c.verdicts.blur = {11, 12};
        // Box 12 is in the blur list as well, and 14 comes before 13 so that the ids do not arrive
        // sorted.
        c.verdicts.low_quality = {12, 14, 13};
        c.verdicts.crops = {{10, crop(120, 0.02f, false)}, {11, crop(130, 0.001f, true)},
                            {12, crop(20, 0.0f, true)},    {13, crop(50, 0.5f, true)},
                            {14, crop(60, 0.25f, true)}};
        out.push_back(std::move(c));
    }
    {
        // Past one statement's 16 rows, and an existing embedding replaced.
        Case c{"eighteen boxes over two photos", {}, {}, {}};
        // Ids 11 to 28 cross from photo 1 to photo 2 after 20. Eighteen rows fill one statement of
        // 16 and leave two for the next, so a mistake at that border would lose or repeat boxes.
        for (std::int64_t id = 11; id <= 28; ++id) {
            c.verdicts.candidates.emplace_back(id, testing_support::sample_candidates(id));
            c.verdicts.crops.emplace_back(id, crop(100 + id, 0.01f * float(id), id % 3 == 0));
            c.embeddings.push_back({id, {float(id), -float(id) / 3.0f}});
        }
        // Box 7 already has an embedding and must end with the new values, while that of box 8,
        // not in the list, stays as it was.
        c.embeddings.push_back({7, {9.0f, 9.5f}});
        c.verdicts.empty = {29, 30};
        for (std::int64_t id = 1; id <= 20; ++id)
            c.aesthetics.push_back({id, {"blurry", 1.0f / float(id), 3.0f * float(id)}});
        // Scores are overwritten here, so box 2 goes from 0.75 to 1/2 = 0.5 with a focus score of
        // 3 x 2 = 6.
        c.aesthetics_null_only = false;
        out.push_back(std::move(c));
    }
    {
        // Every empty box deleted: their crop verdicts have no row left to land on.
        Case c{"empty boxes all deleted, with crop verdicts", {}, {}, {}};
        c.verdicts.empty = {15, 16};
        // Box 17 is not among the empty ones, so its verdict still has to be stored although its
        // two neighbours match no row.
        c.verdicts.crops = {{15, crop(90, 0.03f, false)}, {16, crop(91, 0.04f, true)},
                            {17, crop(92, 0.05f, false)}};
        out.push_back(std::move(c));
    }
    {
        // With every list empty, both ways of writing must leave the tables alone.
        Case c{"nothing decided", {}, {}, {}};
        out.push_back(std::move(c));
    }
    return out;
}

/// Every row and column of the tables the classification writes.
std::vector<db::QueryResult> tables_after(db::Connection& conn,
                                          const std::function<void()>& write) {
    // The write runs in a transaction that is rolled back after the snapshot, so each call starts
    // from the seeded rows and the cases do not affect one another. The write must therefore not
    // commit or begin a transaction itself. An ASSERT that fails inside it leaves only the lambda,
    // and the rollback still happens.
    EXPECT_TRUE(conn.exec("BEGIN TRANSACTION"));
    write();
    std::vector<db::QueryResult> out;
    // The fixed order matters because the snapshots are compared row by row by position.
    for (const char* sql : {"SELECT * FROM detections ORDER BY id",
                            "SELECT * FROM detection_embeddings ORDER BY detection_id, model"}) {
        auto rows = conn.query(sql);
        EXPECT_TRUE(rows) << sql << ": " << rows.error().message;
        // A failed query adds no table, which the comparison then reports as a differing table
        // count.
        if (rows) out.push_back(std::move(*rows));
    }
    EXPECT_TRUE(conn.exec("ROLLBACK"));
    return out;
}

/// The first cell where the two snapshots differ ("" when none).
std::string first_difference(const std::vector<db::QueryResult>& a,
                             const std::vector<db::QueryResult>& b) {
    if (a.size() != b.size()) return "table count";
    for (std::size_t t = 0; t < a.size(); ++t) {
        // Checked before any cell is read, so the indexes below are valid in both snapshots.
        if (a[t].row_count() != b[t].row_count() || a[t].column_count() != b[t].column_count())
            return "table " + std::to_string(t) + ": row or column count";
        for (std::size_t r = 0; r < a[t].row_count(); ++r)
            for (std::size_t col = 0; col < a[t].column_count(); ++col)
                if (!(a[t].at(r, col) == b[t].at(r, col)))
                    return "table " + std::to_string(t) + " row " + std::to_string(r) +
                           " column " + a[t].column_name(col);
    }
    return "";
}

TEST(ClassifyStatements, EveryColumnMatchesTheStatementPerBoxWrite) {
    auto store = seeded_store();
    auto& conn = store.conn;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // A snapshot without any write, used below to prove that the reference changed something.
        auto before = tables_after(conn, [] {});
        auto reference = tables_after(conn, [&] {
            ref_verdicts(conn, c.verdicts);
            ref_embeddings(conn, c.embeddings);
            ref_breeds(conn, c.breeds);
            ref_aesthetics(conn, c.aesthetics, c.aesthetics_null_only);
        });
        // Same order as the reference: verdicts, embeddings, breeds, scores. Each result is
        // asserted, so the first failing write skips the rest.
        auto written = tables_after(conn, [&] {
            auto verdicts = server::write_photo_verdicts(conn, c.verdicts);
            ASSERT_TRUE(verdicts) << verdicts.error().message;
            auto kept = stack_species::store_embeddings(conn, stack_species::EMBEDDING_MODEL,
                                                        c.embeddings);
            ASSERT_TRUE(kept) << kept.error().message;
            auto breeds = server::store_breeds(conn, c.breeds);
            ASSERT_TRUE(breeds) << breeds.error().message;
            auto scored = server::write_aesthetics(conn, c.aesthetics, c.aesthetics_null_only);
            ASSERT_TRUE(scored) << scored.error().message;
        });
        EXPECT_EQ(first_difference(reference, written), "");
        // Guards against a case that passes because neither side did anything: each must change
        // the tables except "nothing decided", which must not. The name is a C string, so one side
        // is made a std::string to compare the text and not the pointers.
        EXPECT_EQ(first_difference(before, reference).empty(), c.name == std::string("nothing decided"))
            << "a case that changes rows compares changed tables";
    }
}

} // namespace classify_statements_test
