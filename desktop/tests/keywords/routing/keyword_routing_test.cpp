// Keyword routing: where a keyword change of a photo goes by its catalog kind, the open
// catalog and the plug-in's last heartbeat; field writes; stored keyword texts.
#include "desktop/keywords/keyword_routing.hpp"

#include "core/tests/support/test_support.hpp"
#include "core/source_scan/file_facts.hpp"
#include "core/tests/tools/image_fixtures.hpp"
#include "core/xmp/files.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/metadata/own_writes.hpp"
#include "desktop/lightroom/pending_action.hpp"
#include "desktop/server/ui_events.hpp"
#include "desktop/tests/keywords/routing/queued_actions.hpp"
#include "desktop/tests/metadata/metadata_fixture.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <utime.h>

namespace keyword_routing_test {

using metadata_tests::MetadataState;
using json = nlohmann::json;

const std::string kRoot = "Wrenlo Tree Of Life";

struct Routing : MetadataState {
    Routing() {
        state().app()->settings.with([](server::ServerSettings& s) {
            s.auto_write_keywords = true;
            s.auto_write_hierarchical = true;
        });
    }
    /// The plug-in holds `catalog` open and was heard from `age` seconds ago.
    void plugin(std::optional<std::string> catalog, std::int64_t age) {
        state().app()->lr_open_catalog.set(std::move(catalog));
        state().app()->lr_last_seen.set(static_cast<std::int64_t>(server::unix_seconds_now()) - age);
    }
    std::vector<json> queued() { return keyword_routing_tests::queued_actions(state()); }
    /// (catalog, op, keywords) of every parked row, in order.
    std::vector<std::tuple<std::string, std::string, json>> parked() {
        auto rows = sql("SELECT catalog, op, keywords FROM pending_keywords ORDER BY id");
        std::vector<std::tuple<std::string, std::string, json>> out;
        for (std::size_t r = 0; r < rows.row_count(); ++r)
            out.emplace_back(rows.get_text(r, 0).value_or(""), rows.get_text(r, 1).value_or(""),
                             json::parse(rows.get_text(r, 2).value_or("null")));
        return out;
    }
    void route(const keywords::KwAction& action, std::optional<std::int64_t> at = std::nullopt) {
        server::route_kw_action(state(), action, false, at);
    }
};

keywords::KwAction writing(const std::string& lr_id, std::vector<std::string> lineage) {
    keywords::KwAction action;
    action.lr_id = lr_id;
    action.lineage = std::move(lineage);
    action.writes = true;
    return action;
}

TEST(RoutingPluginConnected, HeartbeatAgeWithAndWithoutReferenceTime) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> seen;
        std::uint64_t now;
        std::optional<std::int64_t> at;
        bool connected;
    };
    const Case cases[] = {
        {"never heard", std::nullopt, 1000, std::nullopt, false},
        {"fresh", 990, 1000, std::nullopt, true},
        {"29 s", 971, 1000, std::nullopt, true},
        {"30 s", 970, 1000, std::nullopt, false},
        {"heard after now (clock moved back)", 1100, 1000, std::nullopt, true},
        {"batch began 29 s after the heartbeat", 900, 1000, 929, true},
        {"batch began 30 s after the heartbeat", 900, 1000, 930, false},
        {"reference time later than now counts as now", 900, 1000, 5000, false},
        {"reference time before the heartbeat", 900, 1000, 800, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(server::routing_plugin_connected(c.seen, c.now, c.at), c.connected);
    }
}

