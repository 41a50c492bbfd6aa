// GET "/detections" without a limit through the real server: the chunked answer joins to the
// bytes the list writer makes of the same statement, and a gzip-accepting client gets them too;
// a long list read in parts sorted apart comes as the statement sorted whole would write it.
#include "desktop/detections/detection_query.hpp"
#include "desktop/detections/row_text.hpp"
#include "desktop/server/listener.hpp"
#include "desktop/tests/detections/detections_fixture.hpp"
#include "desktop/tests/server/http_client.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The answer the list writer makes of the statement, read whole on a pool connection.
std::string written_list(detections_tests::Store& store, const std::string& query_text) {
    server::Request request;
    request.query = query_text;
    auto query = server::read_detection_query(request);
    EXPECT_TRUE(query);
    server::AppState& app = store.app();
    const float threshold = query->min_conf ? *query->min_conf
                                            : app.settings.with([](const server::ServerSettings& s) {
                                                  return s.rtdetr_min_confidence;
                                              });
    server::DetectionStatement statement = server::detection_statement(*query, threshold);
    db::ReadGuard conn = app.db.read_pool.lock();
    auto prepared = conn->prepare(statement.sql);
    EXPECT_TRUE(prepared && prepared->bind_all(statement.binds));
    auto counted = conn->execute(statement.count_sql, statement.binds);
    auto stream = db::execute_streaming(*prepared);
    EXPECT_TRUE(counted && stream);
    auto expected = static_cast<std::size_t>(*counted->get_int64(0, 0));
    return app.species_numbers.with([&](const server::SpeciesNumbers& numbers) {
        auto text = server::detection_list_text(*stream, numbers, statement.light, expected);
        EXPECT_TRUE(text);
        return text ? text->body : std::string();
    });
}

// The body of GET "/detections?<query>", chunked or not.
std::string fetched(const server::HttpServer& http, const std::string& query_text, bool gzip) {
    test_http::Connection conn(http.port());
    std::string request = "GET /detections" + (query_text.empty() ? "" : "?" + query_text) +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                          server_tests::bearer() + "\r\n" +
                          (gzip ? "Accept-Encoding: gzip\r\n" : "") + "\r\n";
    EXPECT_TRUE(conn.send_all(request));
    test_http::Answer answer = conn.read_answer();
    EXPECT_EQ(answer.status, 200);
    EXPECT_FALSE(answer.header("content-encoding"));
    if (answer.header("transfer-encoding") != "chunked") return answer.body;
    auto body = test_http::dechunk(conn.read_until("\r\n0\r\n\r\n"));
    EXPECT_TRUE(body) << "the chunked answer lacks its last chunk";
    return body.value_or("");
}

// A store and the real server over it, built once per suite.
struct Served {
    explicit Served(const std::function<void(db::Connection&)>& fill) : store(fill) {
        http = server::HttpServer::bind(0)->release();
        http->start(std::make_shared<const server::Router>(server::build_router(store.state())),
                    {1, 2});
    }
    ~Served() {
        http->stop();
        delete http;
    }
    detections_tests::Store store;
    server::HttpServer* http = nullptr;
};

// 9,000 detections: several result chunks, written on more than one thread.
class WholeList : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        served_ = new Served([](db::Connection& conn) {
            testing_support::generate_detection_store(conn, 3'000, 9'000);
        });
    }
    static void TearDownTestSuite() { delete served_; }

    static std::string written_list(const std::string& query_text) {
        return ::written_list(served_->store, query_text);
    }
    static std::string fetched(const std::string& query_text, bool gzip) {
        return ::fetched(*served_->http, query_text, gzip);
    }

    static Served* served_;
};

Served* WholeList::served_ = nullptr;

TEST_F(WholeList, JoinedChunksAreTheWrittenList) {
    for (const char* query : {"", "compact=1", "state=to_review", "state=validated&compact=1"}) {
        SCOPED_TRACE(query);
        const std::string expected = written_list(query);
        ASSERT_GT(expected.size(), 100'000u);
        const std::string body = fetched(query, false);
        EXPECT_EQ(body.size(), expected.size());
        EXPECT_TRUE(body == expected);
    }
}

TEST_F(WholeList, AGzipClientGetsTheSameBytes) {
    const std::string body = fetched("", true);
    EXPECT_TRUE(body == written_list(""));
    EXPECT_TRUE(body.starts_with("{\"count\":"));
}

// The library store with most rows at one creation time or at none: the places where a long list
// is cut fall inside a run of equal times (ids then order them) and among the rows of no time
// (which come last).
class WholeListOfEqualTimes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        served_ = new Served([](db::Connection& conn) {
            testing_support::generate_library(conn, 3'000, 9'000);
            ASSERT_TRUE(conn.exec("UPDATE detections SET created_at = CASE WHEN id % 20 < 9 THEN "
                                  "TIMESTAMP '2030-01-01 00:00:00' WHEN id % 20 >= 12 THEN NULL "
                                  "ELSE created_at END")
                            .has_value());
        });
    }
    static void TearDownTestSuite() { delete served_; }

    static Served* served_;
};

Served* WholeListOfEqualTimes::served_ = nullptr;

TEST_F(WholeListOfEqualTimes, EachRowComesOnceInTheOrderOfTheWholeStatement) {
    // min_conf=0 keeps about 8,000 rows: three parts, cut among the equal times and among the
    // rows of no time.
    for (const char* query : {"min_conf=0", "min_conf=0&compact=1", "min_conf=0&offset=700", "",
                              "state=to_review&offset=7", "offset=100000"}) {
        SCOPED_TRACE(query);
        const std::string expected = written_list(served_->store, query);
        const std::string body = fetched(*served_->http, query, false);
        EXPECT_EQ(body.size(), expected.size());
        EXPECT_TRUE(body == expected);
    }
}

} // namespace
