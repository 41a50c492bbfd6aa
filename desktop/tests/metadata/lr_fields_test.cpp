// The Lightroom field action of a photo, the record of confirmed fields, and the Apple Photos
// record built on them.
#include "desktop/metadata/lr_fields.hpp"

#include "core/keywords/keyword_detail.hpp"
#include "core/keywords/photo_lineages.hpp"
#include "core/tests/support/detection_store.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/metadata/apple_metadata.hpp"
#include "desktop/metadata/meta_settings.hpp"
#include "desktop/lightroom/pending_action.hpp"
#include "desktop/tests/metadata/sync_taxonomy.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lr_fields_test {

using json = nlohmann::json;
using server_tests::MigratedDb;

// Checks which Lightroom field write is planned for a photo and what is recorded once that write
// is confirmed. A test builds a FieldsState, passes hand-built settings to the server functions
// and compares the JSON or the rows that come out. The table lr_written_fields joins the two
// halves: planning takes the previous values from it, while confirmation and the Apple Photos
// route write to it. The sql() helper locks the writer for its one statement, so the tests hold a
// writer guard of their own just where no helper runs under it.
server::MetaField meta_field(const char* name, const char* template_text, const char* mode) {
    server::MetaField field;
    field.field = name;
    field.template_text = template_text;
    field.mode = xmp::WriteMode::from_text(mode);
    return field;
}

/// A state over a migrated database holding photo "p1" with one validated red fox.
struct FieldsState {
    // Declared before `created`, which is built from it: members are initialised in this order and
    // destroyed in the reverse one, so the database outlives the state.
    MigratedDb db;
    server::CreatedState created;
    FieldsState() : created(with_fox(db)) {}
    // Static because it runs while the object is still being constructed, with `db` as the one
    // finished member. The rows are stored before the state is created over them.
    static server::CreatedState with_fox(MigratedDb& db) {
        const auto photo = testing_support::add_photo(*db.conn, {{"lr_id", "p1"}});
        testing_support::add_detection(
            *db.conn, photo,
            {{"state", "validated"}, {"validated_species", "Vulpes vulpes"},
             {"candidates", R"([{"label":"Vulpes vulpes","score":0.9}])"},
             {"candidates_geo", "[]"}});
        return db.create({}, {}, sync_taxonomy::open(db.dir.path() / "taxonomy"));
    }
    server::ServerState& state() { return created.state; }
    // A failed statement fails the test but does not stop it: the caller gets an empty result and
    // goes on.
    db::QueryResult sql(std::string_view text, const std::vector<db::Param>& params = {}) {
        auto writer = state().app()->db.writer.lock();
        auto done = writer->execute(text, params);
        EXPECT_TRUE(done) << text;
        return done ? std::move(*done) : db::QueryResult{};
    }
    /// field -> "value|mode" of the photo's recorded rows.
    std::map<std::string, std::string> recorded(const std::string& lr_id = "p1") {
        auto rows = sql("SELECT field, value, mode FROM lr_written_fields WHERE lr_id = ?", {lr_id});
        // The map sorts by field, so the query needs no ORDER BY. Two rows of one field would
        // collapse into one entry here; a test that cares about duplicates has to count rows
        // itself.
        std::map<std::string, std::string> out;
        for (std::size_t r = 0; r < rows.row_count(); ++r)
            out[rows.get_text(r, 0).value_or("")] =
                rows.get_text(r, 1).value_or("") + "|" + rows.get_text(r, 2).value_or("");
        return out;
    }
    /// The planned action as JSON, or null.
    json planned(const server::MetaSettings& settings, const std::string& lr_id = "p1") {
        auto action = server::lr_fields_action(state(), lr_id, &settings);
        return action ? server::pending_action_json(*action) : json();
    }
};