TEST(RouteKwAction, LightroomPhotoGoesToThePluginOrIsParked) {
    struct Case {
        const char* name;
        std::optional<std::string> open;
        std::int64_t age;
        std::string photo_catalog;
        std::optional<std::int64_t> at_age; ///< reference time, seconds before now
        bool queued;
    };
    const Case cases[] = {
        {"open catalog, fresh heartbeat", "A", 1, "A", std::nullopt, true},
        {"another catalog open", "B", 1, "A", std::nullopt, false},
        {"catalog names compared exactly", "a", 1, "A", std::nullopt, false},
        {"plug-in silent 30 s", "A", 31, "A", std::nullopt, false},
        {"batch began while connected", "A", 100, "A", 71, true},
        {"batch began after the plug-in fell silent", "A", 100, "A", 69, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Routing fixture;
        fixture.add_photo("p1", c.photo_catalog, "lightroom");
        fixture.plugin(c.open, c.age);
        std::optional<std::int64_t> at;
        if (c.at_age) at = static_cast<std::int64_t>(server::unix_seconds_now()) - *c.at_age;
        fixture.route(writing("p1", {"Aves", "Ardea cinerea"}), at);
        const json keywords = {kRoot, "Aves", "Ardea cinerea"};
        if (c.queued) {
            EXPECT_EQ(fixture.queued(),
                      (std::vector<json>{{{"type", "write_keywords"}, {"lr_id", "p1"}, {"keywords", keywords}}}));
            EXPECT_TRUE(fixture.parked().empty());
        } else {
            EXPECT_TRUE(fixture.queued().empty());
            ASSERT_EQ(fixture.parked().size(), 1u);
            EXPECT_EQ(fixture.parked()[0], std::make_tuple(c.photo_catalog, std::string("write"), keywords));
        }
    }
}

TEST(RouteKwAction, PhotoWithoutCatalogIsQueuedEvenWithLightroomClosed) {
    Routing fixture;
    fixture.sql("INSERT INTO images (lr_id) VALUES ('p1')");
    fixture.route(writing("p1", {"Aves"}));
    // A photo unknown to the database is routed the same way.
    fixture.route(writing("ghost", {"Aves"}));
    auto queued = fixture.queued();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0]["lr_id"], "p1");
    EXPECT_EQ(queued[1]["lr_id"], "ghost");
    EXPECT_TRUE(fixture.parked().empty());
}

TEST(RouteKwAction, CloudAndApplePhotosGoNowhere) {
    for (const char* kind : {"apple", "google", "lrcloud"}) {
        SCOPED_TRACE(kind);
        Routing fixture;
        fixture.add_photo("p1", "C", kind);
        fixture.plugin("C", 0);
        auto action = writing("p1", {"Aves"});
        action.remove_names = {"Old"};
        action.thesaurus_add = {{"Thes", "Bird"}};
        fixture.route(action);
        EXPECT_TRUE(fixture.queued().empty());
        EXPECT_TRUE(fixture.parked().empty());
    }
}

TEST(RouteKwAction, HierarchicalOffStopsWritesButNotRemovals) {
    Routing fixture;
    fixture.add_photo("p1", "A", "lightroom");
    fixture.plugin("A", 0);
    fixture.state().app()->settings.with([](server::ServerSettings& s) { s.auto_write_hierarchical = false; });
    auto action = writing("p1", {"Aves", "Ardea cinerea"});
    action.remove_names = {"Aves", "Egretta garzetta"};
    fixture.route(action);
    EXPECT_EQ(fixture.queued(), (std::vector<json>{{{"type", "remove_keywords"},
                                                   {"lr_id", "p1"},
                                                   {"keywords", {kRoot, "Aves", "Egretta garzetta"}},
                                                   {"root", kRoot}}}));
}

TEST(RouteKwAction, RemovalUnderAnotherRootIsParkedWithTheRootMarker) {
    Routing fixture;
    fixture.add_photo("p1", "A", "lightroom");
    fixture.plugin("B", 0);
    keywords::KwAction action;
    action.lr_id = "p1";
    action.thesaurus_remove = {{"Old Root", "Aves", "Heron"}, {"Old Root", "Aves", "Egret"},
                               {"Old Root", "X", "Heron"}, {}, {"Other", "Owl"}};
    fixture.route(action);
    const auto rows = fixture.parked();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], std::make_tuple(std::string("A"), std::string("remove"),
                                       json{"\x1froot:Old Root", "Heron", "Egret"}));
    EXPECT_EQ(rows[1], std::make_tuple(std::string("A"), std::string("remove"),
                                       json{"\x1froot:Other", "Owl"}));
}

TEST(RouteKwAction, ThesaurusPathsAreWrittenInsteadOfTheBuiltLineage) {
    Routing fixture;
    fixture.add_photo("p1", "A", "lightroom");
    fixture.plugin("A", 0);
    auto action = writing("p1", {"Aves", "Ardea cinerea"});
    action.thesaurus_add = {{"Thes", "Birds", "Heron"}, {"Thes", "Waders"}};
    fixture.route(action);
    EXPECT_EQ(fixture.queued(),
              (std::vector<json>{
                  {{"type", "write_keywords"}, {"lr_id", "p1"}, {"keywords", {"Thes", "Birds", "Heron"}}},
                  {{"type", "write_keywords"}, {"lr_id", "p1"}, {"keywords", {"Thes", "Waders"}}}}));
}

