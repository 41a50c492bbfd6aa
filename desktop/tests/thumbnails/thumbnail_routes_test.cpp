// The image route, the reveal, the hi-res arrival and store, the recalculation with its feed to
// the plug-in, and the local display build, through the route table.
#include "desktop/thumbnails/local_hires.hpp"

#include "core/lrcat/safe_lr_id.hpp"
#include "core/tests/support/lrcat_fixture.hpp"
#include "core/tests/support/wait.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/keywords/delivery_seams.hpp"
#include "desktop/thumbnails/display_build.hpp"
#include "desktop/thumbnails/file_reveal.hpp"
#include "desktop/thumbnails/recalc_feed.hpp"
#include "desktop/thumbnails/thumb_files.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <future>

namespace thumbnail_routes_test {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Bound during static initialisation, so test_home() has run before the tests begin. Nothing reads
// the name afterwards, hence the attribute.
[[maybe_unused]] const fs::path& home = server_tests::test_home();

// The stream is a temporary, so the file is closed and its bytes are written out when the
// statement ends. Callers can read the file back at once.
void write_bytes(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Both conversions copy the full range, so zero bytes inside a JPEG survive the trip through a
// string.
Bytes bytes_of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

using server_tests::WholeBody;

// Builds a multipart body by hand. The boundary must equal the one in the content-type header that
// post_hires sends, and the format requires CRLF line ends. Repeated, missing or empty fields are
// written just as given, which lets the tests send incomplete forms.
std::string form_of(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        body += "--XBOUNDARYX\r\nContent-Disposition: form-data; name=\"" + name + "\"";
        // The part named "image" is sent as a file upload with a name and a type; the others are
        // plain form fields.
        if (name == "image") body += "; filename=\"r.jpg\"\r\nContent-Type: image/jpeg";
        body += "\r\n\r\n" + value + "\r\n";
    }
    // The two dashes after the last boundary mark the end of the form.
    return body + "--XBOUNDARYX--\r\n";
}

/// A full state over a migrated store (with the run's token) and its route table.
struct Photos {
    // Members are destroyed in reverse order: the router first, then the state it was built from,
    // then the database beneath them. Reordering these fields would break that.
    server_tests::MigratedDb db;
    std::optional<server::CreatedState> created;
    std::optional<server::Router> router;

    Photos() {
        server::ServerOptions options;
        options.app_support_dir = server_tests::test_home() / "app-support";
        // The state has to exist before the next line, because the router is built from it.
        created.emplace(db.create({}, std::move(options)));
        router.emplace(server::build_router(created->state));
    }

    server::AppState& app() const { return *created->state.app(); }
    const fs::path& thumbs() const { return app().thumbs_dir; }
    // Takes the raw id and makes it safe first, so tests can pass ids with a colon and still land
    // on the path the server uses.
    fs::path thumb_of(std::string_view lr_id, bool display = false) const {
        return server::thumb_path_for(thumbs(), lrcat::safe_lr_id(lr_id), display);
    }

    // The writer is locked for this one statement and freed on return, so a route called
    // afterwards can take it.
    void sql(std::string_view text, const std::vector<db::Param>& params = {}) const {
        auto guard = app().db.writer.lock();
        auto done = guard->execute(text, params);
        EXPECT_TRUE(done) << text << ": " << done.error().message;
    }
    // A failed query, no row and a NULL value all give an empty result. An expectation of "empty"
    // therefore cannot tell them apart.
    std::optional<std::string> text(std::string_view query, const std::string& lr_id) const {
        auto guard = app().db.writer.lock();
        auto rows = guard->execute(query, {lr_id});
        if (!rows || rows->row_count() == 0) return std::nullopt;
        return rows->get_text(0, 0);
    }

