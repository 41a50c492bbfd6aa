// Produced answers: the bounded queue between a producer and its connection, their chunked
// framing, and a client that goes away mid-answer.
#include "desktop/server/listener.hpp"
#include "desktop/server/router.hpp"
#include "desktop/server/session_loop.hpp"
#include "desktop/tests/server/http_client.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using testing_support::wait_until;

TEST(QueuedStreamBound, QueuedBytesStayWithinTheLimitWhileTheConsumerLags) {
    boost::asio::io_context io;
    // Room for four of the 64 KiB chunks, while the producer writes 64 of them, 4 MiB in all, so
    // it has to wait for the consumer again and again.
    auto queue = std::make_shared<server::QueuedStream>(io.get_executor(), 256 * 1024);
    std::thread producer([&] {
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE(queue->write(std::string(64 * 1024, static_cast<char>('a' + i % 26))));
        // Marks the end of the data, without which `take` would never report the queue as
        // finished.
        queue->close();
    });
    std::string received;
    bool finished = false;
    while (!finished) {
        std::deque<std::string> chunks;
        ASSERT_TRUE(wait_until([&] {
            // Hands over what is queued and sets `finished` through its reference; the wait ends
            // on either, so an empty but finished queue does not hang the loop.
            chunks = queue->take(finished);
            return finished || !chunks.empty();
        }));
        for (const std::string& chunk : chunks) {
            received += chunk;
            // Reports the chunk as sent, which lowers the unsent count the limit applies to and
            // lets a waiting producer go on.
            queue->sent(chunk.size());
        }
        // The end can arrive along with the last chunks, so the loop stops only after a `take`
        // that is finished and brought nothing.
        finished = finished && chunks.empty();
    }
    producer.join();
    EXPECT_EQ(received.size(), 64u * 64 * 1024);
    // Chunk 0 covers the first 64 KiB, so offset 65 KiB lies 1 KiB into chunk 1, which is filled
    // with `b`. This checks the order as well as the total.
    EXPECT_EQ(received[65 * 1024], 'b');
    EXPECT_LE(queue->peak_unsent(), 256u * 1024);
}

TEST(QueuedStreamBound, EndingTheConnectionReleasesAWaitingProducer) {
    boost::asio::io_context io;
    auto queue = std::make_shared<server::QueuedStream>(io.get_executor(), 1024);
    std::atomic<bool> refused = false;
    std::thread producer([&] {
        // Writes of 512 bytes fit twice into the limit of 1024; `write` returns false only once
        // the queue has been ended.
        while (queue->write(std::string(512, 'x'))) {
        }
        refused = true;
    });
    // Two writes fill the queue; the third waits for room that never comes.
    ASSERT_TRUE(wait_until([&] { return queue->peak_unsent() == 1024; }));
    // Wakes the waiting producer and makes its write fail; without it the thread would never
    // finish and `join` would hang.
    queue->end();
    EXPECT_TRUE(wait_until([&] { return refused.load(); }));
    producer.join();
    // After the end a write is refused at once and does not wait for room.
    EXPECT_FALSE(queue->write("late"));
}

// A route whose answer is produced: `/produced/{n}` writes n chunks of 1 KiB ("abandon" cuts
// the answer short), `/endless` writes until the connection is gone.
struct Produced {
    std::atomic<bool> endless_ended = false;
    std::atomic<std::size_t> endless_written = 0;
};

Produced& produced() {
    // The handlers are plain functions with nothing captured, so their producers and the tests
    // meet in this one process-wide object.
    static Produced state;
    return state;
}

Result<server::Response> produced_answer(server::ServerState&, const server::Request& request) {
    const std::string n(request.param("n").value_or("0"));
    auto stream = std::make_shared<server::ResponseStream>();
    // Holds four chunks, so the 40-chunk answer is ten times what may wait in the queue and must
    // be sent while it is still being produced.
    stream->queue_limit = 4096;
    // Count and flag are captured by value because the producer does not run inside this handler
    // and must not depend on the request. `abandon` is mapped to 3 before the conversion, as
    // `std::stoul` would throw on the word itself.
    stream->produce = [count = std::stoul(n == "abandon" ? "3" : n),
                       abandon = n == "abandon"](server::StreamWriter& out) {
        for (std::size_t i = 0; i < count; ++i)
            out.write(std::string(1024, static_cast<char>('a' + i % 26)));
        // Ends the answer without its last chunk, so the client can tell that it was cut short.
        if (abandon) out.abandon();
    };
    server::Response res = server::Response::json(200, {});
    res.stream = std::move(stream);
    return res;
}

