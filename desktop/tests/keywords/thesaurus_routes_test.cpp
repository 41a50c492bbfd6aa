// The thesaurus routes over the real loopback server: read, import (catalog and keyword list),
// save, re-import, and every failure answer.
#include "desktop/keywords/thesaurus_routes.hpp"

#include "core/tests/support/lrcat_fixture.hpp"
#include "core/tests/thesaurus/thesaurus_fixture.hpp"
#include "desktop/server/serve.hpp"
#include "desktop/tests/server/http_client.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"
#include "desktop/tests/server/served_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace thesaurus_routes_test {

using json = nlohmann::ordered_json;

// Drives the read, import and save routes over HTTP against a server that each test builds with
// its own store, catalogs and taxonomy. The usual course is an import, an edit of the returned
// leaves, a save with PUT, and a second import that is compared with what was saved. Failures
// inside a route answer 200 with "ok" false and a code or a sentence, while malformed requests get
// 415 or 422. Tests that expect a database or reader failure also capture the log, because the
// underlying text must appear there and not in the answer.
const char* const kKeywordSql =
    "INSERT INTO AgLibraryKeyword VALUES (200, NULL, 'Gulls'), (201, 200, 'Larus michahellis'), "
    "(202, 201, 'Larus atlantis'), (203, 201, 'male'), (204, 200, 'Yellow-legged Gull'), "
    "(205, NULL, 'Corvus'), (206, NULL, 'Tits'), (207, 206, 'Parus major'), (208, 207, 'male'), "
    "(209, NULL, CAST(X'4F6FFF' AS TEXT));"
    "INSERT INTO AgLibraryKeywordSynonym VALUES (204, 'Larus michahellis');";

/// A migrated store with the catalogs the tests name, the test taxonomy (unless `taxonomy` is
/// false), and the server on a free port.
class ThesaurusServer {
public:
    // The store, catalogs and taxonomy must be in place before the server starts on them. The
    // directory of the migrated store also holds the catalog files, so they go away together.
    explicit ThesaurusServer(bool taxonomy = true) {
        const auto base = db_.dir.path();
        // A leaf is a keyword without children. Of these rows 202, 203, 204, 205, 208 and 209 are
        // leaves, and with the fixture's own heron keyword that makes the seven the import test
        // expects. 203 and 208 are both "male" and differ only in their parents.
        main_ = testing_support::make_lrcat_fixture(base / "main", {.stem = "Main", .previews = false,
                                                                     .extra_sql = {kKeywordSql}})
                    .catalog;
        const auto empty = testing_support::make_lrcat_fixture(
                               base / "empty", {.stem = "Empty", .previews = false,
                                                .extra_sql = {"DELETE FROM AgLibraryKeyword"}})
                               .catalog;
        testing_support::write_file(base / "junk.lrcat", std::string(4096, 'x'));
        // Same unreadable bytes as the junk file, but with a "-wal" beside it. Even an empty one
        // is enough for the import to answer lightroom_open_wal instead of a read error.
        testing_support::write_file(base / "open.lrcat", std::string(4096, 'x'));
        testing_support::write_file(base / "open.lrcat-wal", "");
        // A null kind is stored as SQL NULL. "Main" has no kind and is still imported as a
        // Lightroom catalog, whereas "folder" is refused.
        auto add = [&](const std::string& name, const std::string& path, const char* kind) {
            auto done = db_.conn->execute("INSERT INTO catalogs (name, path, kind) VALUES (?, ?, ?)",
                                          {name, path, kind ? db::Param(kind) : db::Param(nullptr)});
            EXPECT_TRUE(done) << done.error().message;
        };
        add("Main", main_.string(), nullptr);
        add("Empty", empty.string(), "lightroom");
        add("Folder", base.string(), "folder");
        add("Gone", (base / "gone.lrcat").string(), "lightroom");
        add("Junk", (base / "junk.lrcat").string(), "lightroom");
        add("Open", (base / "open.lrcat").string(), "lightroom");
        // Stays empty when no taxonomy is wanted, which is what makes the routes answer
        // taxonomy_not_ready.
        std::optional<taxonomy::TaxonomyDb> db;
        if (taxonomy) db = thesaurus_fixture::open_taxonomy(base / "taxonomy");
        server::ServerOptions options;
        options.app_support_dir = server_tests::test_home() / "app-support";
        created_.emplace(db_.create({}, options, std::move(db)));
        auto started = served_store::start_on_free_port(created_->state);
        // GoogleTest's ASSERT macros cannot be used in a constructor, so a failed start is
        // recorded here and server_ stays null, which the destructor checks.
        EXPECT_TRUE(started) << started.error().message;
        if (started) server_ = std::move(*started);
    }
    ~ThesaurusServer() {
        if (server_) server_->stop();
    }

