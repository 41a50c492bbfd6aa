// The "/identify" route through the real server: refusals, the answer and the stored photo, the
// batch control word and the refresh of an unchanged photo.
#include "desktop/ingest/identify.hpp"

#include "core/inference/detector.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/tests/inference/model_fixtures.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/wait.hpp"
#include "desktop/ingest/identify_form.hpp"
#include "desktop/server/perf_metrics.hpp"
#include "desktop/server/serve.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/ingest/species_engine_fixture.hpp"
#include "desktop/tests/server/http_client.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/thumbnails/thumb_files.hpp"
#include "desktop/tests/server/served_store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace identify_route_test {

using Fields = std::vector<std::pair<std::string, std::string>>;
// Goes into the body and into the Content-Type header alike, so the two must agree. No field value
// may contain it, because a parser would end the part there.
constexpr std::string_view kBoundary = "wrenloTestBoundary42";

// Writes the parts in the order given and the values unescaped. With `close` false the final
// boundary is left off, so the body stops as a cut stream would.
std::string multipart_body(const Fields& fields, bool close = true) {
    std::string body;
    for (const auto& [name, value] : fields) {
        body += "--" + std::string(kBoundary) + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + name + "\"";
        // Continues the Content-Disposition line begun above, so the blank line that ends the
        // part's headers has to come after it. Only the image part carries a file name and a type
        // of its own.
        if (name == "image") body += "; filename=\"photo.jpg\"\r\nContent-Type: image/jpeg";
        body += "\r\n\r\n" + value + "\r\n";
    }
    if (close) body += "--" + std::string(kBoundary) + "--\r\n";
    return body;
}

/// A full state over a migrated store, served on a free loopback port.
struct Served {
    // Declared before the server, so it is destroyed after it: the server works on this store's
    // state until it is gone.
    ingest_fixture::Store store;
    std::unique_ptr<server::HttpServer> server;
    std::uint16_t port = 0;

    explicit Served(const std::vector<std::pair<std::string, std::string>>& settings = {})
        : store(settings) {
        server_tests::test_token(); // the run's token, before the frame reads it
        // A failed start is recorded with EXPECT, since an ASSERT cannot return from a
        // constructor. `server` then stays null and `port` stays 0.
        auto started = served_store::start_on_free_port(store.state());
        EXPECT_TRUE(started) << started.error().message;
        if (started) {
            server = std::move(*started);
            port = server->port();
        }
    }
    // Stops the server before any member is destroyed; the null check covers a start that failed.
    ~Served() {
        if (server) server->stop();
    }

    // An empty `content_type` stands for the multipart type with the test boundary. With `token`
    // false the Authorization header is left out altogether rather than sent with a wrong value.
    test_http::Answer post(const std::string& body, bool token = true,
                           std::string content_type = {}) const {
        if (content_type.empty())
            content_type = "multipart/form-data; boundary=" + std::string(kBoundary);
        std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", content_type}};
        if (token) headers.emplace_back("Authorization", server_tests::bearer());
        return test_http::fetch(port, "POST", "/identify", headers, body);
    }
    // The usual path for a well-formed upload: the body is closed and the token sent.
    test_http::Answer post(const Fields& fields) const { return post(multipart_body(fields)); }

    // Has to run before the upload, because without a detector the route answers with no boxes. A
    // failed ASSERT leaves only this helper, not the test that called it.
    void load_detector() const {
        auto detector =
            inference::load_rtdetr_from_file(model_fixtures::model_once("detector"), false);
        ASSERT_TRUE(detector.has_value()) << detector.error().message;
        store.app().detector.set(*detector);
    }
};

