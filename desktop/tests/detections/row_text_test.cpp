// The detection list written from result vectors answers byte for byte what the document
// writers answered (row documents, the queue and triage documents), over a generated library
// and a few rows with unusual stored texts; pages that pick their ids first list what the
// one-statement page listed.
#include "desktop/detections/row_text.hpp"

#include "desktop/detections/detection_query.hpp"
#include "desktop/detections/queue_list.hpp"
#include "desktop/detections/triage_list.hpp"
#include "desktop/tests/detections/detections_fixture.hpp"
#include "desktop/tests/detections/dom_columns.hpp"
#include "desktop/tests/detections/dom_rows.hpp"
#include "core/tests/support/small_db.hpp"

#include <gtest/gtest.h>

namespace row_text_test {

using testing_support::add_detection;
using testing_support::add_photo;

const server::SpeciesNumbers NUMBERS = {
    {"Circus hudsonius", 3}, {"Pica pica", 5}, {"Vulpes vulpes", 8}, {"Bubo", 13}};

// Candidate lists and breed lists as other writers (or older versions) may have stored them,
// oldest first; rejected, so that only lists asked for photo "odd" hold them (the engine's
// own JSON reading refuses several of them).
void add_unusual_rows(db::Connection& conn) {
    std::int64_t p = add_photo(conn, {{"lr_id", "odd"},
                                      {"lr_path", "/photos/odd/"},
                                      {"location", "Tab\there \"quoted\" \\ back\x01"},
                                      {"lat", 45.0},
                                      {"lon", 200.0},
                                      {"captured_at", "2024-06-01 08:00:00"}});
    const char* candidates[] = {
        R"([{"taxonomy":{"species":"bubo","genus":""},"label":"Eagle-Owl"},{"label":"b"}])",
        R"( [ { "label" : "spaced" , "confidence" : 1E2 } ] )",
        R"([{"label":"caf\u00e9 \/ x","confidence":0.30000000000000004}])",
        R"([{"label":"a","label":"repeated"}])",
        R"([{"n":18446744073709551616,"m":-9223372036854775809,"z":-0,"f":-0.0,"e":1e-7}])",
        R"([{"taxonomy":{"genus":"Vulpes","species":"vulpes"}}] trailing)",
        R"({"not":"a list"})",
        R"([[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]])",
        R"([{"big":1e400}])",
        "[\"raw\ttab\"]",
        R"([{"label":"Épervier","taxonomy":{"genus":"Accipiter","species":null}}])",
        R"([{"taxonomy":{"genus":"Pica"},"label":"P","taxonomy":{"species":"pica"},"confidence":-0}])",
        R"([{"label":"Ä ü","confidence":null,"x":[{"a":[true,false,null,-1.5e3]}],"taxonomy":null}])",
        R"([{"label":"escaped key","confidence":12345678901234567890}, {"label":null}])",
        "",
    };
    std::int64_t minute = 0;
    for (const char* text : candidates) {
        add_detection(conn, p, {{"state", "rejected"},
                                {"animal_class", "bird"},
                                {"candidates", std::string(text)},
                                {"breed_alts", std::string(text)},
                                {"eye_info", std::string(R"({"eyes":[]})")},
                                {"rtdetr_confidence", 0.99},
                                {"created_at", "2030-01-01 00:" + std::to_string(10 + minute++) +
                                                   ":00"}});
    }
}

// The answer's top-level "count", read from its text: the first "count" member of every form
// (the lists and "queue1" open with it, "triage1" has only its table of index lists first).
// Cheaper than parsing the whole answer, which the byte comparison checks already.
std::size_t count_of_answer(const std::string& body) {
    constexpr std::string_view key = "\"count\":";
    const std::size_t at = body.find(key);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no count in " << body.substr(0, 200);
        return 0;
    }
    return std::strtoull(body.c_str() + at + key.size(), nullptr, 10);
}

