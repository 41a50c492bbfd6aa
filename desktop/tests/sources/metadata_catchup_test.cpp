// The metadata catch-up: which Apple Photos sources are offered a re-read, and the queue entry
// a request for one local source makes.
#include "desktop/metadata/metadata_catchup.hpp"
#include "desktop/metadata/metadata_batch.hpp"

#include "desktop/sources/source_kinds.hpp"
#include "desktop/tests/sources/sources_fixture.hpp"

#include <algorithm>
#include <mutex>

namespace metadata_catchup_test {

using json = nlohmann::json;

// Drives the /source/metadata routes against a seeded database and checks which sources are
// offered a re-read, what a request answers and what it leaves in the queue. The fixture stores
// six sources of differing kind, size and metadata share. Tests overwrite the shared batch record
// to pretend that a batch is on, so a posted job stays in the queue, where it can be inspected or
// dropped. The selection test builds its own source from real JPEG files instead and records
// through a hook which photos are read.
class MetadataCatchup : public ::testing::Test {
protected:
    void SetUp() override {
        // The sizes sit on either side of the limits: 19 photos are too few and 20 are enough,
        // while 2 of 40 with metadata (5%) is too many and 2 of 41 (about 4.9%) is still offered.
        // F and L have no metadata but are not Apple sources.
        f.sql("INSERT INTO catalogs (name, path, kind) VALUES ('A19', '', 'apple'), ('A20', '', "
              "'apple'), ('A40', '', 'apple'), ('A41', '', 'apple'), ('F', '/f', 'folder'), "
              "('L', '/l.lrcat', NULL)");
        // Photos per source; the first `meta` of them have a camera model or only a latitude,
        // the rest an empty camera model and no position.
        for (const auto& [name, photos, meta] :
             {std::tuple{"A19", 19, 0}, {"A20", 20, 0}, {"A40", 40, 2}, {"A41", 41, 2},
              {"F", 25, 0}, {"L", 30, 0}})
            f.sql("INSERT INTO images (lr_id, catalog, camera_model, lat) SELECT ? || '-' || i, "
                  "?, CASE WHEN i = 0 AND i < ? THEN 'EOS R5' ELSE '' END, CASE WHEN i = 1 AND i "
                  "< ? THEN 45.0 END FROM range(?) t(i)",
                  {name, name, meta, meta, photos});
    }
    /// The listed sources, by name.
    json listed() {
        const json answer = f.get_json("/source/metadata/catchup");
        EXPECT_EQ(answer["ok"], true);
        std::vector<json> sources(answer["sources"].begin(), answer["sources"].end());
        // Sorting by name keeps the comparisons independent of the order the route answers in.
        std::sort(sources.begin(), sources.end(),
                  [](const json& a, const json& b) { return a["name"] < b["name"]; });
        return sources;
    }
    // Changes only the status and name, under the batch's own lock. No work stands behind a batch
    // set to running here, so it lasts until a test sets another status.
    void set_batch(server::BatchStatus status, std::string name) {
        std::lock_guard lock(f.app().work.batch_mutex);
        f.app().work.batch.status = status;
        f.app().work.batch.name = std::move(name);
    }
    sources_fixture::Sources f;
};

TEST_F(MetadataCatchup, ListsAppleSourcesMostlyWithoutMetadata) {
    const json a20 = {{"name", "A20"}, {"photos", 20}, {"withMeta", 0}};
    const json a41 = {{"name", "A41"}, {"photos", 41}, {"withMeta", 2}};
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    EXPECT_EQ(listed(), (json{a20, a41}));
    for (server::BatchStatus status : {server::BatchStatus::running, server::BatchStatus::paused}) {
        set_batch(status, "A20");
        EXPECT_EQ(listed(), (json{a41})) << "the running or paused batch's source is left out";
    }
    // The name is still A20, so it is the ended status that brings the source back to the list.
    set_batch(server::BatchStatus::done, "A20");
    EXPECT_EQ(listed(), (json{a20, a41}));

    // Without this switch a request for an Apple source is refused with apple_import_disabled, as
    // the next test shows.
    server::set_import_on(f.state(), source::SourceKind::apple, true);
    // The last batch is marked done, so nothing stands in the way and the answer is "queued":
    // false.
    EXPECT_EQ(f.post_json("/source/metadata", {{"name", "A41"}}),
              (json{{"ok", true}, {"name", "A41"}, {"queued", false}}));
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(listed(), (json{a20})) << "asked for once, never offered again";
    // The mark is a settings row named after the source, so it does not depend on the job staying
    // in the queue.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM settings WHERE key = 'metadata_catchup_done:A41' AND "
                      "value = '1'"),
              1);

    // A job that waits behind another batch and is then dropped from the queue still took its
    // source off the list.
    set_batch(server::BatchStatus::running, "Other");
    EXPECT_EQ(f.post_json("/source/metadata", {{"name", "A20"}}),
              (json{{"ok", true}, {"name", "A20"}, {"queued", true}}));
    {
        std::lock_guard lock(f.app().work.queue_mutex);
        // Empties the queue before the job could start, so what follows can only come from the
        // request itself.
        f.app().work.queue.clear();
    }
    set_batch(server::BatchStatus::cancelled, "Other");
    // The list is empty although A20 still has 20 photos without metadata and no job waits for it:
    // the request, not a finished read, takes a source off the list.
    EXPECT_EQ(listed(), json::array());
}