Result<server::Response> endless_answer(server::ServerState&, const server::Request&) {
    auto stream = std::make_shared<server::ResponseStream>();
    stream->queue_limit = 64 * 1024;
    stream->produce = [](server::StreamWriter& out) {
        // The failed write is the only way out of this loop, so the producer ends when its
        // connection does.
        while (out.write(std::string(16 * 1024, 'e')))
            produced().endless_written += 16 * 1024;
        produced().endless_ended = true;
    };
    server::Response res = server::Response::json(200, {});
    res.stream = std::move(stream);
    return res;
}

class ProducedAnswer : public ::testing::Test {
protected:
    void SetUp() override {
        server::Router router = server::build_router(server_tests::test_state());
        router.add("GET", "/produced/{n}", &produced_answer);
        router.add("GET", "/endless", &endless_answer);
        auto bound = server::HttpServer::bind(0);
        ASSERT_TRUE(bound);
        http_ = std::move(*bound);
        http_->start(std::make_shared<const server::Router>(std::move(router)), {1, 2});
    }
    void TearDown() override {
        // A failed bind leaves SetUp before the server is stored, and TearDown still runs then.
        if (http_) http_->stop();
    }
    std::unique_ptr<server::HttpServer> http_;
};

TEST_F(ProducedAnswer, ChunksJoinToTheProducedBytesAndEndWithTheLastChunk) {
    struct Case {
        const char* n;
        std::size_t size; // 0: cut short, no last chunk
    };
    // `0` and `abandon` both have size 0 but differ in framing: the first is a complete, empty
    // answer ending in its last chunk, the second has no valid end and must not decode.
    for (const Case& c : {Case{"0", 0}, Case{"1", 1024}, Case{"40", 40 * 1024}, Case{"abandon", 0}}) {
        SCOPED_TRACE(c.n);
        test_http::Connection conn(http_->port());
        // The request offers gzip on purpose: a produced answer goes out uncompressed all the
        // same.
        ASSERT_TRUE(conn.send_all(std::string("GET /produced/") + c.n +
                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n"
                                  "Authorization: " + server_tests::bearer() + "\r\n\r\n"));
        test_http::Answer head = conn.read_answer();
        ASSERT_EQ(head.status, 200);
        EXPECT_EQ(head.header("transfer-encoding"), "chunked");
        EXPECT_FALSE(head.header("content-encoding"));
        EXPECT_FALSE(head.header("content-length"));
        // The end mark cannot turn up early: the chunk contents are letters only, and a chunk size
        // such as `400` is followed by data, not by a blank line. An abandoned answer never
        // contains it, so that read ends with the connection.
        auto body = test_http::dechunk(conn.read_until("0\r\n\r\n"));
        if (std::string(c.n) == "abandon") {
            EXPECT_FALSE(body);
            continue;
        }
        ASSERT_TRUE(body);
        EXPECT_EQ(body->size(), c.size);
        if (c.size > 1024) {
            // Offsets 1023 and 1024 are the last byte of the first chunk and the first of the
            // second, so `ab` shows that no framing was left between them.
            EXPECT_EQ(body->substr(1023, 2), "ab");
        }
    }
}

// HEAD gets the head its GET gets, no length of an empty body, and nothing after it.
TEST_F(ProducedAnswer, HeadAnswersTheHeadOfTheGet) {
    test_http::Connection conn(http_->port());
    ASSERT_TRUE(conn.send_all("HEAD /produced/40 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                              server_tests::bearer() + "\r\n\r\n"));
    test_http::Answer head = conn.read_answer(true);
    ASSERT_EQ(head.status, 200);
    EXPECT_EQ(head.header("transfer-encoding"), "chunked");
    EXPECT_EQ(head.header("content-type"), "application/json");
    EXPECT_FALSE(head.header("content-length"));
    EXPECT_EQ(head.header("connection"), "close");
    EXPECT_EQ(conn.read_until("\r\n\r\n"), ""); // the connection ends with the head
}

TEST_F(ProducedAnswer, AClientClosingMidAnswerEndsTheProducer) {
    // The flag outlives a single test run, so it is cleared before the request; a true left from
    // earlier would let the wait below pass at once.
    produced().endless_ended = false;
    {
        test_http::Connection conn(http_->port());
        ASSERT_TRUE(conn.send_all("GET /endless HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                                  server_tests::bearer() + "\r\n\r\n"));
        ASSERT_EQ(conn.read_answer().status, 200);
        // Waits for 16 KiB of content, one whole write of the producer, so the close falls in the
        // middle of an answer already under way.
        conn.read_until(std::string(16 * 1024, 'e'));
    } // closed mid-answer
    // The producer may be waiting on a full queue when the client leaves; the flag is set only if
    // that wait is released and the write fails.
    EXPECT_TRUE(wait_until([] { return produced().endless_ended.load(); }));
}

} // namespace