class RowText : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The one-time country repairs of the start have run: both writers read the library
        // as generated (the repairs would look up every photo's place and parse the older
        // outlines in each test process).
        store_ = new detections_tests::Store(
            [](db::Connection& conn) {
                testing_support::generate_library(conn, 500, 800);
                add_unusual_rows(conn);
            },
            {{"geo_repair_nearest_country_v1", "1"}, {"geo_repair_country_10m_v2", "1"}});
        store_->app().species_numbers.set(NUMBERS);
    }
    static void TearDownTestSuite() {
        delete store_;
        store_ = nullptr;
    }

    /// What the list answered before: one statement (the page cut in it) and a document per
    /// row; the texts of the rows left out go to `row_errors`.
    static std::string old_body(const std::string& query_text,
                                std::vector<std::string>* row_errors = nullptr) {
        server::Request request;
        request.query = query_text;
        auto query = server::read_detection_query(request);
        EXPECT_TRUE(query.has_value());
        const std::optional<std::int64_t> limit = query->limit;
        const std::optional<std::int64_t> offset = query->offset;
        query->limit.reset();
        query->offset.reset();
        float threshold = query->min_conf.value_or(
            store_->app().settings.with([](const auto& s) { return s.rtdetr_min_confidence; }));
        server::DetectionStatement statement = server::detection_statement(*query, threshold);
        const std::string tail = " LIMIT 5000000 OFFSET 0";
        EXPECT_TRUE(statement.sql.ends_with(tail)) << statement.sql;
        statement.sql.resize(statement.sql.size() - tail.size());
        statement.sql += " LIMIT " + std::to_string(limit.value_or(5'000'000)) + " OFFSET " +
                         std::to_string(offset.value_or(0));
        db::ReadGuard conn = store_->app().db.read_pool.lock();
        auto rows = conn->execute(statement.sql, statement.binds);
        if (!rows) {
            ADD_FAILURE() << rows.error().message;
            return {};
        }
        switch (statement.form) {
        case server::DetectionForm::full: {
            dom_rows::Page page = dom_rows::page(*rows, NUMBERS, statement.light);
            if (row_errors) *row_errors = page.row_errors;
            return page.body;
        }
        case server::DetectionForm::tree: {
            std::string items;
            std::size_t count = 0;
            for (std::size_t r = 0; r < rows->row_count(); ++r)
                if (auto row = server::detection_tree_row(*rows, r))
                    items += (count++ ? "," : "") + row->dump();
            const std::string n = std::to_string(count);
            return "{\"count\":" + n + ",\"detections\":[" + items + "],\"total\":" + n + "}";
        }
        case server::DetectionForm::queue:
            return column_body(dom_columns::queue_document(*rows, NUMBERS));
        case server::DetectionForm::triage:
            return column_body(dom_columns::triage_document(*rows));
        }
        return {};
    }

    /// The list statement of `query_text`, every detector confidence kept.
    static server::DetectionStatement statement_of(const std::string& query_text) {
        server::Request request;
        request.query = query_text;
        auto query = server::read_detection_query(request);
        EXPECT_TRUE(query.has_value());
        return server::detection_statement(*query, 0.0f);
    }

    /// The column-wise document dumped, or the 500 body of its failure.
    static std::string column_body(const Result<nlohmann::json>& doc) {
        if (!doc) return nlohmann::json{{"error", doc.error().message}}.dump();
        return doc->dump();
    }

    static detections_tests::Store* store_;
};

detections_tests::Store* RowText::store_ = nullptr;