TEST_F(MetadataCatchup, RequestRefusalsAndTheQueuedFolderJob) {
    struct Case {
        json body;
        json answer;
    };
    // L is refused for its NULL kind. A20 is a valid source, but this test has not turned the
    // Apple import on.
    const Case refusals[] = {
        {{{"name", "Nobody"}}, {{"ok", false}, {"error", "unknown_source"}}},
        {{{"name", "L"}}, {{"ok", false}, {"error", "not_a_local_source"}}},
        {{{"name", "A20"}}, {{"ok", false}, {"error", "apple_import_disabled"}}},
    };
    for (const Case& c : refusals)
        EXPECT_EQ(f.post_json("/source/metadata", c.body), c.answer) << c.body.dump();
    // A refusal must leave no mark, or the source would drop off the list without having been
    // read.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM settings WHERE key LIKE 'metadata_catchup_done:%'"), 0);
    // A body without a name is turned down by HTTP status, unlike the refusals above, which answer
    // with an error text.
    EXPECT_EQ(f.post("/source/metadata", json{{"selection", {"d:x"}}}.dump()).status, 422);

    // Another batch runs: the job waits, and asking again adds nothing.
    set_batch(server::BatchStatus::running, "Other");
    const json body = {{"name", "F"}, {"selection", {"d:2024", "f:2024/a.jpg"}}};
    const json queued = {{"ok", true}, {"name", "F"}, {"queued", true}};
    EXPECT_EQ(f.post_json("/source/metadata", body), queued);
    EXPECT_EQ(f.post_json("/source/metadata", body), queued);
    {
        std::lock_guard lock(f.app().work.queue_mutex);
        // Two requests left one entry. The assertion also guards front(), which is undefined on an
        // empty queue.
        ASSERT_EQ(f.app().work.queue.size(), 1u);
        const server::QueueEntry& entry = f.app().work.queue.front();
        EXPECT_EQ(entry.kind, "metadata");
        EXPECT_EQ(entry.source, "F");
        // get_if gives null when the entry holds another kind of work, so the pointer is checked
        // before the fields are read.
        const auto* job = std::get_if<server::Metadata>(&entry.work);
        ASSERT_TRUE(job);
        EXPECT_EQ(job->source, "F");
        EXPECT_EQ(job->mode, "folder");
        EXPECT_EQ(job->ids, (std::vector<std::string>{"d:2024", "f:2024/a.jpg"}));
        // Drops the entry while the made-up batch still counts as running, so no job is left to
        // start once the batch is set to idle. The references taken above end here.
        f.app().work.queue.clear();
    }
    set_batch(server::BatchStatus::idle, "");
}

// The scope chooser sends its folders as {"nodes": [..]}: only their photos are read, as with a
// bare list; any other selection is refused before anything is queued.
TEST(MetadataCatchupSelection, IsAListOrTheNodesOfAnObject) {
    sources_fixture::Sources f;
    const std::filesystem::path root = f.dir() / "Photos";
    for (const char* name : {"2024/a.jpg", "2025/b.jpg", "2025/Birds/c.jpg"})
        sources_fixture::Sources::jpeg(root / name);
    f.post_json("/source/add", {{"path", root.string()}});
    ASSERT_TRUE(f.settle());

    std::mutex mutex;
    std::vector<std::string> read;
    // The paths are compared as text by lexically_relative, so the root is resolved first; through
    // a symbolic link the result would otherwise not be a plain "2025/b.jpg".
    server::metadata_read_for_tests = [&, home = std::filesystem::canonical(root)](
                                          const server::MetaWorkItem& item) {
        std::lock_guard lock(mutex);
        read.push_back(std::filesystem::path(item.path).lexically_relative(home).string());
    };
    // Clears the global hook on every way out, a failed ASSERT included. Declared after the mutex
    // and the list, it is destroyed before them, so the hook does not outlive what it captures by
    // reference.
    struct Unhook {
        ~Unhook() { server::metadata_read_for_tests = {}; }
    } unhook;
    struct Case {
        const char* selection;
        std::vector<std::string> read;
    };
    // "d:2025" takes in the subfolder Birds, "f:2025" just the photos directly in 2025, and an
    // empty node list means the whole source. The expected names are in byte order, where "B"
    // comes before "b".
    const Case cases[] = {
        {R"(["d:2025"])", {"2025/Birds/c.jpg", "2025/b.jpg"}},
        {R"({"nodes": ["d:2025"]})", {"2025/Birds/c.jpg", "2025/b.jpg"}},
        {R"({"nodes": ["f:2025"]})", {"2025/b.jpg"}},
        {R"({"nodes": []})", {"2024/a.jpg", "2025/Birds/c.jpg", "2025/b.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection);
        read.clear();
        const server::Response answer =
            f.post("/source/metadata", sources_fixture::selection_body("Photos", c.selection));
        ASSERT_EQ(answer.status, 200) << answer.body;
        ASSERT_TRUE(f.settle());
        // Held to the end of this round only; the hook needs the same mutex during the next
        // request.
        std::lock_guard lock(mutex);
        std::sort(read.begin(), read.end());
        EXPECT_EQ(read, c.read);
    }

    read.clear();
    sources_fixture::expect_selections_refused(f, "/source/metadata", "Photos");
    // Locked after the requests, not before: a read started by mistake would block in the hook
    // instead of showing up in the list.
    std::lock_guard lock(mutex);
    EXPECT_EQ(read, std::vector<std::string>{});
}

} // namespace metadata_catchup_test