/// Puts a detector run answering `confidences` in place for one test.
struct ScriptedDetector {
    explicit ScriptedDetector(std::vector<float> confidences) {
        // The hook belongs to the server module, not to one server, so it serves every upload
        // until it is removed. The confidences are captured by value and do not depend on the
        // constructor's argument. The hook is handed a Detector, so the tests load one first.
        server::set_identify_detect(
            [confidences](const inference::Detector&, std::span<const std::uint8_t>, std::uint32_t,
                          std::uint32_t) -> Result<std::vector<inference::Detection>> {
                std::vector<inference::Detection> out;
                float x = 0.05f;
                for (float c : confidences) {
                    // Boxes are 0.25 wide and start 0.3 apart, so they never overlap: 0.05 to
                    // 0.30, 0.35 to 0.60, 0.65 to 0.90. A fourth would start at 0.95 and run past
                    // the right edge at 1.
                    out.push_back(ingest_fixture::box(x, 0.1f, x + 0.25f, 0.8f, c));
                    x += 0.3f;
                }
                return out;
            });
    }
    // An empty function takes the script out again; otherwise later tests in the same process
    // would get these boxes too.
    ~ScriptedDetector() { server::set_identify_detect({}); }
};

TEST(IdentifyRoute, RefusesWhatItCannotUse) {
    Served served;
    const std::string image = ingest_fixture::jpeg_of(64, 48);
    // `detail` says whether the answer must carry a text under "detail"; where it is false the
    // value has to be something other than a string.
    struct Case {
        std::string name;
        std::string body;
        std::string error;
        bool detail;
    };
    const std::vector<Case> cases = {
        {"no lr_id", multipart_body({{"image", image}}), "missing lr_id", false},
        {"empty lr_id", multipart_body({{"lr_id", ""}}), "missing lr_id", false},
        {"no image", multipart_body({{"lr_id", "X"}}), "missing image", false},
        {"stream broken after lr_id",
         multipart_body({{"lr_id", "X"}, {"image", image}}, false).substr(0, 150), "missing image",
         true},
    };
    for (const auto& c : cases) {
        auto answer = served.post(c.body);
        ASSERT_TRUE(answer.ok) << c.name;
        EXPECT_EQ(answer.status, 400) << c.name;
        auto json = nlohmann::json::parse(answer.body, nullptr, false);
        EXPECT_EQ(json["error"], c.error) << c.name;
        // Only the broken stream has a parse error to pass on, so it alone has a text here.
        EXPECT_EQ(json["detail"].is_string(), c.detail) << c.name << ": " << answer.body;
    }
    // Compares the raw text, which also fixes the key order and shows that an absent detail is
    // sent as null rather than left out.
    EXPECT_EQ(served.post(multipart_body({{"image", image}})).body,
              R"({"detail":null,"error":"missing lr_id"})");
    // With no lr_id to name, the log line puts a question mark in its place.
    EXPECT_NE(server_tests::log_text().find("/identify REFUSED — missing lr_id, lr_id=?"),
              std::string::npos);

    // This form is complete, so the missing token is the only reason left to refuse it.
    EXPECT_EQ(served.post(multipart_body({{"lr_id", "X"}, {"image", image}}), false).status, 401);
    // A body that is not multipart is turned away with plain text, unlike the JSON refusals above.
    auto plain = served.post("lr_id=X", true, "application/x-www-form-urlencoded");
    EXPECT_EQ(plain.status, 400);
    EXPECT_EQ(plain.header("content-type").value_or(""), "text/plain; charset=utf-8");
    EXPECT_EQ(served.store.count("SELECT COUNT(*) FROM images"), 0);
}