    server::Response get(const std::string& target) const {
        return server_tests::call(*router, "GET", target);
    }
    server::Response post(const std::string& target) const {
        return server_tests::call(*router, "POST", target, {{"authorization", server_tests::bearer()}});
    }
    // Builds the request by hand because the form is handed over through a body reader. The reader
    // is a local object, which is enough since handle() has returned before it goes away.
    server::Response post_hires(const std::vector<std::pair<std::string, std::string>>& fields) const {
        WholeBody body(form_of(fields));
        server::Request request;
        request.method = "POST";
        request.target = request.path = "/image-hires";
        request.headers = {{"authorization", server_tests::bearer()}, {"host", "127.0.0.1:3947"},
                           {"content-type", "multipart/form-data; boundary=XBOUNDARYX"}};
        request.body_reader = &body;
        return router->handle(request);
    }

    // Looks at the pending actions without taking them out, so counts add up over a test: 8, then
    // 16, then 20. It also checks that each request has background priority.
    std::vector<std::string> queued_hires() const {
        std::lock_guard lock(app().pending_mutex);
        std::vector<std::string> ids;
        for (const auto& action : app().pending_actions)
            if (auto hires = action.get<server::PendingAction::RequestHires>()) {
                EXPECT_EQ(hires->prio, server::HiresPrio::background);
                ids.push_back(hires->lr_id);
            }
        return ids;
    }

    // Drains the queue without waiting and returns the names seen. The events are used up, so a
    // second call reports only what arrived in between.
    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (;;) {
            auto got = created->events.recv_for(std::chrono::milliseconds(0));
            // A lagged result says that events were missed, not that the queue is empty, so
            // reading goes on.
            if (got.kind == rt::Received<server::UIEvent>::Kind::lagged) continue;
            if (!got.value) break;
            names.push_back(server::page_event(*got.value).first);
        }
        return names;
    }
};

// Bytes without a readable header give 0x0, so a bad answer shows up as a failed comparison and
// the test can go on.
std::pair<std::uint32_t, std::uint32_t> dims_of(const std::string& body) {
    return server::jpeg_header_dims(bytes_of(body)).value_or(std::pair{0u, 0u});
}

// The long side is brought to 96: 533 * 96 / 800 = 63.96, which gives 96x64.
TEST(ThumbnailRoute, ExtraSmallIsMadeCachedAndCacheable) {
    Photos photos;
    write_bytes(photos.thumb_of("fp:0a1b"), fixtures::jpeg(800, 533));
    // A version in the address, even 0, makes the answer cacheable for a year, since a changed
    // picture gets a new address. The same request without "v" must answer "no-store".
    auto answer = photos.get("/thumbnail/fp:0a1b?s=xs&v=0");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("content-type"), "image/jpeg");
    EXPECT_EQ(answer.header("cache-control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(dims_of(answer.body), (std::pair{96u, 64u}));
    // The shards come from the safe id "fp_0a1b": "fp" and "_0".
    const auto xs = photos.thumbs() / "xs" / "fp" / "_0" / "fp_0a1b.jpg";
    ASSERT_TRUE(fs::exists(xs));
    // The next request reads the cached file, even with its source gone.
    fs::remove(photos.thumb_of("fp:0a1b"));
    auto again = photos.get("/thumbnail/fp:0a1b?s=xs");
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.header("cache-control"), "no-store");
    EXPECT_EQ(again.body, answer.body);
}

/// Waits, two seconds at most, until files written now are stamped (from the coarse real-time
/// clock) later than `file` was last written; false when that never came.
bool file_clock_passed(const fs::path& file) {
    struct ::stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    // Seconds and nanoseconds are paired so that they compare in that order.
    const auto stamp = std::pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return testing_support::wait_until(
        [&] {
            struct ::timespec now {};
            ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
            // The comparison is strict: a file written in the same clock tick would get an equal
            // stamp, and its age could not settle which of two files is newer.
            return std::pair(now.tv_sec, now.tv_nsec) > stamp;
        },
        std::chrono::seconds(2));
}