TEST(RouteLrWrite, OneParkedRowPerPhotoAndOpOneQueuedActionWhenEqual) {
    Routing fixture;
    fixture.add_photo("p1", "A", "lightroom");
    fixture.plugin("B", 0);
    server::PendingAction::WriteFields fields;
    fields.lr_id = "p1";
    fields.title = "Heron";
    server::route_lr_write(fixture.state(), "p1", fields, "fields");
    server::route_lr_write(fixture.state(), "p1", fields, "fields");
    server::route_lr_write(fixture.state(), "p1", server::PendingAction::WriteLocation{"p1"}, "location");
    EXPECT_EQ(fixture.parked(),
              (std::vector<std::tuple<std::string, std::string, json>>{
                  {"A", "fields", json::array()}, {"A", "location", json::array()}}));
    EXPECT_TRUE(fixture.queued().empty());

    fixture.plugin("A", 0);
    server::route_lr_write(fixture.state(), "p1", fields, "fields");
    server::route_lr_write(fixture.state(), "p1", fields, "fields");
    fields.title = "Egret";
    server::route_lr_write(fixture.state(), "p1", fields, "fields");
    auto queued = fixture.queued();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0]["title"], "Heron");
    EXPECT_EQ(queued[1]["title"], "Egret");
}

// A folder photo with its JPEG on disk and its row describing the file as scanned.
struct FolderJpeg {
    std::filesystem::path file;
    FolderJpeg(Routing& fixture, const std::string& lr_id, const std::string& kind) {
        file = fixture.dir() / (lr_id + ".jpg");
        const auto bytes = fixtures::jpeg(16, 16);
        testing_support::write_file(file, std::string(bytes.begin(), bytes.end()));
        struct ::utimbuf times {1'000'000'000, 1'000'000'000};
        EXPECT_EQ(::utime(file.c_str(), &times), 0);
        fixture.add_photo(lr_id, "F-" + kind, kind);
        const auto stat = source_scan::file_stat(file);
        fixture.sql("UPDATE images SET lr_path = ?, file_mtime = ?, file_size = ?, file_ino = ? WHERE lr_id = ?",
                    {file.string(), stat->mtime, stat->size, stat->ino, lr_id});
    }
};

TEST(WriteKeywordsIntoFile, FolderJpegGetsThePacketAndIsRestamped) {
    Routing fixture;
    fixture.set_switches(false, true, false);
    FolderJpeg photo(fixture, "p1", "folder");
    FolderJpeg stale(fixture, "p2", "folder");
    fixture.sql("UPDATE images SET file_mtime = 5 WHERE lr_id = 'p2'");

    fixture.route(writing("p1", {"Aves", "Ardea cinerea"}));
    fixture.route(writing("p2", {"Aves", "Ardea cinerea"}));

    const auto keywords = xmp::read_keywords_jpeg(photo.file);
    EXPECT_NE(std::find(keywords.begin(), keywords.end(), "Ardea cinerea"), keywords.end());
    const auto after = source_scan::file_stat(photo.file);
    EXPECT_EQ(fixture.column("p1", "file_mtime"), std::to_string(after->mtime));
    EXPECT_EQ(fixture.column("p1", "file_size"), std::to_string(after->size));
    EXPECT_EQ(fixture.column("p2", "file_mtime"), "5") << "a row changed by another writer stays";
    EXPECT_EQ(fixture.sql("SELECT COUNT(*) FROM changes WHERE lr_id = 'p1' AND kind = 'metadata_written'")
                  .get_int64(0, 0), 1);
    EXPECT_TRUE(fixture.queued().empty());
    EXPECT_TRUE(fixture.parked().empty());

    // A removal under the root takes the species off again.
    keywords::KwAction removal;
    removal.lr_id = "p1";
    removal.remove_names = {"Aves", "Ardea cinerea"};
    fixture.route(removal);
    const auto left = xmp::read_keywords_jpeg(photo.file);
    EXPECT_EQ(std::find(left.begin(), left.end(), "Ardea cinerea"), left.end());
}