TEST(IdentifyRoute, ABodyArrivingInPiecesIsReadWholeAndAnAbandonedOneStoresNothing) {
    Served served;
    const std::string image = ingest_fixture::jpeg_of(640, 480);
    // Content-Length always gives the size of the whole body, even when the caller sends less, so
    // a short upload can be told from a finished one.
    auto head = [&](const std::string& body) {
        return "POST /identify HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
               server_tests::bearer() + "\r\nContent-Type: multipart/form-data; boundary=" +
               std::string(kBoundary) + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n";
    };

    // The client that stops halfway: the handler sees the failure, nothing is stored.
    {
        // Leaving this block destroys the connection with only half of the promised bytes sent.
        const std::string body = multipart_body({{"lr_id", "gone"}, {"image", image}});
        test_http::Connection connection(served.port);
        ASSERT_TRUE(connection.send_all(head(body) + body.substr(0, body.size() / 2)));
    }

    // Small pieces, each its own socket write: the form arrives whole.
    const std::string body = multipart_body({{"lr_id", "pieces"}, {"image", image}});
    test_http::Connection connection(served.port);
    ASSERT_TRUE(connection.send_all(head(body)));
    // The last piece may be shorter than 512 bytes; substr cuts the count at the end of the
    // string.
    for (std::size_t at = 0; at < body.size(); at += 512)
        ASSERT_TRUE(connection.send_all(body.substr(at, 512)));
    const auto answer = connection.read_answer();
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.status, 200) << answer.body;
    // The row is written in the background after the answer, so it is polled for instead of read
    // at once.
    EXPECT_TRUE(testing_support::wait_until([&] {
        return served.store.count("SELECT COUNT(*) FROM images WHERE lr_id = 'pieces'") == 1;
    }));
    // Looked at only after the later upload has its row, which gives the abandoned one time to
    // show up if it were going to be stored.
    EXPECT_EQ(served.store.count("SELECT COUNT(*) FROM images WHERE lr_id = 'gone'"), 0);
}

TEST(IdentifyRoute, ARealPhotoIsAnsweredStoredAndClassified) {
    // Declared before `served`, so the folder the species engine was installed from outlives the
    // state that uses it.
    testing_support::TempDir dir;
    Served served;
    served.load_detector();
    species_engine_fixture::install_engine(served.store, dir.path(), {0.9f, 0.8f, 0.7f});
    const std::string jpeg = ingest_fixture::jpeg_of(640, 480);

    auto answer = served.post({{"lr_id", "road-1"}, {"image", jpeg}, {"rating", "3"}});
    ASSERT_TRUE(answer.ok);
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto json = nlohmann::json::parse(answer.body);
    EXPECT_EQ(json["control"], "run");
    EXPECT_EQ(json["lr_id"], "road-1");
    // The real model runs here, so the test asks for at least one box and does not fix the number.
    ASSERT_GE(json["count"].get<int>(), 1) << answer.body;
    EXPECT_EQ(json["count"].get<std::size_t>(), json["detections"].size());

    auto& store = served.store;
    // The answer is sent before the photo is stored and classified. This change row marks the end
    // of that work, so everything read from the store below has to come after the wait.
    ASSERT_TRUE(testing_support::wait_until([&] {
        return store.count("SELECT COUNT(*) FROM changes WHERE kind = 'analysis_done'") == 1;
    })) << "the photo was never classified";
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM images WHERE lr_id = 'road-1' AND rating = 3"), 1);
    // At least as many rows as answered boxes, not exactly as many: boxes too weak for the answer
    // are stored as well.
    EXPECT_GE(store.count("SELECT COUNT(*) FROM detections"), json["count"].get<std::int64_t>());
    // Both NULL and an empty list mean that no species was found, so both are ruled out.
    EXPECT_GE(store.count("SELECT COUNT(*) FROM detections WHERE candidates IS NOT NULL AND "
                          "candidates <> '[]'"),
              1);
    EXPECT_GE(store.count("SELECT COUNT(*) FROM changes WHERE kind = 'detections_changed'"), 1);
    // The file name comes from the lr_id in its safe form, so the lookup has to go through the
    // same conversion.
    EXPECT_TRUE(std::filesystem::exists(
        server::thumb_path_for(store.app().thumbs_dir, lrcat::safe_lr_id("road-1"), false)));
}