TEST(LrFieldsAction, PlansFieldsWithTheirPreviousValues) {
    FieldsState fixture;
    server::MetaSettings settings;
    EXPECT_TRUE(fixture.planned(settings).is_null()) << "no configured field";

    // Two of the four fields survive. The description template is blank, and "location" does not
    // reach the action. The title's summary template counts the one validated fox, giving "1 × Red
    // Fox".
    settings.fields = {meta_field("title", "{common-name-summary}", "replace"),
                       meta_field("description", "   ", "fillIfEmpty"),
                       meta_field("headline", "Wild", "append"),
                       meta_field("location", "Here", "replace")};
    // The whole object is compared, so a stray "title_prev" would fail too: nothing is recorded
    // yet.
    EXPECT_EQ(fixture.planned(settings),
              json::parse(R"({"type":"write_fields","lr_id":"p1","title":"1 × Red Fox",
                "title_mode":"replace","headline":"Wild","headline_mode":"append"})"));

    // The insert names no columns and so depends on their order in the table. What the settings
    // call "description" is "caption" in the record and in the action.
    fixture.sql("INSERT INTO lr_written_fields VALUES ('p1', 'title', 'Old fox', 'replace', 1), "
                "('p1', 'caption', 'Old caption', 'replace', 1)");
    const json again = fixture.planned(settings);
    EXPECT_EQ(again["title_prev"], "Old fox");
    EXPECT_FALSE(again.contains("caption_prev")) << "no caption planned, no previous value sent";

    // "Old fox" is still recorded, yet a blank title plans nothing. Keywords behave differently:
    // there an empty list with a recorded previous one does plan a write.
    settings.fields = {meta_field("title", "  ", "replace")};
    EXPECT_TRUE(fixture.planned(settings).is_null()) << "blank title";
}

TEST(LrFieldsAction, KeywordsAgainstHierarchiesAndThePreviousList) {
    FieldsState fixture;
    // The leaf of the fox's own lineage is already written as a hierarchy.
    std::string leaf;
    {
        // Both guards end with this block, before planned() asks the server for the action.
        auto writer = fixture.state().app()->db.writer.lock();
        std::lock_guard lock(fixture.state().app()->taxonomy_mutex);
        // Takes the image's row id, not its lr_id; 1 stands for the fixture's single photo.
        const auto lineages = keywords::written_and_validated_lineages(
            writer.conn(), 1, &*fixture.state().app()->taxonomy, "en", keywords::KeywordDetail::Extended);
        ASSERT_FALSE(lineages.empty());
        leaf = lineages[0].back();
    }
    server::MetaSettings settings;
    settings.fields = {meta_field("keywords", "", "append")};
    // The template is the leaf as plain text, so the planned keyword equals a name that the
    // hierarchies already carry. This check needs hierarchical writing to be on by default.
    settings.fields[0].template_text = leaf;
    EXPECT_TRUE(fixture.planned(settings).is_null()) << "only hierarchy names, nothing recorded";

    // With hierarchies off nothing else carries the leaf, so it returns as a flat keyword. The
    // switch goes back on afterwards because the next check needs the empty list again.
    fixture.state().app()->settings.with([](server::ServerSettings& s) { s.auto_write_hierarchical = false; });
    EXPECT_EQ(fixture.planned(settings)["keywords"], json::array({leaf})) << "hierarchies not written";
    fixture.state().app()->settings.with([](server::ServerSettings& s) { s.auto_write_hierarchical = true; });

    fixture.sql("INSERT INTO lr_written_fields VALUES ('p1', 'keywords', '[\"Fox\"]', 'append', 1)");
    // The planned list is empty, but "Fox" was recorded earlier, so an action is still due, naming
    // it as the previous keyword.
    EXPECT_EQ(fixture.planned(settings),
              json::parse(R"({"type":"write_fields","lr_id":"p1","keywords":[],
                "keywords_mode":"append","keywords_prev":["Fox"]})"));
}