// A thumbnail written after its small picture was made (another program's edit, a restore, a
// photo removed and added again under the same key) is what "?s=xs" shows next; a small picture
// made after its thumbnail is read from its file.
TEST(ThumbnailRoute, ExtraSmallFollowsAThumbnailWrittenAfterIt) {
    struct Case {
        const char* name;
        bool removed_first; ///< the thumbnail deleted, as the removals do, before the new one
    };
    // Both cases must end alike. Deleting the thumbnail first leaves the small file behind, so
    // that leftover must not outlive the new thumbnail.
    for (const Case c :
         {Case{"rewritten in place", false}, Case{"removed, then added again", true}}) {
        SCOPED_TRACE(c.name);
        Photos photos;
        const fs::path thumb = photos.thumb_of("fp:9c2e");
        const fs::path xs = photos.thumbs() / "xs" / "fp" / "_9" / "fp_9c2e.jpg";
        // The first thumbnail is wide and its replacement tall, so the shape of the small picture,
        // 96x64 or 64x96, tells which one it was made from.
        write_bytes(thumb, fixtures::jpeg(800, 533));
        ASSERT_EQ(dims_of(photos.get("/thumbnail/fp:9c2e?s=xs").body), (std::pair{96u, 64u}));
        ASSERT_TRUE(fs::exists(xs));
        if (c.removed_first) {
            fs::remove(thumb);
            // No thumbnail file: the small file is all there is.
            EXPECT_EQ(dims_of(photos.get("/thumbnail/fp:9c2e?s=xs").body), (std::pair{96u, 64u}));
        }
        // Without this wait the new thumbnail could carry the same time as the small file and
        // would not count as newer.
        ASSERT_TRUE(file_clock_passed(xs));
        ASSERT_TRUE(server::write_thumb_file(thumb, text_of(fixtures::jpeg(533, 800))));

        const auto fresh = photos.get("/thumbnail/fp:9c2e?s=xs");
        ASSERT_EQ(fresh.status, 200);
        EXPECT_EQ(dims_of(fresh.body), (std::pair{64u, 96u}));
        // The small file on disk must be rebuilt as well, not just the answer; otherwise the stale
        // one would still be there for later requests.
        EXPECT_EQ(dims_of(text_of(*server::read_whole_file(xs))), (std::pair{64u, 96u}));

        // Younger than the thumbnail, the small file is what is served.
        ASSERT_TRUE(file_clock_passed(thumb));
        // No shrink of the 533x800 thumbnail gives 10x12, so seeing that size proves the small
        // file was read and not made anew.
        ASSERT_TRUE(server::write_thumb_file(xs, text_of(fixtures::jpeg(10, 12))));
        EXPECT_EQ(dims_of(photos.get("/thumbnail/fp:9c2e?s=xs").body), (std::pair{10u, 12u}));
    }
}

TEST(ThumbnailRoute, ServesTheBestImageForEachSize) {
    Photos photos;
    // Each picture has its own size, so their bytes differ and comparing bodies shows which file
    // was served.
    const auto thumb = text_of(fixtures::jpeg(300, 200));
    const auto display = text_of(fixtures::jpeg(600, 400));
    write_bytes(photos.thumb_of("fp:1"), bytes_of(thumb));
    write_bytes(photos.thumb_of("fp:1", true), bytes_of(display));
    EXPECT_EQ(photos.get("/thumbnail/fp:1").body, display);
    // A request without a size and one with "s=2" both get the best large image, while "s=1" stays
    // with the thumbnail even when something larger exists.
    EXPECT_EQ(photos.get("/thumbnail/fp:1?s=2").body, display);
    EXPECT_EQ(photos.get("/thumbnail/fp:1?s=1").body, thumb);
    // A hi-res rendering wins over the display file.
    const auto hires = text_of(fixtures::jpeg(900, 600));
    // Put straight into the store, without the upload route, so no display file is rewritten and
    // just the order of choice is tested.
    photos.app().hires_store.with([&](server::HiresStore& s) { s.insert("fp:1", bytes_of(hires)); });
    EXPECT_EQ(photos.get("/thumbnail/fp:1").body, hires);
    EXPECT_EQ(photos.get("/thumbnail/fp:1?s=1").body, thumb);

    // No file: the stored path; no file and NULL path: 404 on every branch.
    const auto elsewhere = photos.db.dir.path() / "old" / "t.jpg";
    write_bytes(elsewhere, bytes_of(thumb));
    // "fp:2" has no file at its computed path, just a stored path to an older place. "fp:3" has
    // neither.
    photos.sql("INSERT INTO images (lr_id, thumbnail_path) VALUES ('fp:2', ?), ('fp:3', NULL)",
               {elsewhere.string()});
    EXPECT_EQ(photos.get("/thumbnail/fp:2?s=1").body, thumb);
    // With no hi-res rendering and no display file, the large size falls back to the thumbnail at
    // the stored path.
    EXPECT_EQ(photos.get("/thumbnail/fp:2").body, thumb);
    for (const char* query : {"", "?s=1", "?s=xs", "?v=3"}) {
        auto missing = photos.get(std::string("/thumbnail/fp:3") + query);
        EXPECT_EQ(missing.status, 404) << query;
        EXPECT_EQ(missing.body, "not found") << query;
        EXPECT_FALSE(missing.header("content-type")) << query;
    }
}