TEST(IdentifyRoute, AnswersTheKeptBoxesAndStoresAll) {
    testing_support::TempDir dir;
    Served served;
    served.load_detector();
    species_engine_fixture::install_engine(served.store, dir.path(), {0.9f, 0.8f, 0.7f});
    // Chosen around the limit of 0.5: 0.49 falls just below it, 0.5 sits on it and must be kept,
    // 0.9 is clearly above. Two boxes are answered and three stored.
    ScriptedDetector scripted({0.49f, 0.5f, 0.9f});

    auto answer = served.post({{"lr_id", "X"}, {"image", ingest_fixture::jpeg_of(320, 240)}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto json = nlohmann::json::parse(answer.body);
    // Checked as text because parsing would lose the order in which the keys were sent.
    EXPECT_TRUE(answer.body.starts_with(R"({"control":"run","count":2,"detections":[)"))
        << answer.body;
    ASSERT_EQ(json["detections"].size(), 2u);
    std::vector<std::string> keys;
    // The parsed object hands out its keys sorted, so this pins which keys a detection has, not
    // the order they were sent in.
    for (const auto& [key, value] : json["detections"][0].items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"classIndex", "className", "confidence", "x1", "x2",
                                              "y1", "y2"}));
    // The first box answered is the one at 0.5: the weaker box ahead of it is gone and the
    // detector's order is kept.
    EXPECT_FLOAT_EQ(json["detections"][0]["confidence"].get<float>(), 0.5f);
    EXPECT_EQ(json["lr_id"], "X");

    auto& store = served.store;
    ASSERT_TRUE(testing_support::wait_until([&] {
        return store.count("SELECT COUNT(*) FROM changes WHERE kind = 'analysis_done'") == 1;
    }));
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM detections"), 3);
    // Only the boxes that were answered get species candidates. The value 0.5 is exact in binary,
    // so the box on the limit is counted here.
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM detections WHERE rtdetr_confidence >= 0.5 AND "
                          "candidates IS NOT NULL AND candidates <> '[]'"),
              2);
    // The weak box keeps its row but is not classified; COALESCE lets NULL and an empty list both
    // pass for that.
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM detections WHERE rtdetr_confidence < 0.5 AND "
                          "COALESCE(candidates, '[]') = '[]'"),
              1);
}

/// Collects the timing lines written while it lives.
struct PerfLines {
    PerfLines() {
        // The observer may be called from server threads, hence the lock. It holds `this`, so the
        // object must stay where it is while registered. Each line is copied, because the view
        // need not last beyond the call.
        server::set_perf_line_observer([this](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        });
    }
    // Unregisters before the members go. Tests declare this object ahead of `Served`, so the
    // server has stopped by then.
    ~PerfLines() { server::set_perf_line_observer({}); }
    /// The first line collected so far that matches `pattern` whole; empty when none does.
    std::string find(const std::string& pattern) {
        // Compiled before the lock is taken, so writers are not held up by it. The match must
        // cover the whole line, and a caller who cares only about the start has to end the pattern
        // with ".*".
        const std::regex re(pattern);
        std::lock_guard lock(mutex);
        for (const auto& line : lines)
            if (std::regex_match(line, re)) return line;
        return {};
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST(IdentifyRoute, WritesItsTimingLines) {
    PerfLines perf;
    Served served;
    served.load_detector();
    auto answer = served.post({{"lr_id", "perf-1"}, {"image", ingest_fixture::jpeg_of(320, 240)}});
    ASSERT_EQ(answer.status, 200) << answer.body;

    // Exactly one decimal: "12.3" matches, while "12" and "12.34" do not.
    const std::string number = R"(\d+\.\d)";
    // The inflight and after values are fixed numbers because this test sends a single upload; the
    // times vary and are matched by shape alone.
    const std::vector<std::string> patterns = {
        "stage=identify lr_id=perf-1 e2e_ms=" + number + R"( inflight=1 after=0)",
        "stage=rtdetr lr_id=perf-1 px=320x240 queue_ms=" + number + " decode_ms=" + number +
            " infer_ms=" + number,
        "stage=ingest_wait ms=" + number + " lr_id=perf-1",
    };
    // Each line is polled for, since some may be written only after the answer has been received.
    for (const auto& pattern : patterns)
        EXPECT_TRUE(testing_support::wait_until([&] { return !perf.find(pattern).empty(); }))
            << "no line matches " << pattern;
}

// A missing detector is not an error to the client: the answer is 200 with an empty list, and the
// photo still gets its row.
TEST(IdentifyRoute, NoDetectorStillStoresThePhoto) {
    Served served;
    auto answer = served.post({{"lr_id", "bare"}, {"image", ingest_fixture::jpeg_of(64, 48)}});
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"control":"run","count":0,"detections":[],"lr_id":"bare"})");
    ASSERT_TRUE(testing_support::wait_until([&] {
        return served.store.count("SELECT COUNT(*) FROM images WHERE lr_id = 'bare'") == 1;
    }));
}