TEST(RecordConfirmedLrFields, RecordsValuesWithModesAndReplacesRows) {
    FieldsState fixture;
    server::PendingAction::WriteFields first;
    first.lr_id = "p1";
    first.title = "Fox";
    first.title_mode = "replace";
    // A value without a mode is not recorded: no caption row appears below.
    first.caption = "No mode";
    first.keywords = std::vector<std::string>{"Fox", "Wild"};
    first.keywords_mode = "append";
    // The keyword action in the same list leaves no trace in the record; "X" appears nowhere.
    server::record_confirmed_lr_fields(
        fixture.state(), {server::PendingAction(first), server::PendingAction::WriteKeywords{"p1", {"X"}}});
    EXPECT_EQ(fixture.recorded(),
              (std::map<std::string, std::string>{{"keywords", R"(["Fox","Wild"]|append)"},
                                                  {"title", "Fox|replace"}}));

    // Zeroing the time makes the later check meaningful: a value above 0 can then come from the
    // second confirmation alone.
    fixture.sql("UPDATE lr_written_fields SET written_at = 0");
    server::PendingAction::WriteFields second;
    second.lr_id = "p1";
    second.title = "Two foxes";
    second.title_mode = "fillIfEmpty";
    // This action holds just a title. The keywords row of the first one must survive it, as the
    // last comparison shows.
    server::record_confirmed_lr_fields(fixture.state(), {server::PendingAction(second)});
    EXPECT_EQ(fixture.recorded()["title"], "Two foxes|fillIfEmpty");
    // Counted in SQL because recorded() would hide a second title row.
    auto rows = fixture.sql("SELECT COUNT(*), MAX(written_at) FROM lr_written_fields WHERE field = 'title'");
    EXPECT_EQ(rows.get_int64(0, 0), 1);
    EXPECT_GT(rows.get_int64(0, 1).value_or(0), 0);

    auto writer = fixture.state().app()->db.writer.lock();
    EXPECT_EQ(server::lr_written_fields(writer.conn(), "p1"),
              (std::map<std::string, std::string>{{"keywords", R"(["Fox","Wild"])"}, {"title", "Two foxes"}}));
    EXPECT_TRUE(server::lr_written_fields(writer.conn(), "nope").empty());
}

TEST(RouteAppleMetadata, RecordsKeywordsTitleAndCaptionButNoHeadline) {
    FieldsState fixture;
    server::MetaSettings settings;
    // The keywords are configured as "replace" but recorded as "append", whereas title and caption
    // keep their configured modes.
    settings.fields = {meta_field("title", "{common-name-summary}", "replace"),
                       meta_field("description", "A fox", "fillIfEmpty"),
                       meta_field("headline", "Wild", "replace"),
                       meta_field("keywords", "{common-name}, Wild", "replace")};
    testing::internal::CaptureStderr();
    server::route_apple_metadata(fixture.state(), "p1", &settings);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(fixture.recorded(),
              (std::map<std::string, std::string>{{"caption", "A fox|fillIfEmpty"},
                                                  {"keywords", R"(["Red Fox","Wild"]|append)"},
                                                  {"title", "1 × Red Fox|replace"}}));

    // An emptied list is recorded as "[]"; a blank title leaves the old row.
    settings.fields = {meta_field("title", " ", "replace"), meta_field("keywords", "", "replace")};
    // Planned before routing, since routing overwrites the recorded list. Stale keywords are those
    // recorded earlier and no longer wanted: here both, as the new list is empty.
    const auto plan = server::plan_apple_metadata(fixture.state(), "p1", &settings);
    EXPECT_EQ(plan.stale, (std::vector<std::string>{"Red Fox", "Wild"}));
    server::route_apple_metadata(fixture.state(), "p1", &settings);
    EXPECT_EQ(fixture.recorded()["keywords"], "[]|append");
    EXPECT_EQ(fixture.recorded()["title"], "1 × Red Fox|replace");

    // Planned and previous lists both empty: the row is left as it is.
    fixture.sql("UPDATE lr_written_fields SET written_at = 7 WHERE field = 'keywords'");
    server::route_apple_metadata(fixture.state(), "p1", &settings);
    // The 7 serves as a marker: a rewritten row would carry a new time even if its value were
    // again "[]".
    EXPECT_EQ(fixture.sql("SELECT written_at FROM lr_written_fields WHERE field = 'keywords'").get_int64(0, 0), 7);
}

} // namespace lr_fields_test