TEST(ThumbnailRoute, RevealShowsThePhotoElseItsDisplayFileElseItsThumbnail) {
    Photos photos;
    std::vector<fs::path> shown;
    std::mutex shown_mutex;
    // Replaces the real reveal with a recorder, so no window opens and the order of the choices
    // can be compared at the end.
    server::set_file_revealer([&](const fs::path& path) {
        std::lock_guard lock(shown_mutex);
        shown.push_back(path);
    });
    // The name holds a space and double quotes and must reach the revealer unchanged.
    const auto photo = photos.db.dir.path() / "bird \"one\".jpg";
    write_bytes(photo, fixtures::jpeg(16, 16));
    // The path stored for "fp:m" names a file that is never created, so its reveals must move on
    // to the display file and, once that is deleted, to the thumbnail.
    photos.sql("INSERT INTO images (lr_id, lr_path) VALUES ('fp:r', ?), ('fp:m', ?)",
               {photo.string(), (photos.db.dir.path() / "moved.jpg").string()});
    auto ok = photos.post("/thumbnail/fp:r/reveal");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, R"({"ok":true})");
    write_bytes(photos.thumb_of("fp:m"), fixtures::jpeg(16, 16));
    write_bytes(photos.thumb_of("fp:m", true), fixtures::jpeg(16, 16));
    EXPECT_EQ(photos.post("/thumbnail/fp:m/reveal").status, 200);
    fs::remove(photos.thumb_of("fp:m", true));
    EXPECT_EQ(photos.post("/thumbnail/fp:m/reveal").status, 200);
    fs::remove(photos.thumb_of("fp:m"));
    auto none = photos.post("/thumbnail/fp:m/reveal");
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.body, R"({"error":"thumbnail not found"})");
    EXPECT_EQ(photos.get("/thumbnail/fp:m/reveal").status, 405);
    // The recorder refers to local variables of this test, so it has to be taken out before they
    // go out of scope.
    server::set_file_revealer({});
    const std::vector<fs::path> expected = {photo, photos.thumb_of("fp:m", true),
                                            photos.thumb_of("fp:m")};
    // Four reveals were posted but three paths are expected: the one answered with 404 must not
    // have called the revealer.
    EXPECT_EQ(shown, expected);
}