TEST(IdentifyRoute, ALargeUploadIsDecodedAtTheThumbnailsScaleAndKeepsItsOwnSize) {
    PerfLines perf;
    Served served;
    served.load_detector();
    // The hook runs on a server thread while the test thread reads `seen`, so both sides take this
    // lock.
    std::mutex mutex;
    std::pair<std::uint32_t, std::uint32_t> seen;
    // Taken out before `seen` goes, whatever ends the test.
    struct Restore {
        ~Restore() { server::set_identify_detect({}); }
    } restore;
    server::set_identify_detect(
        [&](const inference::Detector&, std::span<const std::uint8_t> rgba, std::uint32_t w,
            std::uint32_t h) -> Result<std::vector<inference::Detection>> {
            // Four bytes per pixel with no row padding: 1280 by 854 must give 4,372,480 bytes.
            EXPECT_EQ(rgba.size(), std::size_t(w) * h * 4);
            std::lock_guard lock(mutex);
            seen = {w, h};
            // Always one box, whatever the size, so every case below expects a count of 1.
            return std::vector{ingest_fixture::box(0.2f, 0.2f, 0.6f, 0.7f, 0.9f)};
        });
    struct Case {
        std::string lr_id;
        std::uint32_t width, height;
        // `detected` is the size the detector is given, `thumbnail` the size of the stored file.
        // `stored_as_sent` tells whether that file is the upload byte for byte.
        std::pair<std::uint32_t, std::uint32_t> detected;
        std::pair<std::uint32_t, std::uint32_t> thumbnail;
        bool stored_as_sent;
    };
    // For 2048x1365, five eighths gives 1280 by 853.1, rounded up to 854; four eighths would leave
    // a short side of 683, less than the thumbnail's 800. For 3200x1600, half is already 1600x800.
    // The last two have a short side of 800 or less, so they are neither reduced nor enlarged.
    const Case cases[] = {
        {"preview", 2048, 1365, {1280, 854}, {1200, 800}, false},
        // Its decode's short side is the thumbnail's: the upload is still not its own thumbnail.
        {"half-scale", 3200, 1600, {1600, 800}, {1600, 800}, false},
        {"thumbnail-sized", 800, 1200, {800, 1200}, {800, 1200}, true},
        {"small", 640, 480, {640, 480}, {640, 480}, true},
    };
    auto& store = served.store;
    for (const Case& c : cases) {
        const std::string jpeg = ingest_fixture::jpeg_of(c.width, c.height);
        auto answer = served.post({{"lr_id", c.lr_id}, {"image", jpeg}});
        ASSERT_EQ(answer.status, 200) << c.lr_id << ": " << answer.body;
        EXPECT_EQ(nlohmann::json::parse(answer.body)["count"], 1) << c.lr_id;
        {
            std::lock_guard lock(mutex);
            // Can be read without waiting, because the count in the answer shows that detection
            // has already run.
            EXPECT_EQ(seen, c.detected) << c.lr_id;
        }
        const std::string px = fmt::format("{}x{}", c.detected.first, c.detected.second);
        EXPECT_TRUE(testing_support::wait_until([&] {
            return !perf.find("stage=rtdetr lr_id=" + c.lr_id + " px=" + px + " .*").empty();
        })) << c.lr_id;
        // Waits for the frame size along with the row, as that is what is read next.
        ASSERT_TRUE(testing_support::wait_until([&] {
            return store.count("SELECT COUNT(*) FROM images WHERE lr_id = ? AND frame_w IS NOT "
                               "NULL",
                               {c.lr_id}) == 1;
        })) << c.lr_id;
        // The stored frame is the upload's own size, not the reduced decode: 2048x1365 stays so
        // even though the detector saw 1280x854.
        auto frame = store.sql("SELECT frame_w, frame_h FROM images WHERE lr_id = ?", {c.lr_id});
        EXPECT_EQ(frame.get_int64(0, 0), std::int64_t(c.width)) << c.lr_id;
        EXPECT_EQ(frame.get_int64(0, 1), std::int64_t(c.height)) << c.lr_id;
        const std::string thumb = testing_support::read_file(
            server::thumb_path_for(store.app().thumbs_dir, lrcat::safe_lr_id(c.lr_id), false));
        EXPECT_EQ(server::jpeg_header_dims(std::span(
                      reinterpret_cast<const std::uint8_t*>(thumb.data()), thumb.size())),
                  c.thumbnail)
            << c.lr_id;
        // Equal dimensions would not tell a copy from a fresh encode, so the bytes are compared.
        // The half-scale case must differ even though its decode already had the thumbnail's size.
        EXPECT_EQ(thumb == jpeg, c.stored_as_sent) << c.lr_id;
    }
}