    const std::filesystem::path& dir() const { return db_.dir.path(); }

    // Sends the body as raw text, so a test can post something malformed. With json_type false the
    // content type is left out, which the import route answers with 415.
    test_http::Answer send(const std::string& method, const std::string& target, const std::string& body,
                           bool json_type = true) {
        std::vector<std::pair<std::string, std::string>> headers = {{"authorization", server_tests::bearer()}};
        if (json_type) headers.emplace_back("content-type", "application/json");
        return test_http::fetch(server_->port(), method, target, headers, body);
    }

    /// The JSON answer of a route that must answer 200.
    json call(const std::string& method, const std::string& target, const json& body = nullptr) {
        // A null body is sent as an empty one, not as the text "null".
        auto answer = send(method, target, body.is_null() ? std::string() : body.dump());
        // Holds for failures too: a route that could not do its work still answers 200 and says so
        // in "ok".
        EXPECT_EQ(answer.status, 200) << answer.body;
        // With exceptions turned off, text that is not JSON gives a discarded value, so the test
        // reports the body instead of being ended by a throw.
        json parsed = json::parse(answer.body, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << answer.body;
        return parsed;
    }

    json import(const json& body) { return call("POST", "/thesaurus/import", body); }

    /// Runs `statement` on the server's writer (to make its store fail).
    void sql(const std::string& statement) {
        // The lock is a temporary that lasts to the end of this statement, so the writer is free
        // again before the next request needs it.
        auto done = created_->state.app()->db.writer.lock()->execute(statement);
        EXPECT_TRUE(done) << done.error().message;
    }

private:
    // Members are destroyed in reverse order: the server first, then the state it serves, and the
    // store with its directory last.
    server_tests::MigratedDb db_;
    std::filesystem::path main_;
    std::optional<server::CreatedState> created_;
    std::unique_ptr<server::HttpServer> server_;
};

// The answers that stand for a reader's or the database's own text.
const char* const kListNotRead =
    "The keyword list file could not be read. Check that it still exists, that it can be read and "
    "that it is under 16 MiB, then try again.";
const char* const kCatalogNotRead =
    "The Lightroom catalog could not be read. Check that its file is still where the catalog "
    "settings say and that it can be read, then try again.";
const char* const kLibraryFailed =
    "Wrenlo's library could not be read or written. Try again, and restart Wrenlo if it keeps "
    "failing.";

// Returns a pointer into `leaves`, so the array must outlive the result; passing a temporary is
// fine only within one expression. A key is the lower-cased keyword path joined with "|". Each
// element must have a "pathKey", because reading a missing key of a const value is undefined. An
// absent leaf gives nullptr.
const json* leaf_at(const json& leaves, const std::string& key) {
    for (const auto& leaf : leaves)
        if (leaf["pathKey"] == key) return &leaf;
    return nullptr;
}

TEST(ThesaurusRoutes, ImportSaveAndImportAgain) {
    ThesaurusServer server;
    // Before the first import the list is empty but the answer is still a success. Comparing the
    // dumped text also checks the order of the keys, since ordered_json keeps the order in which
    // they arrived.
    json empty = server.call("GET", "/thesaurus");
    EXPECT_EQ(empty.dump(),
              R"({"counts":{"leaves":0,"manual":0,"notSpecies":0,"resolved":0,"unresolved":0},"leaves":[],"ok":true})");

    json draft = server.import({{"source", "lrcat"}, {"catalog", "Main"}});
    ASSERT_EQ(draft["ok"], true) << draft.dump();
    EXPECT_EQ(draft["firstImport"], true);
    EXPECT_EQ(draft["source"], "lrcat:Main");
    EXPECT_EQ(draft["stats"].dump(), R"({"added":7,"removed":0,"moved":0,"kept_manual":0})");
    // 2 + 1 + 4 = 7. The two gull leaves with method "exact" are resolved and "corvus" is not a
    // species. The two "male" leaves, the heron and the name with the bad byte are unresolved.
    EXPECT_EQ(draft["counts"].dump(),
              R"({"leaves":7,"manual":0,"notSpecies":1,"resolved":2,"unresolved":4})");
    const json& leaves = draft["leaves"];
    // The keyword itself has only two words, but under its parent species it is stored with the
    // three-word form.
    const json* atlantis = leaf_at(leaves, "gulls|larus michahellis|larus atlantis");
    ASSERT_TRUE(atlantis);
    EXPECT_EQ((*atlantis)["form"], "Larus michahellis atlantis");
    EXPECT_EQ((*atlantis)["method"], "exact");
    EXPECT_EQ((*atlantis)["source"], "lrcat:Main");
    const json* yellow = leaf_at(leaves, "gulls|yellow-legged gull");
    ASSERT_TRUE(yellow);
    // Comes from the catalog's synonym table, not from the keyword's own name.
    EXPECT_EQ((*yellow)["synonyms"], json::array({"Larus michahellis"}));
    EXPECT_EQ((*yellow)["method"], "exact");
    EXPECT_EQ(leaf_at(leaves, "corvus")->at("status"), "not_species");
    // "male" names no taxon, so the species of the keyword above it is offered. It is only a
    // suggestion: the leaf still counts as unresolved.
    EXPECT_EQ(leaf_at(leaves, "tits|parus major|male")->at("suggestion"), "Parus major");
    EXPECT_EQ(leaf_at(leaves, "animals|birds|heron")->at("synonyms"), json::array({"Ardea"}));
    // A keyword name that is not UTF-8 arrives with its bad byte replaced.
    ASSERT_TRUE(leaf_at(leaves, "oo\uFFFD"));

    // The user picks taxa: a genus id loses the choice, a former species id takes the current
    // species, a foreign form is dropped; a stale path key is recomputed.
    json reviewed = leaves;
    for (auto& leaf : reviewed) {
        if (leaf["pathKey"] == "gulls|larus michahellis|male") {
            leaf["status"] = "manual";
            // 6 is the genus Parus. Saving keeps the leaf manual but clears its id, scientific
            // name and form.
            leaf["nodeId"] = 6;
            leaf["scientific"] = "Parus";
            leaf["form"] = "Parus major corsus";
        } else if (leaf["pathKey"] == "tits|parus major|male") {
            leaf["status"] = "manual";
            // A former id: the leaf is read back with 520, Curruca communis. The gull form sent
            // with it belongs to another species and is dropped, and the warning is cleared.
            leaf["nodeId"] = 541;
            leaf["form"] = "Larus michahellis atlantis";
            leaf["warning"] = "siblings_disagree";
        } else if (leaf["pathKey"] == "animals|birds|heron") {
            leaf["status"] = "manual";
            leaf["nodeId"] = 500;
            // Case and outer spaces do not matter. The form belongs to species 500, so it is kept
            // and read back as "Larus michahellis atlantis".
            leaf["form"] = " larus MICHAHELLIS atlantis ";
            leaf["pathKey"] = "stale";
        }
    }
    json saved = server.call("PUT", "/thesaurus", {{"leaves", reviewed}});
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    EXPECT_EQ(saved["saved"], 7);
    // All three edited leaves count, including the genus pick that lost its id.
    EXPECT_EQ(saved["counts"]["manual"], 3);

    json read = server.call("GET", "/thesaurus");
    ASSERT_EQ(read["ok"], true) << read.dump();
    const json* genus = leaf_at(read["leaves"], "gulls|larus michahellis|male");
    ASSERT_TRUE(genus);
    EXPECT_TRUE((*genus)["nodeId"].is_null());
    EXPECT_TRUE((*genus)["scientific"].is_null());
    EXPECT_TRUE((*genus)["form"].is_null());
    // The user's decision survives although no taxon is attached any more.
    EXPECT_EQ((*genus)["method"], "manual");
    const json* renamed = leaf_at(read["leaves"], "tits|parus major|male");
    ASSERT_TRUE(renamed);
    EXPECT_EQ((*renamed)["scientific"], "Curruca communis");
    EXPECT_EQ((*renamed)["nodeId"], 520);
    EXPECT_TRUE((*renamed)["form"].is_null());
    EXPECT_TRUE((*renamed)["warning"].is_null());
    const json* heron = leaf_at(read["leaves"], "animals|birds|heron");
    ASSERT_TRUE(heron);
    EXPECT_EQ((*heron)["form"], "Larus michahellis atlantis");
    // The key was rebuilt from the leaf's segments, so the value sent by the client is not stored.
    EXPECT_EQ(leaf_at(read["leaves"], "stale"), nullptr);

    json again = server.import({{"source", "lrcat"}, {"catalog", "Main"}});
    ASSERT_EQ(again["ok"], true) << again.dump();
    EXPECT_EQ(again["firstImport"], false);
    // All seven paths match the saved ones, so nothing is added, removed or moved, and the three
    // manual leaves keep their choices.
    EXPECT_EQ(again["stats"].dump(), R"({"added":0,"removed":0,"moved":0,"kept_manual":3})");
    EXPECT_EQ(leaf_at(again["leaves"], "tits|parus major|male")->at("scientific"), "Curruca communis");

    // A save replaces the whole list. An empty array therefore clears it, as the next read
    // confirms.
    EXPECT_EQ(server.call("PUT", "/thesaurus", {{"leaves", json::array()}}).dump(),
              R"({"counts":{"leaves":0,"manual":0,"notSpecies":0,"resolved":0,"unresolved":0},"ok":true,"saved":0})");
    EXPECT_EQ(server.call("GET", "/thesaurus")["leaves"], json::array());
    const std::string log = server_tests::log_text();
    EXPECT_NE(log.find("[thesaurus] import lrcat:Main: 7 leaves, 7 added, 0 removed, 0 moved, 0 manual kept"),
              std::string::npos);
    // Mapped means having a taxon: the two exact gulls, the renamed species and the heron. The
    // genus pick is manual but has none, hence 4 and not 5.
    EXPECT_NE(log.find("[thesaurus] saved 7 leaves, 4 mapped"), std::string::npos);
}

TEST(ThesaurusRoutes, MovedAndVanishedLeavesOfAKeywordList) {
    ThesaurusServer server;
    const auto list = server.dir() / "list.txt";
    // Tabs give the depth, so the leaves are the gull under Gulls, "male" under Tits and "male"
    // under Wrens.
    testing_support::write_file(list, "Birds\n\tGulls\n\t\tYellow-legged Gull\n\tTits\n\t\tmale\n\tWrens\n\t\tmale\n");
    json first = server.import({{"source", "csv"}, {"path", list.string()}});
    ASSERT_EQ(first["ok"], true) << first.dump();
    EXPECT_EQ(first["source"], "csv:list.txt");
    json leaves = first["leaves"];
    for (auto& leaf : leaves)
        if (leaf["pathKey"] == "birds|gulls|yellow-legged gull") {
            // Only the status and the id are set; the scientific name checked at the end is filled
            // in from id 500.
            leaf["status"] = "manual";
            leaf["nodeId"] = 500;
        }
    ASSERT_EQ(server.call("PUT", "/thesaurus", {{"leaves", leaves}})["ok"], true);

    testing_support::write_file(list, "Birds\n\tLarids\n\t\tYellow-legged Gull\n\tRobins\n\t\tmale\n");
    json second = server.import({{"source", "csv"}, {"path", list.string()}});
    ASSERT_EQ(second["ok"], true) << second.dump();
    // The gull went from Gulls to Larids and counts as moved, taking its manual choice along. The
    // "male" under Robins is not paired with either earlier "male", so it counts as one added and
    // the old two as removed.
    EXPECT_EQ(second["stats"].dump(), R"({"added":1,"removed":2,"moved":1,"kept_manual":1})");
    const json* moved = leaf_at(second["leaves"], "birds|larids|yellow-legged gull");
    ASSERT_TRUE(moved);
    EXPECT_EQ((*moved)["status"], "manual");
    EXPECT_EQ((*moved)["scientific"], "Larus michahellis");
}

TEST(ThesaurusRoutes, Utf16ListReadsLikeUtf8) {
    ThesaurusServer server;
    // The name in braces is a synonym of the line above and not a leaf, so this text has two
    // leaves.
    const std::string text = "Oiseaux\n\tGoéland leucophée\n\t\t{Larus michahellis}\n\tMésange charbonnière (Parus major)\n";
    const auto utf8 = server.dir() / "utf8.txt";
    const auto utf16 = server.dir() / "utf16.txt";
    testing_support::write_file(utf8, text);
    const auto converted = testing_support::run_command("iconv -f UTF-8 -t UTF-16LE '" + utf8.string() + "'");
    ASSERT_EQ(converted.exit_code, 0);
    // The "UTF-16LE" converter writes no byte order mark, so FF FE is put in front, with an
    // explicit length. The extra "x" makes the byte count odd: the half unit at the end must not
    // spoil the import.
    testing_support::write_file(utf16, std::string("\xFF\xFE", 2) + converted.out + "x");
    json a = server.import({{"source", "csv"}, {"path", utf8.string()}});
    json b = server.import({{"source", "csv"}, {"path", utf16.string()}});
    ASSERT_EQ(a["ok"], true) << a.dump();
    ASSERT_EQ(b["ok"], true) << b.dump();
    ASSERT_EQ(a["leaves"].size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(a["leaves"][i]["segments"], b["leaves"][i]["segments"]);
        EXPECT_EQ(a["leaves"][i]["scientific"], b["leaves"][i]["scientific"]);
    }
    // The species is taken from the brackets behind the French name.
    EXPECT_EQ(a["leaves"][1]["scientific"], "Parus major");
}

TEST(ThesaurusRoutes, ImportFailures) {
    ThesaurusServer server;
    const auto header_only = server.dir() / "header.csv";
    // A readable list with a header and no rows: it fails for having no leaves, not for being
    // unreadable.
    testing_support::write_file(header_only, "Include On Export,a,b,c,d\n");
    const auto huge = server.dir() / "huge.txt";
    {
        std::ofstream out(huge, std::ios::binary);
        // Writing one byte at offset 16,777,216 gives a file of 16,777,217 bytes, one more than 16
        // MiB, without writing the gap before it.
        out.seekp((16 << 20));
        out.put('\n');
    }
    // A code is answered as it is; a reader's text is logged once behind the sentence.
    struct Case {
        json body;
        const char* error;
        const char* logged;
    };
    // A null `logged` means that nothing may be logged for that case. The directory and /dev/zero
    // are refused for their type before any size is considered, which matters for a device that
    // never ends.
    const Case cases[] = {
        {{{"source", "csv"}, {"path", "  "}}, "missing_path", nullptr},
        {{{"source", "csv"}}, "missing_path", nullptr},
        {{{"source", "csv"}, {"path", server.dir().string()}}, kListNotRead, "read: not a regular file"},
        {{{"source", "csv"}, {"path", "/dev/zero"}}, kListNotRead, "read: not a regular file"},
        {{{"source", "csv"}, {"path", huge.string()}}, kListNotRead, "read: file larger than 16 MiB"},
        {{{"source", "csv"}, {"path", (server.dir() / "none.txt").string()}}, kListNotRead,
         "read: No such file or directory"},
        {{{"source", "csv"}, {"path", header_only.string()}}, "empty_thesaurus", nullptr},
        {{{"source", "lrcat"}}, "missing_catalog", nullptr},
        {{{"source", "lrcat"}, {"catalog", "Nobody"}}, "unknown_catalog", nullptr},
        {{{"source", "lrcat"}, {"catalog", "Folder"}}, "not_lightroom", nullptr},
        {{{"source", "lrcat"}, {"catalog", "Gone"}}, "catalog_unreachable", nullptr},
        {{{"source", "lrcat"}, {"catalog", "Open"}}, "lightroom_open_wal", nullptr},
        {{{"source", "lrcat"}, {"catalog", "Empty"}}, "empty_thesaurus", nullptr},
        {{{"source", "cloud"}}, "unknown_source", nullptr},
        // A file that is no catalog and has no "-wal" is read as it is on disk, and fails there.
        {{{"source", "lrcat"}, {"catalog", "Junk"}}, kCatalogNotRead,
         "lrcat: prepare: file is not a database"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        // GoogleTest allows one stderr capture at a time, so each round must collect its text
        // before the next begins. No check that could leave the loop body stands between the two
        // calls.
        testing::internal::CaptureStderr();
        json answer = server.import(c.body);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer.dump(), json({{"error", c.error}, {"ok", false}}).dump());
        // An answer that is already a code explains itself and must leave no failure line behind.
        if (!c.logged) {
            EXPECT_EQ(log.find("[wrenlo] the keyword list failed"), std::string::npos) << log;
            continue;
        }
        const std::string line = std::string("[wrenlo] the keyword list failed: ") + c.logged;
        EXPECT_EQ(server_tests::count_of(log, line), 1u) << log;
        // The reader's own words must not reach the client, only the sentence.
        EXPECT_EQ(answer.dump().find(c.logged), std::string::npos);
    }

    // In order: a body without its content type, an import without a source, a leaf without a path
    // key, and a status in the wrong case, since "Manual" is not "manual".
    EXPECT_EQ(server.send("POST", "/thesaurus/import", R"({"source":"csv"})", false).status, 415);
    EXPECT_EQ(server.send("POST", "/thesaurus/import", R"({"path":"x"})").status, 422);
    EXPECT_EQ(server.send("PUT", "/thesaurus", R"({"leaves":[{"segments":["A"],"status":"manual"}]})").status, 422);
    EXPECT_EQ(server.send("PUT", "/thesaurus", R"({"leaves":[{"pathKey":"a","segments":["A"],"status":"Manual"}]})").status,
              422);
}

// The database's text (it names the table) reaches the log only, on each of the three routes.
TEST(ThesaurusRoutes, AFailedStoreAnswersASentence) {
    ThesaurusServer server;
    // The server is already running on a migrated store, so the table's absence shows only when a
    // route uses it.
    server.sql("DROP TABLE thesaurus_leaves");
    struct Case {
        const char* method;
        const char* target;
        json body;
    };
    // The smallest leaf that passes the body check, so the PUT gets as far as the database.
    const json plain = {{"pathKey", "a"}, {"segments", {"A"}}, {"status", "unresolved"}};
    const Case cases[] = {
        {"GET", "/thesaurus", nullptr},
        {"POST", "/thesaurus/import", {{"source", "lrcat"}, {"catalog", "Main"}}},
        {"PUT", "/thesaurus", {{"leaves", {plain}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        testing::internal::CaptureStderr();
        const json answer = server.call(c.method, c.target, c.body);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer.dump(), json({{"error", kLibraryFailed}, {"ok", false}}).dump());
        EXPECT_EQ(server_tests::count_of(log, "[wrenlo] the keyword list failed: "), 1u) << log;
        // Proves that the database's own message, with the table's name, was logged.
        EXPECT_NE(log.find("thesaurus_leaves"), std::string::npos) << log;
    }
}

TEST(ThesaurusRoutes, WithoutTaxonomy) {
    // The catalogs are all there, so the missing taxonomy is the only reason for a refusal.
    ThesaurusServer server(false);
    EXPECT_EQ(server.import({{"source", "lrcat"}, {"catalog", "Main"}}).dump(),
              R"({"error":"taxonomy_not_ready","ok":false})");
    // A chosen id has to be looked up in the taxonomy, so this save is refused as a whole.
    const json manual = {{"pathKey", "a"}, {"segments", {"A"}}, {"status", "manual"}, {"nodeId", 7}};
    EXPECT_EQ(server.call("PUT", "/thesaurus", {{"leaves", {manual}}}).dump(),
              R"({"error":"taxonomy_not_ready","ok":false})");
    // Leaves without a chosen id need no taxonomy.
    const json plain = {{"pathKey", "a"}, {"segments", {"A"}}, {"status", "unresolved"}, {"form", "X y z"}};
    json saved = server.call("PUT", "/thesaurus", {{"leaves", {plain}}});
    EXPECT_EQ(saved["saved"], 1);
    // A form means nothing without a chosen species, so "X y z" is dropped on saving.
    EXPECT_TRUE(server.call("GET", "/thesaurus")["leaves"][0]["form"].is_null());
}

} // namespace thesaurus_routes_test