TEST_F(RowText, AnswersAsTheDocumentWriterDid) {
    struct Case {
        std::string query;
        std::size_t at_least; // rows listed (some generated rows are left out): not vacuous
    };
    const Case cases[] = {
        {"", 450},
        {"compact=1", 450},
        {"min_conf=0", 650},
        {"min_conf=0&compact=1&state=to_review", 420},
        {"state=validated", 100},
        {"state=Validated&min_conf=0", 1},
        {"limit=200&state=to_review", 190},
        {"limit=200&state=to_review&compact=1", 190},
        {"limit=50&offset=37&min_conf=0", 45},
        {"limit=0", 0},
        {"state=none", 0},
        {"lr_id=odd", 12},
        {"lr_id=odd&compact=1", 12},
        {"identified=1&limit=300&compact=1", 280},
        {"species=Pica&catalog=Catalog%201", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::vector<std::string> old_errors;
        const std::string want = old_body(c.query, &old_errors);
        testing::internal::CaptureStderr();
        auto res = store_->get("/detections?" + c.query);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(res.status, 200) << res.body;
        EXPECT_EQ(res.body, want);
        EXPECT_GE(count_of_answer(res.body), c.at_least);
        EXPECT_EQ(server_tests::count_of(err, "[wrenlo] detections row error: "),
                  old_errors.size());
        for (const std::string& text : old_errors)
            EXPECT_NE(err.find("[wrenlo] detections row error: " + text), std::string::npos)
                << text;
    }
}

TEST_F(RowText, ColumnFormsAnswerAsTheDocumentWritersDid) {
    struct Case {
        std::string query;
        int status;
        std::size_t at_least; // rows listed: not vacuous
    };
    const Case cases[] = {
        {"fields=queue", 500, 0}, // the generated library holds detections without a state
        {"fields=queue&state=to_review", 200, 300},
        {"fields=queue&state=validated&min_conf=0", 200, 100},
        {"fields=queue&state=overridden&identified=1&catalog=Catalog%201", 200, 5},
        {"fields=queue&state=none", 200, 0},
        {"fields=triage", 200, 480},
        {"fields=triage&min_conf=0&compact=1", 200, 700},
        {"fields=triage&lr_id=odd", 200, 12},
        {"fields=triage&state=Validated&min_conf=0", 200, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        testing::internal::CaptureStderr();
        auto res = store_->get("/detections?" + c.query);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(res.status, c.status);
        const std::string want = old_body(c.query);
        if (c.status == 200) {
            EXPECT_EQ(res.body, want);
            EXPECT_GE(count_of_answer(res.body), c.at_least);
        } else {
            // The writer's own text goes to the log; the answer says what failed.
            EXPECT_EQ(res.body, R"({"error":"the detections could not be read"})");
            const std::string text = nlohmann::json::parse(want)["error"];
            EXPECT_NE(err.find("[wrenlo] detection list failed: " + text), std::string::npos)
                << err;
        }
    }
}

TEST_F(RowText, PagesPickTheirIdsFirstAndListTheSameRows) {
    const std::string cases[] = {
        "fields=tree&limit=200&state=to_review",
        "fields=queue&limit=200&state=to_review",
        "fields=triage&limit=200&state=to_review",
        "fields=queue&limit=40&offset=300&state=to_review&min_conf=0",
        "fields=triage&limit=1&offset=3",
        "fields=triage&limit=100&offset=100000",
    };
    for (const std::string& query : cases) {
        SCOPED_TRACE(query);
        auto res = store_->get("/detections?" + query);
        ASSERT_EQ(res.status, 200) << res.body;
        EXPECT_EQ(res.body, old_body(query));
    }
    // A stored list the engine cannot read now spoils only a page that holds it (the newest
    // of photo "odd"), where it used to spoil every page of its filters.
    struct Spoil {
        std::string query;
        std::size_t count;
        std::size_t logged;
    };
    const Spoil spoils[] = {{"fields=tree&lr_id=odd&limit=1", 0, 1},
                            {"fields=tree&lr_id=odd&limit=1&offset=11", 1, 0}};
    for (const Spoil& c : spoils) {
        SCOPED_TRACE(c.query);
        testing::internal::CaptureStderr();
        auto res = store_->get("/detections?" + c.query);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(res.status, 200);
        EXPECT_EQ(nlohmann::json::parse(res.body)["count"], c.count);
        EXPECT_EQ(server_tests::count_of(err, "[wrenlo] tree query_map error: "), c.logged);
    }
}

// A result of many chunks is written a few chunks at a time on their own threads: joined in
// order, it is still the document writer's page, row errors and all, and the light form is
// what the one-thread writer (a streamed result, whose size is not known) writes. Rows that
// run far longer than the first ones overflow the answer's guessed size and still join in
// order.
TEST_F(RowText, ManyChunksJoinInTheirOrder) {
    const server::DetectionStatement statement = statement_of("min_conf=0");
    // Each row six times: more than two chunks of rows.
    const std::string sql = "SELECT s.* FROM (" + statement.sql +
                            ") s, range(6) copies ORDER BY s.id, copies.range";
    db::ReadGuard conn = store_->app().db.read_pool.lock();
    struct Written {
        std::string body;
        std::vector<std::string> row_errors;
    };
    auto write = [&](bool light, bool whole, const std::string& sql) -> Written {
        auto prepared = conn->prepare(sql);
        EXPECT_TRUE(prepared.has_value() && prepared->bind_all(statement.binds).has_value());
        auto stream = whole ? db::execute_whole(*prepared) : db::execute_streaming(*prepared);
        EXPECT_TRUE(stream.has_value());
        if (!stream) return {};
        EXPECT_EQ(stream->row_count().has_value(), whole);
        std::string items;
        auto rows = server::detection_rows_text(*stream, NUMBERS, light, items);
        EXPECT_TRUE(rows.has_value()) << rows.error().message;
        if (!rows) return {};
        const std::string n = std::to_string(rows->count);
        return {"{\"count\":" + n + ",\"detections\":[" + items + "],\"total\":" + n + "}",
                rows->row_errors};
    };
    auto rows = conn->execute(sql, statement.binds);
    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    ASSERT_GT(rows->row_count(), 2u * 2048u);
    dom_rows::WrittenRows written; // the long rows' first copies are these rows
    const dom_rows::Page want = dom_rows::page(*rows, NUMBERS, false, &written);
    const Written full = write(false, true, sql);
    EXPECT_EQ(full.body, want.body);
    EXPECT_EQ(full.row_errors, want.row_errors);
    EXPECT_FALSE(want.row_errors.empty());
    const Written light = write(true, true, sql);
    const Written light_one_thread = write(true, false, sql);
    EXPECT_EQ(light.body, light_one_thread.body);
    EXPECT_EQ(light.row_errors, light_one_thread.row_errors);
    EXPECT_LT(light.body.size(), full.body.size());

    const std::string longer = "SELECT s.* REPLACE (CASE WHEN copies.range > 0 THEN s.lr_path || "
                               "repeat('x', 4000) ELSE s.lr_path END AS lr_path) FROM (" +
                               statement.sql + ") s, range(6) copies ORDER BY copies.range, s.id";
    auto long_rows = conn->execute(longer, statement.binds);
    ASSERT_TRUE(long_rows.has_value()) << long_rows.error().message;
    const dom_rows::Page long_want = dom_rows::page(*long_rows, NUMBERS, false, &written);
    const Written long_full = write(false, true, longer);
    EXPECT_EQ(long_full.body, long_want.body);
    EXPECT_EQ(long_full.row_errors, long_want.row_errors);
    EXPECT_GT(long_full.body.size(), 3 * full.body.size());
}

// A long list is streamed, its rows written as the chunks come, after a head counting the rows
// expected from a count taken first: whatever that count (right, none, fewer or more rows, of
// fewer or more digits), the answer is the document writer's, for many chunks, one row and none.
TEST_F(RowText, StreamedListsAnswerAsTheWholeResult) {
    const server::DetectionStatement statement = statement_of("min_conf=0");
    const std::string rows_of = "SELECT s.* FROM (" + statement.sql + ") s";
    struct Case {
        std::string what;
        std::string sql;
    };
    const Case cases[] = {
        {"many chunks", rows_of + ", range(6) copies ORDER BY s.id, copies.range"},
        {"one row", rows_of + " ORDER BY s.id LIMIT 1"},
        {"no row", rows_of + " WHERE s.id < 0"},
    };
    db::ReadGuard conn = store_->app().db.read_pool.lock();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto rows = conn->execute(c.sql, statement.binds);
        ASSERT_TRUE(rows.has_value()) << rows.error().message;
        const std::size_t n = rows->row_count();
        const std::optional<std::size_t> counts[] = {n, std::nullopt, n / 10, n * 10 + 9, 5000};
        for (bool light : {false, true}) {
            const dom_rows::Page want = dom_rows::page(*rows, NUMBERS, light);
            for (const std::optional<std::size_t>& expected : counts) {
                SCOPED_TRACE(std::to_string(light) + " " +
                             (expected ? std::to_string(*expected) : "no count"));
                auto prepared = conn->prepare(c.sql);
                ASSERT_TRUE(prepared.has_value() && prepared->bind_all(statement.binds));
                auto stream = db::execute_streaming(*prepared);
                ASSERT_TRUE(stream.has_value()) << stream.error().message;
                auto list = server::detection_list_text(*stream, NUMBERS, light, expected);
                ASSERT_TRUE(list.has_value()) << list.error().message;
                EXPECT_EQ(list->body, want.body);
                EXPECT_EQ(list->row_errors, want.row_errors);
            }
        }
    }
}

// A column-wise result of many chunks, run whole or streamed, is worked on a few threads: each
// photo and table entry (triage) or photo and top candidate (queue) keeps the place its first
// row gives it, though later chunks show them again, and a required NULL in a late chunk fails
// the list as the one-thread writing did.
TEST_F(RowText, ColumnFormsOfManyChunksAsOneThreadWroteThem) {
    const std::string triage = "fields=triage&min_conf=0";
    const std::string queue = "fields=queue&state=to_review&min_conf=0";
    struct Case {
        std::string query;
        int copies;            // of every row: more than two chunks of rows
        std::string nulled;    // a required column made NULL in a late chunk, or nothing
    };
    const Case cases[] = {
        {triage, 6, ""},
        {triage, 6, "CASE WHEN copies.range = 4 AND s.id % 5 = 0 THEN NULL ELSE s.id END AS id"},
        {queue, 16, ""},
        {queue, 16,
         "CASE WHEN copies.range = 12 AND s.id % 5 = 0 THEN NULL ELSE s.state END AS state"},
    };
    db::ReadGuard conn = store_->app().db.read_pool.lock();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query + " " + c.nulled);
        const server::DetectionStatement statement = statement_of(c.query);
        const bool is_triage = statement.form == server::DetectionForm::triage;
        const std::string sql = "SELECT s.*" +
                                (c.nulled.empty() ? "" : " REPLACE (" + c.nulled + ")") +
                                " FROM (" + statement.sql + ") s, range(" +
                                std::to_string(c.copies) + ") copies ORDER BY copies.range, s.id";
        auto rows = conn->execute(sql, statement.binds);
        ASSERT_TRUE(rows.has_value()) << rows.error().message;
        ASSERT_GT(rows->row_count(), 2u * 2048u);
        const Result<nlohmann::json> want = is_triage
                                                ? dom_columns::triage_document(*rows)
                                                : dom_columns::queue_document(*rows, NUMBERS);
        EXPECT_EQ(want.has_value(), c.nulled.empty());
        // Run whole, and streamed with the count of its rows taken before.
        for (bool streamed : {false, true}) {
            SCOPED_TRACE(streamed ? "streamed" : "whole");
            auto prepared = conn->prepare(sql);
            ASSERT_TRUE(prepared.has_value() && prepared->bind_all(statement.binds).has_value());
            auto stream =
                streamed ? db::execute_streaming(*prepared) : db::execute_whole(*prepared);
            ASSERT_TRUE(stream.has_value()) << stream.error().message;
            const std::optional<std::size_t> expected = rows->row_count();
            const Result<std::string> got = is_triage
                                                ? server::triage_text(*stream, expected)
                                                : server::queue_text(*stream, NUMBERS, expected);
            ASSERT_EQ(got.has_value(), want.has_value());
            if (want) {
                EXPECT_EQ(*got, want->dump());
            } else {
                EXPECT_EQ(got.error().code, want.error().code);
                EXPECT_EQ(got.error().message, want.error().message);
            }
        }
    }
}