TEST(IdentifyRoute, ControlWordFollowsTheLightroomBatch) {
    Served served;
    auto& app = served.store.app();
    const std::string jpeg = ingest_fixture::jpeg_of(64, 48);

    // No Lightroom batch: a counted upload is cancelled and nothing is stored.
    const auto before = server::now_secs();
    auto cancelled = served.post({{"lr_id", "c1"}, {"image", jpeg}, {"index", "5"}});
    EXPECT_EQ(cancelled.body, R"({"control":"cancel","count":0,"detections":[],"lr_id":"c1"})");
    const auto until = app.lr_cancel_until.get();
    // The cancel lasts 25 seconds from a moment inside the request. Clock readings on both sides
    // bound it, so a slow request does not fail the test: a start at 1000 allows 1025 up to the
    // present time plus 25.
    EXPECT_GE(until, before + 25);
    EXPECT_LE(until, server::now_secs() + 25);

    // The same index without a batch, but marked as picked by hand, so it is run and stored
    // instead of cancelled.
    auto manual =
        served.post({{"lr_id", "m1"}, {"image", jpeg}, {"index", "5"}, {"manual_select", "true"}});
    EXPECT_EQ(nlohmann::json::parse(manual.body)["control"], "run");

    {
        // The scope releases the mutex before the next upload, whose handling updates this same
        // batch.
        std::lock_guard lock(app.work.batch_mutex);
        app.work.batch.kind = "lr";
        app.work.batch.status = server::BatchStatus::paused;
        app.work.batch.control = server::BatchControl::pause;
        app.work.batch.done = 2;
    }
    // A paused batch does not reject the photo that arrives: the answer carries the word pause,
    // and the photo is still counted and stored.
    auto paused = served.post({{"lr_id", "p1"},
                               {"image", jpeg},
                               {"index", "7"},
                               {"total", "9"},
                               {"thumb_source", "master"}});
    EXPECT_EQ(nlohmann::json::parse(paused.body)["control"], "pause");
    {
        std::lock_guard lock(app.work.batch_mutex);
        // The progress is taken from the upload's index, so it jumps from 2 to 7 and does not step
        // to 3.
        EXPECT_EQ(app.work.batch.done, 7u);
        EXPECT_EQ(app.work.batch.total, 9u);
        // Counts the upload whose thumb_source is "master", the only one sent while this batch is
        // set.
        EXPECT_EQ(app.work.batch.master_reads, 1u);
        EXPECT_TRUE(app.work.batch.processed_ids.contains("p1"));
    }
    // The earlier photos are stored (in the background) before the next run starts, so the
    // new-run flag can only be taken by the photo that raised it.
    ASSERT_TRUE(testing_support::wait_until(
        [&] { return served.store.count("SELECT COUNT(*) FROM images") == 2; }));
    // Indexes 5 and 7 have not raised the flag, so the change of session below can come only from
    // upload number 1.
    EXPECT_FALSE(app.lr_new_session.get());
    // Upload number 1 starts a new run: its photo opens a session of its own.
    served.post({{"lr_id", "p2"}, {"image", jpeg}, {"index", "01"}, {"total", "9"}});
    // Three rows are m1, p1 and p2; the cancelled c1 adds none.
    ASSERT_TRUE(testing_support::wait_until(
        [&] { return served.store.count("SELECT COUNT(*) FROM images") == 3; }));
    EXPECT_EQ(served.store.count("SELECT COUNT(DISTINCT session_id) FROM images "
                                 "WHERE lr_id IN ('m1', 'p1')"),
              1);
    // Two distinct sessions for p1 and p2, while m1 and p1 share one: the new run split them.
    EXPECT_EQ(served.store.count("SELECT COUNT(DISTINCT session_id) FROM images "
                                 "WHERE lr_id IN ('p1', 'p2')"),
              2);
    // The flag is used up by the photo that raised it, so the next photo would join p2's session.
    EXPECT_FALSE(app.lr_new_session.get());
    EXPECT_EQ(served.store.count("SELECT COUNT(*) FROM images WHERE lr_id = 'c1'"), 0);
}