TEST(HiresRoute, StoresServesAndWritesTheFittedDisplayFile) {
    Photos photos;
    // The row has to be there because the test watches its display_version to learn when the
    // display file is done.
    photos.sql("INSERT INTO images (lr_id) VALUES ('LR-1')");
    const auto big = text_of(fixtures::jpeg(3000, 2000));
    auto answer = photos.post_hires({{"lr_id", "LR-1"}, {"image", big}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, R"({"ok":true})");
    auto served = photos.get("/image-hires/LR-1");
    ASSERT_EQ(served.status, 200);
    EXPECT_EQ(served.header("content-type"), "image/jpeg");
    // The store keeps the uploaded bytes at full size; the fitting to 1600 applies to the display
    // file alone.
    EXPECT_EQ(served.body, big);
    // The display file is not taken as finished when the upload answers, so the test polls the
    // version first. A missing value counts as 0, that is, not yet done.
    ASSERT_TRUE(testing_support::wait_until([&] {
        return photos.text("SELECT CAST(display_version AS TEXT) FROM images WHERE lr_id = ?",
                           "LR-1")
                   .value_or("0") != "0";
    }));
    auto display = server::read_whole_file(photos.thumb_of("LR-1", true));
    ASSERT_TRUE(display);
    // The long side goes from 3000 to 1600 and the short one to 2000 * 1600 / 3000 = 1066.7,
    // rounded to 1067.
    EXPECT_EQ(server::jpeg_header_dims(*display), (std::pair{1600u, 1067u}));
    const auto events = photos.event_names();
    EXPECT_NE(std::find(events.begin(), events.end(), "wrenlo://image-updated"), events.end());

    // An absent field, an empty field and bytes that are not a JPEG all get the same 400 and the
    // same message, so a sender cannot tell them apart.
    const std::pair<std::vector<std::pair<std::string, std::string>>, const char*> refused[] = {
        {{{"image", big}}, "no id"},
        {{{"lr_id", ""}, {"image", big}}, "empty id"},
        {{{"lr_id", "LR-2"}}, "no image"},
        {{{"lr_id", "LR-2"}, {"image", ""}}, "empty image"},
        {{{"lr_id", "LR-2"}, {"image", "not a jpeg"}}, "not a JPEG"},
    };
    for (const auto& [fields, name] : refused) {
        auto bad = photos.post_hires(fields);
        EXPECT_EQ(bad.status, 400) << name;
        EXPECT_EQ(bad.body, R"({"error":"missing lr_id or image"})") << name;
    }
    // None of the refused uploads for this id may have left anything in the store.
    EXPECT_EQ(photos.get("/image-hires/LR-2").status, 404);
}

TEST(HiresRoute, TheTwentyFifthPhotoEvictsTheFirst) {
    Photos photos;
    const auto small = text_of(fixtures::jpeg(32, 32));
    // None of these ids has a row in the images table; an upload is stored and served without one.
    for (int i = 0; i < 25; ++i)
        ASSERT_EQ(photos.post_hires({{"lr_id", "E-" + std::to_string(i)}, {"image", small}}).status,
                  200);
    auto first = photos.get("/image-hires/E-0");
    // The eviction shows through the route as a plain 404: the hi-res address does not fall back
    // to another file.
    EXPECT_EQ(first.status, 404);
    EXPECT_EQ(first.body, "not found");
    for (int i = 1; i < 25; ++i)
        EXPECT_EQ(photos.get("/image-hires/E-" + std::to_string(i)).status, 200) << i;
}

// Lightroom photos with 400 px thumbnails, one folder photo with a small one, one folder photo
// with one larger than the size.
void seed_recalc(Photos& photos, int lightroom) {
    // At the size of 1600 a 400x300 thumbnail is too small, and a larger picture has to come from
    // Lightroom. Of the folder photos, "fp:big" can be shrunk from its own file, while "fp:small"
    // can be neither shrunk nor requested, so it appears in no count.
    for (int i = 0; i < lightroom; ++i) {
        const std::string id = "LRR-" + std::to_string(i);
        write_bytes(photos.thumb_of(id), fixtures::jpeg(400, 300));
        photos.sql("INSERT INTO images (lr_id, thumbnail_path) VALUES (?, ?)",
                   {id, photos.thumb_of(id).string()});
    }
    write_bytes(photos.thumb_of("fp:small"), fixtures::jpeg(400, 300));
    write_bytes(photos.thumb_of("fp:big"), fixtures::jpeg(2400, 1600));
    photos.sql("INSERT INTO images (lr_id, thumbnail_path) VALUES ('fp:small', ?), ('fp:big', ?)",
               {photos.thumb_of("fp:small").string(), photos.thumb_of("fp:big").string()});
}

TEST(Recalculation, WithoutThePluginNothingIsQueued) {
    Photos photos;
    seed_recalc(photos, 3);
    auto answer = photos.post("/thumbnails/recalculate");
    ASSERT_EQ(answer.status, 200);
    // needsLightroom counts the three photos that would need a new rendering; requested stays 0
    // because the plug-in has not been heard from. The one recalculated photo is "fp:big". The
    // keys come out in alphabetical order, so the text can be compared whole.
    EXPECT_EQ(answer.body, R"({"lrConnected":false,"needsLightroom":3,"ok":true,"recalculated":1,"requested":0,"size":1600})");
    EXPECT_TRUE(photos.queued_hires().empty());
    // 2400x1600 fitted into 1600 gives 1600x1067, written over the thumbnail itself. The new
    // version number lets pages fetch the changed picture.
    EXPECT_EQ(server::jpeg_header_dims(*server::read_whole_file(photos.thumb_of("fp:big"))),
              (std::pair{1600u, 1067u}));
    EXPECT_NE(photos.text("SELECT CAST(thumb_version AS TEXT) FROM images WHERE lr_id = ?", "fp:big")
                  .value_or("0"),
              "0");
    // No run is active, as there was nothing to wait for, yet the counts of the last recalculation
    // stay readable.
    EXPECT_EQ(photos.get("/thumbnails/recalculate").body,
              R"({"active":false,"completed":0,"lrConnected":false,"needsLightroom":3,"recalculated":1,"total":0})");
}

TEST(Recalculation, FeedsThePluginEightAtATimeSixteenOutstanding) {
    Photos photos;
    seed_recalc(photos, 20);
    // The plug-in counts as connected when it was seen recently; stamping the present time stands
    // in for its poll.
    photos.app().lr_last_seen.set(server::thumb_version_now());
    auto answer = json::parse(photos.post("/thumbnails/recalculate").body);
    EXPECT_EQ(answer["lrConnected"], true);
    EXPECT_EQ(answer["requested"], 20);
    EXPECT_EQ(answer["needsLightroom"], 0);
    // The POST hands over the first 8 of the 20 by itself. The other 12 wait for later feeds.
    auto queued = photos.queued_hires();
    ASSERT_EQ(queued.size(), 8u);
    EXPECT_EQ(queued.front(), "LRR-0");

    // Passing the time in lets the test step over the 45-second limit without sleeping.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(server::feed_recalc_at(photos.created->state, t0));
    EXPECT_EQ(photos.queued_hires().size(), 16u);
    // 16 sent, none back: nothing more until one comes back or 45 s pass.
    EXPECT_FALSE(server::feed_recalc_at(photos.created->state, t0 + std::chrono::seconds(45)));
    // Past the limit the unanswered requests no longer block the feed, so the last 4 go out: 8 + 8
    // + 4 = 20.
    EXPECT_TRUE(server::feed_recalc_at(photos.created->state, t0 + std::chrono::seconds(46)));
    EXPECT_EQ(photos.queued_hires().size(), 20u);

    // A rendering that comes back is counted.
    ASSERT_EQ(photos.post_hires({{"lr_id", "LRR-3"}, {"image", text_of(fixtures::jpeg(1600, 1200))}})
                  .status,
              200);
    auto progress = json::parse(photos.get("/thumbnails/recalculate").body);
    // One of 20 has come back, so the run goes on, and for that time the server reports background
    // writing.
    EXPECT_EQ(progress["active"], true);
    EXPECT_EQ(progress["completed"], 1);
    EXPECT_EQ(progress["total"], 20);
    EXPECT_TRUE(server::background_writing(photos.created->state));
}

TEST(Recalculation, NothingIsHandedOverDuringALightroomBatch) {
    Photos photos;
    seed_recalc(photos, 4);
    {
        // The inner block frees the mutex before the route runs; the second block below does the
        // same before the feed is called.
        std::lock_guard lock(photos.app().work.batch_mutex);
        photos.app().work.batch.status = server::BatchStatus::running;
        photos.app().work.batch.kind = "lr";
    }
    photos.app().lr_last_seen.set(server::thumb_version_now());
    auto answer = json::parse(photos.post("/thumbnails/recalculate").body);
    // The four photos are accepted into the run although none is handed over yet. The batch delays
    // the requests and does not cancel them.
    EXPECT_EQ(answer["requested"], 4);
    EXPECT_TRUE(photos.queued_hires().empty());
    EXPECT_FALSE(server::feed_recalc(photos.created->state));
    {
        std::lock_guard lock(photos.app().work.batch_mutex);
        // Just the status changes; the kind is still "lr". A batch that is no longer running does
        // not hold the feed back.
        photos.app().work.batch.status = server::BatchStatus::idle;
    }
    // The plug-in's poll runs the feed through its seam.
    EXPECT_TRUE(server::run_feed_recalc(photos.created->state));
    // Four is below the batch size of 8, so one feed hands over all of them.
    EXPECT_EQ(photos.queued_hires().size(), 4u);
}

TEST(Recalculation, AnUnansweredRunEndsOnceItsRequestsExpired) {
    Photos photos;
    seed_recalc(photos, 2);
    photos.app().lr_last_seen.set(server::thumb_version_now());
    (void)photos.post("/thumbnails/recalculate");
    const auto t0 = std::chrono::steady_clock::now();
    // The POST has already sent both requests, so there is nothing to hand over, but the run stays
    // active while their answers may still come.
    EXPECT_FALSE(server::feed_recalc_at(photos.created->state, t0));
    EXPECT_TRUE(photos.app().recalc_progress.get().active);
    // After 50 s both requests are past the 45-second limit and none are left to send. The call
    // again returns false, since nothing was handed over, but it closes the run, so a plug-in that
    // went away cannot keep it active for good.
    EXPECT_FALSE(server::feed_recalc_at(photos.created->state, t0 + std::chrono::seconds(50)));
    EXPECT_FALSE(photos.app().recalc_progress.get().active);
}

// The fixture catalog "Cat" with "G-1" cached at 256, 512, 1024 and 2048 (NULL orientation).
struct CatalogPhotos : Photos {
    // The base class is built first, so the database's temporary folder exists by the time the
    // fixture is placed in it.
    testing_support::LrcatFixture fx = testing_support::make_lrcat_fixture(db.dir.path() / "cat");
    CatalogPhotos() {
        testing_support::write_level(fx.previews, "ABCD-1111", "d1", 512, 512, 341);
        testing_support::write_level(fx.previews, "ABCD-1111", "d1", 2048, 2048, 1365);
        // Photos refer to their catalog by name, and this row turns the name 'Cat' into the path
        // of the fixture's catalog.
        sql("INSERT INTO catalogs (name, path) VALUES ('Cat', ?)", {fx.catalog.string()});
    }
};

TEST(LocalHires, BuildsFromTheLightroomPreviewCache) {
    CatalogPhotos photos;
    photos.sql("INSERT INTO images (lr_id, catalog) VALUES ('G-1', 'Cat')");
    // An older rendering is placed in the store on purpose. It would win over the new display
    // file, so the build has to remove it, which the 404 below confirms.
    photos.app().hires_store.with(
        [](server::HiresStore& s) { s.insert("G-1", fixtures::jpeg(8, 8)); });
    auto answer = photos.post("/thumbnail/G-1/local-hires");
    ASSERT_EQ(answer.status, 200);
    auto body = json::parse(answer.body);
    EXPECT_EQ(body["ok"], true) << answer.body;
    // Of the four cached levels the largest is chosen, and at 2048 it is not marked as low
    // resolution.
    EXPECT_EQ(body["longEdge"], 2048);
    EXPECT_EQ(body["lowRes"], false);
    EXPECT_GT(body["displayVersion"].get<std::int64_t>(), 0);
    // The level's file and its orientation are recorded in the row. The catalog's orientation is
    // NULL for this photo, and "AB" is what gets stored.
    EXPECT_EQ(photos.text("SELECT preview_orient FROM images WHERE lr_id = ?", "G-1"), "AB");
    EXPECT_TRUE(photos.text("SELECT preview_path FROM images WHERE lr_id = ?", "G-1")
                    .value_or("")
                    .ends_with("ABCD-1111-d1_2048"));
    EXPECT_EQ(photos.get("/image-hires/G-1").status, 404);

    // Without a row: the catalog the plug-in reports still gives the image.
    photos.app().lr_catalog_path.set(photos.fx.catalog.string());
    photos.sql("DELETE FROM images WHERE lr_id = 'G-1'");
    EXPECT_EQ(json::parse(photos.post("/thumbnail/G-1/local-hires").body)["longEdge"], 2048);
}

TEST(LocalHires, PhotoFileCloudPhotoAndNothing) {
    Photos photos;
    const auto photo = photos.db.dir.path() / "small.jpg";
    write_bytes(photo, fixtures::jpeg(1000, 800));
    // This catalog has a name but no path, so it offers no preview cache to read.
    photos.sql("INSERT INTO catalogs (name) VALUES ('Cloud')");
    photos.sql("INSERT INTO images (lr_id, lr_path) VALUES ('fp:s', ?)", {photo.string()});
    photos.sql("INSERT INTO images (lr_id, catalog) VALUES ('lc:abc', 'Cloud'), ('fp:n', NULL)");
    auto built = json::parse(photos.post("/thumbnail/fp:s/local-hires").body);
    EXPECT_EQ(built["longEdge"], 1000);
    // The photo is not enlarged: its long edge stays at 1000 and the answer marks it as low
    // resolution.
    EXPECT_EQ(built["lowRes"], true);
    // The picture came from the photo file and not from a preview level, so no preview path is
    // recorded.
    EXPECT_FALSE(photos.text("SELECT preview_path FROM images WHERE lr_id = ?", "fp:s"));
    // One photo has a catalog without a path, the other neither file nor catalog. Both answer with
    // a reason in the body, so a caller has to read "ok" to learn that no image was built.
    for (const char* id : {"lc:abc", "fp:n"})
        EXPECT_EQ(photos.post(std::string("/thumbnail/") + id + "/local-hires").body,
                  R"({"ok":false,"reason":"unavailable"})")
            << id;
}

TEST(LocalHires, ABuildPastTheLimitAnswersTimeoutWithItsStage) {
    Photos photos;
    const auto photo = photos.db.dir.path() / "slow.jpg";
    write_bytes(photo, fixtures::jpeg(64, 64));
    photos.sql("INSERT INTO images (lr_id, lr_path) VALUES ('fp:slow', ?)", {photo.string()});
    auto release = std::make_shared<std::promise<void>>();
    // A shared future can be copied, so the hook owns its own handle on the signal and does not
    // depend on this test's local variables.
    std::shared_future<void> released = release->get_future().share();
    // The hook holds the build until the promise is set, while the limit is cut to 50 ms. The
    // timeout is therefore certain and the test stays short.
    server::set_local_hires_hooks({std::chrono::milliseconds(50), [released] { released.wait(); }});
    auto answer = photos.post("/thumbnail/fp:slow/local-hires");
    // The held build is let go as soon as the answer is in; without this it would wait for good.
    // The hooks are cleared afterwards so that other tests run with the normal limit.
    release->set_value();
    server::set_local_hires_hooks({});
    // The build was held at its first stage, and the answer names the stage that was reached when
    // time ran out.
    EXPECT_EQ(answer.body, R"({"ok":false,"reason":"timeout","stage":"start"})");
    // The log line carries the id, the extension, the file size in bytes and the stage, so a slow
    // build can be traced to its photo.
    EXPECT_NE(server_tests::log_text().find(
                  "[hires] I495 local display build timed out after 15s: lr_id=fp:slow ext=jpg size=" +
                  std::to_string(fs::file_size(photo)) + " stage=start"),
              std::string::npos);
}

} // namespace thumbnail_routes_test