TEST(WriteKeywordsIntoFile, JpegSwitchOffLeavesTheFileHavrelGetsASidecar) {
    Routing fixture;
    fixture.set_switches(false, false, false);
    FolderJpeg folder(fixture, "p1", "folder");
    FolderJpeg havrel(fixture, "p2", "havrel");
    const std::string before = testing_support::read_file(folder.file);

    fixture.route(writing("p1", {"Aves"}));
    EXPECT_EQ(testing_support::read_file(folder.file), before);
    EXPECT_FALSE(std::filesystem::exists(xmp::sidecar_path(folder.file)));

    fixture.route(writing("p2", {"Aves"}));
    const auto sidecar = xmp::sidecar_path(havrel.file);
    ASSERT_TRUE(std::filesystem::exists(sidecar));
    const auto keywords = xmp::read_keywords(sidecar);
    EXPECT_NE(std::find(keywords.begin(), keywords.end(), "Aves"), keywords.end());
    auto event = fixture.events().recv_for(std::chrono::seconds(10));
    ASSERT_TRUE(event.value) << "no files-written event";
    EXPECT_EQ(server::page_event(*event.value),
              std::make_pair(std::string("wrenlo://files-written"), json{{"lrId", "p2"}}));
}

TEST(WriteKeywordsIntoFile, MissingFileMarksTheFolderPhotoForFileSync) {
    Routing fixture;
    fixture.set_switches(false, true, false);
    fixture.add_photo("p1", "F", "folder");
    fixture.add_photo("p2", "L", "lightroom");
    for (const char* id : {"p1", "p2"})
        fixture.sql("UPDATE images SET lr_path = ? WHERE lr_id = ?",
                    {(fixture.dir() / "gone.jpg").string(), std::string(id)});
    fixture.set_switches(true, true, false);
    fixture.route(writing("p1", {"Aves"}));
    fixture.route(writing("p2", {"Aves"}));
    EXPECT_TRUE(server::file_sync_is_pending(fixture.state(), "p1"));
    EXPECT_FALSE(server::file_sync_is_pending(fixture.state(), "p2")) << "Lightroom photos are not marked";
}

TEST(WriteKeywordsIntoFile, AutoWriteOffWritesOnlyWhenForced) {
    Routing fixture;
    fixture.set_switches(false, true, false);
    fixture.state().app()->settings.with([](server::ServerSettings& s) { s.auto_write_keywords = false; });
    FolderJpeg photo(fixture, "p1", "folder");
    fixture.route(writing("p1", {"Aves"}));
    EXPECT_TRUE(xmp::read_keywords_jpeg(photo.file).empty());
    server::route_kw_action(fixture.state(), writing("p1", {"Aves"}), true, std::nullopt);
    EXPECT_FALSE(xmp::read_keywords_jpeg(photo.file).empty());
}

TEST(KeywordOpOf, KeywordKindsOnly) {
    auto write = server::keyword_op_of(server::PendingAction::WriteKeywords{"a", {"x", "y"}});
    ASSERT_TRUE(write);
    EXPECT_EQ(*write, std::make_tuple(std::string("a"), std::string("write"), std::vector<std::string>{"x", "y"}));
    auto remove = server::keyword_op_of(server::PendingAction::RemoveKeywords{"b", {"x"}, "R"});
    ASSERT_TRUE(remove);
    EXPECT_EQ(std::get<1>(*remove), "remove");
    auto rewrite = server::keyword_op_of(server::PendingAction::RewriteKeywords{"c", {}});
    ASSERT_TRUE(rewrite);
    EXPECT_EQ(std::get<1>(*rewrite), "rewrite");
    EXPECT_TRUE(std::get<2>(*rewrite).empty());
    EXPECT_FALSE(server::keyword_op_of(server::PendingAction::DumpKeywords{"d"}));
}

TEST(LrWrittenKeywords, JsonArrayOrCommaList) {
    struct Case {
        const char* text;
        std::vector<std::string> keywords;
    };
    const Case cases[] = {
        {R"(["b", "a", "a"])", {"b", "a", "a"}},
        {"Heron, heron ,, Egret,HERON, ", {"Heron", "Egret"}},
        {"Éclair, éclair", {"Éclair"}},
        {"", {}},
        {R"(["a", 1])", {R"(["a")", "1]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(server::lr_written_keywords(c.text), c.keywords);
    }
}

TEST(MarkDetectionKeywordsWritten, SetsTheFlag) {
    Routing fixture;
    const auto image = fixture.add_photo("p1", "A", "lightroom");
    auto row = fixture.sql("INSERT INTO detections (image_id) VALUES (?) RETURNING id", {image});
    ASSERT_EQ(row.row_count(), 1u);
    const auto id = row.get_int64(0, 0).value_or(0);
    server::mark_detection_keywords_written(fixture.state(), id);
    auto flag = fixture.sql("SELECT CAST(keywords_written AS VARCHAR) FROM detections WHERE id = ?", {id});
    EXPECT_EQ(flag.get_text(0, 0), "true");
}

} // namespace keyword_routing_test