TEST(IdentifyRoute, AnUnchangedRefreshOnlyUpdatesTheMetadata) {
    testing_support::TempDir dir;
    Served served;
    served.load_detector();
    ScriptedDetector scripted({0.9f});
    const std::string jpeg = ingest_fixture::jpeg_of(300, 200);
    auto first = served.post({{"lr_id", "r1"}, {"image", jpeg}, {"develop_sig", "sig-a"}});
    ASSERT_EQ(first.status, 200);
    auto& store = served.store;
    // The row and the file alone do not show that the first task is over. All 16 ingest permits
    // being free does, so it can no longer change rows while the refresh is checked.
    ASSERT_TRUE(testing_support::wait_until([&] {
        return store.count("SELECT COUNT(*) FROM images WHERE lr_id = 'r1'") == 1 &&
               std::filesystem::exists(server::thumb_path_for(store.app().thumbs_dir,
                                                              lrcat::safe_lr_id("r1"), false)) &&
               store.app().ingest_permits.available() == 16;
    }));
    // Sets the signature by hand, so the comparison in the refresh rests on this known value.
    store.sql("UPDATE images SET develop_sig = 'sig-a' WHERE lr_id = 'r1'");
    const auto boxes = store.count("SELECT COUNT(*) FROM detections");

    // The image is one pixel wider than before and still counts as unchanged: the matching
    // develop_sig decides, not the picture.
    auto refresh = served.post({{"lr_id", "r1"},
                                {"image", ingest_fixture::jpeg_of(301, 200)},
                                {"refresh", "1"},
                                {"develop_sig", "sig-a"},
                                {"rating", "5"},
                                {"color_label", " Red "}});
    // The scripted detector would have given one box, so a count of 0 shows that it was not run.
    EXPECT_EQ(refresh.body, R"({"control":"run","count":0,"detections":[],"lr_id":"r1"})");
    // Read without waiting, so the new metadata must be in place before the answer is sent. The
    // label is trimmed and put in lower case on the way.
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM images WHERE rating = 5 AND color_label = 'red'"),
              1);
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM detections"), boxes);

    // Same signature again, but force overrides the match and the detector runs, giving its one
    // box.
    auto forced = served.post({{"lr_id", "r1"},
                               {"image", jpeg},
                               {"refresh", "1"},
                               {"force", "1"},
                               {"develop_sig", "sig-a"}});
    EXPECT_EQ(nlohmann::json::parse(forced.body)["count"], 1);
}