// The quick reading of a stored list converts only the first candidate's confidence, the one
// shown, and checks the form of the others' numbers: a number past the first that the parser
// reads differently (out of range, malformed) still leaves the list to the parser.
TEST(RowTextTriage, NumbersPastTheFirstCandidateAsTheParserReadsThem) {
    const std::string long_fraction = "0." + std::string(320, '1');
    const std::string lists[] = {
        R"([{"label":"A","confidence":0.25},{"label":"B","confidence":1e400}])",
        R"([{"label":"A","confidence":0.25},{"label":"B","confidence":1e-400}])",
        R"([{"label":"A","confidence":0.25},{"label":"B","confidence":123456789012345678901}])",
        R"([{"label":"A","confidence":0.25},{"label":"B","confidence":-9223372036854775809}])",
        R"([{"label":"A"},{"label":"B","confidence":12345678901234567890,"catalogId":-1}])",
        R"([{"label":"A","confidence":1e2},{"label":"B","confidence":)" + long_fraction + "}]",
        R"([{"label":"A","confidence":-0},{"label":"B","confidence":-0.0,"catalogId":1E5}])",
        R"([{"label":"A","confidence":0.5},{"label":"B","confidence":01}])",
        R"([{"label":"A","confidence":0.5},{"label":"B","confidence":1.}])",
        R"([{"label":"Ä","confidence":0.5},{"label":"é","confidence":0.900000}])",
        R"([{"label":"A","confidence":0.5},{"label":"B\u00e9","confidence":0.75}])",
    };
    detections_tests::Store store([&](db::Connection& conn) {
        std::int64_t photo = add_photo(conn, {{"lr_id", "a"}});
        int minute = 10;
        for (const std::string& list : lists)
            add_detection(conn, photo, {{"state", "to_review"},
                                        {"candidates", list},
                                        {"created_at", "2024-05-01 10:" +
                                                           std::to_string(minute++) + ":00"}});
    });
    server::Request request;
    request.query = "fields=triage&min_conf=0";
    auto query = server::read_detection_query(request);
    ASSERT_TRUE(query.has_value());
    const server::DetectionStatement statement = server::detection_statement(*query, 0.0f);
    Result<nlohmann::json> want = [&] {
        db::ReadGuard conn = store.app().db.read_pool.lock();
        auto rows = conn->execute(statement.sql, statement.binds);
        EXPECT_TRUE(rows.has_value());
        return dom_columns::triage_document(*rows);
    }();
    ASSERT_TRUE(want.has_value()) << want.error().message;
    auto res = store.get("/detections?fields=triage&min_conf=0");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.body, want->dump());
    EXPECT_EQ(count_of_answer(res.body), std::size(lists));
}

TEST(RowTextColumns, AStatementOfOtherColumnsIsRefused) {
    auto database = db::Database::open_memory(testing_support::small_db_options());
    ASSERT_TRUE(database.has_value());
    auto conn = db::Connection::connect(*database);
    ASSERT_TRUE(conn.has_value());
    struct Case {
        std::string sql;
        std::string error;
    };
    std::string sixty = "SELECT 1::BIGINT";
    for (int k = 1; k < 60; ++k) sixty += ", NULL";
    const Case cases[] = {
        {"SELECT 1, 2", "the list statement has 2 columns, not 60"},
        {sixty, "column 2 (NULL): value of an unexpected type"},
    };
    for (const Case& c : cases) {
        auto statement = conn->prepare(c.sql);
        ASSERT_TRUE(statement.has_value()) << statement.error().message;
        auto stream = db::execute_streaming(*statement);
        ASSERT_TRUE(stream.has_value());
        std::string out;
        auto rows = server::detection_rows_text(*stream, NUMBERS, false, out);
        ASSERT_FALSE(rows.has_value());
        EXPECT_EQ(rows.error().code, Errc::internal);
        EXPECT_EQ(rows.error().message, c.error);
    }
}

} // namespace row_text_test