TEST(IdentifyForm, FieldsAreReadAsThePluginSendsThem) {
    struct Case {
        std::string field;
        std::string value;
        std::function<bool(const server::IdentifyForm&)> holds;
    };
    using F = server::IdentifyForm;
    // Numbers may have a plus sign or leading zeros, so "01" is 1, but a trailing space spoils an
    // index. Flags and field names are case-sensitive: "TRUE" does not set force, and "LR_ID" is
    // not lr_id. A crop needs five parts, with spaces allowed around them. A focal length takes a
    // decimal comma and a unit. A colour outside the known ones, or an empty catalog, leaves the
    // field unset.
    const std::vector<Case> cases = {
        {"index", "+3", [](const F& f) { return f.index == 3u; }},
        {"index", "01", [](const F& f) { return f.index == 1u; }},
        {"index", "-1", [](const F& f) { return !f.index; }},
        {"index", "1 ", [](const F& f) { return !f.index; }},
        {"rating", "-2", [](const F& f) { return f.rating == -2; }},
        {"force", "TRUE", [](const F& f) { return !f.force; }},
        {"refresh", "1", [](const F& f) { return f.refresh; }},
        {"edited", "no", [](const F& f) { return f.edited == false; }},
        {"color_label", " Gray ", [](const F& f) { return !f.color_label; }},
        {"color_label", " Red ", [](const F& f) { return f.color_label == "red"; }},
        {"lr_crop", "0:0:1:1", [](const F& f) { return !f.lr_crop; }},
        {"lr_crop", " 0 : 0.1 : 1 : 0.9 : 2 ", [](const F& f) { return f.lr_crop.has_value(); }},
        {"focal_length", "70,5 mm", [](const F& f) { return f.focal_length == 70.5; }},
        {"LR_ID", "x", [](const F& f) { return f.lr_id.empty(); }},
        {"catalog", "", [](const F& f) { return !f.catalog; }},
    };
    for (const auto& c : cases) {
        // A fresh form for each case, so a value set by one cannot satisfy the next.
        server::IdentifyForm form;
        server::set_identify_field(form, c.field, c.value);
        EXPECT_TRUE(c.holds(form)) << c.field << "=" << c.value;
    }

    struct Pair {
        // An empty optional means the field is not sent at all, which differs from sending an
        // empty value.
        std::optional<std::string> lat;
        std::optional<std::string> lon;
        bool kept;
    };
    // One unusable coordinate costs both: a latitude without a longitude, a latitude of 91, beyond
    // the limit of 90, or one with a leading space. The longitude of 10 is fine in itself and is
    // dropped all the same.
    for (const Pair& p : std::vector<Pair>{{"45.5", std::nullopt, false},
                                           {"91", "10", false},
                                           {" 45", "10", false},
                                           {"45.5", "-120.25", true}}) {
        server::IdentifyForm form;
        if (p.lat) server::set_identify_field(form, "lat", *p.lat);
        if (p.lon) server::set_identify_field(form, "lon", *p.lon);
        // Runs after both fields are set, because it judges them as a pair.
        server::apply_coordinate_rule(form);
        EXPECT_EQ(form.lat.has_value() && form.lon.has_value(), p.kept) << p.lat.value_or("-");
        // The check above would also pass with one coordinate left over; this one demands both or
        // neither.
        EXPECT_EQ(form.lat.has_value(), form.lon.has_value());
    }
}

} // namespace identify_route_test
