// The sync settings, preview and keyword sample routes over the real loopback server.
#include "desktop/metadata/sync_fields.hpp"
#include "desktop/metadata/sync_preview.hpp"

#include "core/database/database_migrations.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/serve.hpp"
#include "desktop/tests/metadata/sync_taxonomy.hpp"
#include "desktop/tests/server/http_client.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"
#include "desktop/tests/server/served_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sync_routes_test {

using json = nlohmann::json;

/// A migrated store, optionally the keyword taxonomy, and the server on a free port.
class SyncServer {
public:
    // With with_taxonomy false the state gets an empty optional, so language codes meet no
    // taxonomy to be checked against; LanguagesAgainstTaxonomy compares both setups.
    explicit SyncServer(bool with_taxonomy = false) {
        std::optional<taxonomy::TaxonomyDb> tax;
        // Opened before the state is created, because create() takes the optional by move. The
        // folder lies inside the store's own directory, so each server has its own copy.
        if (with_taxonomy) tax = sync_taxonomy::open(db_.dir.path() / "taxonomy");
        server::ServerOptions options;
        options.app_support_dir = server_tests::test_home() / "app-support";
        created_.emplace(db_.create({}, options, std::move(tax)));
        auto started = served_store::start_on_free_port(created_->state);
        EXPECT_TRUE(started) << started.error().message;
        // A failed start leaves server_ null and records a test failure. The check has to be
        // EXPECT, since a gtest ASSERT returns from the function and cannot be used in a
        // constructor.
        if (started) server_ = std::move(*started);
    }
    // Stopping here, in the destructor's body, ends the serving while the state and the database
    // still exist; the members are destroyed only afterwards.
    ~SyncServer() {
        if (server_) server_->stop();
    }

    // Every request carries the bearer header. Passing false for json_type leaves the content type
    // out, which is how a test reaches the 415 answer.
    test_http::Answer send(const std::string& method, const std::string& target, const std::string& body,
                           bool json_type = true) {
        std::vector<std::pair<std::string, std::string>> headers = {{"authorization", server_tests::bearer()}};
        if (json_type) headers.emplace_back("content-type", "application/json");
        return test_http::fetch(server_->port(), method, target, headers, body);
    }

    // A null body is sent as an empty string, as the GET calls need. Status 200 is expected even
    // for a refused setting, because the route reports such refusals in the body as ok false;
    // other statuses are tested through send().
    json call(const std::string& method, const std::string& target, const json& body = nullptr) {
        auto answer = send(method, target, body.is_null() ? std::string() : body.dump());
        EXPECT_EQ(answer.status, 200) << answer.body;
        // With exceptions turned off, bad JSON gives a discarded value, so the next check can
        // print the raw body.
        json parsed = json::parse(answer.body, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << answer.body;
        return parsed;
    }

    json post_fields(const json& body) { return call("POST", "/sync/fields", body); }

    /// A stored setting, "<unset>" when absent.
    std::string setting(std::string_view key) {
        // The guard holds the writer connection until the function returns, so the lookup does not
        // overlap with another holder of that lock.
        auto guard = created_->state.app()->db.writer.lock();
        return database_migrations::get_setting(guard.conn(), key, "<unset>");
    }
    // Writes the row directly, without the checks of POST /sync/fields. Preview uses this to store
    // a mode the route would refuse.
    void set(std::string_view key, std::string_view value) {
        auto guard = created_->state.app()->db.writer.lock();
        ASSERT_TRUE(database_migrations::set_setting(guard.conn(), key, value));
    }
    void exec(std::string_view sql) {
        auto guard = created_->state.app()->db.writer.lock();
        ASSERT_TRUE(guard.conn().exec(sql));
    }

private:
    // The declaration order matters: members are destroyed in reverse, so the server goes first,
    // then the state it serves, and the database with its folder last.
    server_tests::MigratedDb db_;
    std::optional<server::CreatedState> created_;
    std::unique_ptr<server::HttpServer> server_;
};

// Takes a string rather than a char so that a character of several bytes can be repeated whole.
std::string repeated(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(SyncRoutes, FreshFields) {
    SyncServer server;
    const json answer = server.call("GET", "/sync/fields");
    ASSERT_EQ(answer["fields"].size(), 4u);
    const char* names[] = {"title", "description", "headline", "keywords"};
    for (std::size_t i = 0; i < 4; ++i) {
        const json& field = answer["fields"][i];
        EXPECT_EQ(field["field"], names[i]);
        // Nothing is stored yet, so added has the same value as enabled: true for keywords and
        // false for title.
        EXPECT_EQ(field["added"], field["enabled"]) << names[i];
        EXPECT_EQ(field["template"], field["defaultTemplate"]) << names[i];
        EXPECT_EQ(field["missing"], "fallback");
        EXPECT_EQ(field["multi"], "all");
        // Only keywords, at index 3, has a global template, and it starts as an empty string; the
        // other three answer null. Wrapping both branches in json gives the conditional a single
        // type.
        EXPECT_EQ(field["globalTemplate"], i == 3 ? json("") : json(nullptr)) << names[i];
    }
    EXPECT_EQ(answer["fields"][3]["enabled"], true);
    EXPECT_EQ(answer["fields"][3]["mode"], "append");
    EXPECT_EQ(answer["fields"][0]["enabled"], false);
    EXPECT_EQ(answer["fields"][0]["mode"], "fillIfEmpty");
    EXPECT_EQ(answer["fields"][2]["xmp"], "photoshop:Headline");
    EXPECT_EQ(answer["fallbacks"].size(), 15u);
    for (const auto& [token, text] : answer["fallbacks"].items())
        EXPECT_EQ(text, "") << token;
    EXPECT_EQ(answer["altLanguages"], json::array());
    ASSERT_EQ(answer["tokens"].size(), 15u);
    // The parentheses around the json value are needed: the preprocessor would otherwise split the
    // macro's arguments at the commas inside the braces.
    EXPECT_EQ(answer["tokens"][0], (json{{"id", "common-name"}, {"group", "taxonomy"}}));
}

// All steps share one server and run in order, so a step starts from the settings the earlier ones
// left. Inserting or moving a step can change what later ones must expect.
TEST(SyncRoutes, PostFieldsStepByStep) {
    SyncServer server;
    struct Step {
        const char* name;
        json body;
        json answer;
        // Settings read back after the step. "<unset>" means the key must not exist, and an empty
        // list means that only the answer is checked.
        std::vector<std::pair<const char*, std::string>> stored;
    };
    const json ok = {{"ok", true}};
    // 250 characters that take 500 bytes in UTF-8. The expected 200 characters are 400 bytes,
    // which shows that the limit counts characters and not bytes.
    const std::string long_fallback = repeated("\u00e9", 250);
    // 700 characters, of which the first 600 must be kept.
    const std::string long_template = repeated("ab", 350);
    // A refusal does not undo what the same request wrote before it: headline keeps template "T"
    // although mode "Skip" is refused. Fallbacks are handled in the sorted key order of
    // nlohmann::json, so "date" is stored before "zzz" fails. Names are case-sensitive: "skip"
    // passes, "Skip" does not. Clearing the languages also removes the separator next to a
    // stripped token, so "{common-name}, {common-name:fr}" becomes "{common-name}".
    const Step steps[] = {
        {"added false turns off", {{"field", "title"}, {"added", false}}, ok,
         {{"sync.title.added", "0"}, {"sync.title.enabled", "0"}}},
        {"enabled true adds", {{"field", "keywords"}, {"enabled", true}}, ok,
         {{"sync.keywords.added", "1"}, {"sync.keywords.enabled", "1"}}},
        {"global template of another field", {{"field", "title"}, {"globalTemplate", "x"}}, ok,
         {{"sync.keywords.global_template", "<unset>"}}},
        {"refused mode after template", {{"field", "headline"}, {"template", "T"}, {"mode", "Skip"}},
         {{"ok", false}, {"error", "unknown_mode"}, {"mode", "Skip"}}, {{"sync.headline.template", "T"}}},
        {"fallbacks in key order", {{"fallbacks", {{"zzz", "a"}, {"date", "b"}}}},
         {{"ok", false}, {"error", "unknown_token"}, {"token", "zzz"}}, {{"sync.fallback.date", "b"}}},
        {"fallback cut to 200 characters, other types empty", {{"fallbacks", {{"lens", long_fallback}, {"date", 5}}}}, ok,
         {{"sync.fallback.lens", repeated("\u00e9", 200)}, {"sync.fallback.date", ""}}},
        {"language variant has no fallback", {{"fallbacks", {{"common-name:fr", "x"}}}},
         {{"ok", false}, {"error", "unknown_token"}, {"token", "common-name:fr"}}, {}},
        {"four languages", {{"altLanguages", {"fr", "de", "es", "it"}}},
         {{"ok", false}, {"error", "too_many_languages"}, {"max", 3}}, {{"sync.alt_languages", "<unset>"}}},
        {"code trimmed and lowered", {{"altLanguages", {" FR ", 3}}}, ok, {{"sync.alt_languages", "fr"}}},
        {"bad code", {{"altLanguages", {"f1"}}}, {{"ok", false}, {"error", "unknown_language"}, {"language", "f1"}},
         {{"sync.alt_languages", "fr"}}},
        {"templates with language tokens",
         {{"field", "keywords"}, {"template", "{common-name}, {common-name:fr}"}, {"missing", "blank"}, {"multi", "mixed"}},
         ok, {{"sync.keywords.template", "{common-name}, {common-name:fr}"}, {"sync.keywords.missing", "blank"},
              {"sync.keywords.multi", "mixed"}}},
        {"title with language token", {{"field", "title"}, {"template", "Fox \u2014 {common-name:fr} \u2014 {date}"}}, ok,
         {}},
        {"no languages strips their tokens", {{"altLanguages", json::array()}}, ok,
         {{"sync.alt_languages", ""}, {"sync.keywords.template", "{common-name}"},
          {"sync.title.template", "Fox \u2014 {date}"}}},
        {"field of another type", {{"field", 5}, {"fallbacks", {{"date", "c"}}}}, ok, {{"sync.fallback.date", "c"}}},
        {"unknown field", {{"field", "caption"}}, {{"ok", false}, {"error", "unknown_field"}, {"field", "caption"}}, {}},
        {"unknown missing", {{"field", "title"}, {"missing", "Blank"}},
         {{"ok", false}, {"error", "unknown_missing"}, {"missing", "Blank"}}, {}},
        {"unknown multi", {{"field", "title"}, {"multi", "any"}}, {{"ok", false}, {"error", "unknown_multi"}, {"multi", "any"}},
         {}},
        {"template cut to 600 characters", {{"field", "description"}, {"template", long_template}, {"mode", "skip"}}, ok,
         {{"sync.description.template", long_template.substr(0, 600)}, {"sync.description.mode", "skip"}}},
    };
    for (const Step& step : steps) {
        // EXPECT lets the remaining steps run after a mismatch, and the step's name tells which
        // one failed.
        EXPECT_EQ(server.post_fields(step.body), step.answer) << step.name;
        for (const auto& [key, value] : step.stored)
            EXPECT_EQ(server.setting(key), value) << step.name << ": " << key;
    }
    const json fields = server.call("GET", "/sync/fields")["fields"];
    EXPECT_EQ(fields[1]["mode"], "skip");
    // The first step took title out, and the later posts of its template did not add it again.
    EXPECT_EQ(fields[0]["added"], false);

    EXPECT_EQ(server.send("POST", "/sync/fields", R"({"field":"title"})", false).status, 415);
    // Valid JSON that is not an object is answered with 422, unlike the missing content type
    // above.
    EXPECT_EQ(server.send("POST", "/sync/fields", "[1]").status, 422);

    // Comes last because no setting can be read or written once the table is gone. The failed
    // write is still answered with status 200 and an error code.
    server.exec("DROP TABLE settings");
    EXPECT_EQ(server.post_fields({{"field", "title"}, {"enabled", true}}),
              (json{{"ok", false}, {"error", "settings_write_failed"}}));
}

TEST(SyncRoutes, LanguagesAgainstTaxonomy) {
    SyncServer server(true);
    // "fra" is well formed but not a language of the fixture taxonomy, so it is refused here,
    // while the server without a taxonomy accepts it below.
    EXPECT_EQ(server.post_fields({{"altLanguages", {"fra"}}}),
              (json{{"ok", false}, {"error", "unknown_language"}, {"language", "fra"}}));
    EXPECT_EQ(server.post_fields({{"altLanguages", {"de"}}}), (json{{"ok", true}}));
    const json answer = server.call("GET", "/sync/fields");
    EXPECT_EQ(answer["altLanguages"], json::array({"de"}));
    // One chosen language raises the 15 tokens of a fresh store to 17: the German name at index 15
    // and an aggregate token at index 16.
    ASSERT_EQ(answer["tokens"].size(), 17u);
    EXPECT_EQ(answer["tokens"][15], (json{{"id", "common-name:de"}, {"group", "taxonomy"}, {"base", "common-name"},
                                          {"lang", "de"}}));
    EXPECT_EQ(answer["tokens"][16]["group"], "aggregate");

    SyncServer without;
    EXPECT_EQ(without.post_fields({{"altLanguages", {"fra"}}}), (json{{"ok", true}}));
}

TEST(SyncRoutes, Preview) {
    SyncServer server(true);
    const json fox = {{"taxonId", "Vulpes vulpes"}, {"commonName", "Red Fox"}, {"scientificName", "Vulpes vulpes"}};
    const json wolf = {{"taxonId", "Canis lupus"}, {"commonName", "Wolf"}, {"scientificName", "Canis lupus"}};

    // The same fox twice gives a single "Red Fox", as equal values are merged. Only keywords is
    // enabled in a fresh store, so it is the only field in the answer.
    json answer = server.call("POST", "/sync/preview", {{"facts", {{"subjects", {fox, fox}}}}});
    EXPECT_EQ(answer, (json{{"ok", true},
                             {"fields", {{{"field", "keywords"}, {"mode", "append"}, {"skipped", false},
                                          {"value", "Red Fox"}, {"values", {"Red Fox"}}, {"warnings", json::array()}}}}}));

    // A body without facts is accepted and treated as having no subjects.
    answer = server.call("POST", "/sync/preview", json::object());
    EXPECT_EQ(answer["fields"][0]["values"], json::array());
    EXPECT_EQ(answer["fields"][0]["warnings"], json::array()); // no subject: nothing resolved per subject
    EXPECT_EQ(answer["fields"][0]["value"], "");

    server.set("sync.title.enabled", "1");
    server.set("sync.title.template", "{common-name}");
    server.set("sync.title.multi", "mixed");
    // Headline is enabled but not added, which keeps it out of the preview: three fields come
    // back, not four.
    server.set("sync.headline.enabled", "1");
    server.set("sync.headline.added", "0");
    server.set("sync.description.enabled", "1");
    // With skipField the description stays in the list, marked as skipped and with an empty value.
    server.set("sync.description.missing", "skipField");
    // The preview passes the stored mode on as it is, even one that the settings route does not
    // know.
    server.set("sync.description.mode", "odd");
    server.set("sync.alt_languages", "de");
    // Fox, wolf, fox holds two distinct names, so title, set to "mixed", shows a label instead of
    // a name and warns with both. The number 5 is no usable label, which makes it fall back to
    // "Mixed".
    answer = server.call("POST", "/sync/preview", {{"facts", {{"subjects", {fox, wolf, fox}}}}, {"mixedLabel", 5}});
    // This reference points into answer and holds only until answer is assigned again; the checks
    // further down therefore go through answer itself.
    const json& fields = answer["fields"];
    ASSERT_EQ(fields.size(), 3u) << answer.dump();
    EXPECT_EQ(fields[0]["field"], "title");
    EXPECT_EQ(fields[0]["value"], "Mixed");
    EXPECT_EQ(fields[0]["values"], nullptr);
    EXPECT_EQ(fields[0]["warnings"],
              json::array({{{"kind", "several"}, {"token", "common-name"}, {"values", {"Red Fox", "Wolf"}}}}));
    EXPECT_EQ(fields[1]["field"], "description");
    EXPECT_EQ(fields[1]["mode"], "odd");
    EXPECT_EQ(fields[1]["skipped"], true);
    EXPECT_EQ(fields[1]["value"], "");
    EXPECT_EQ(fields[2]["field"], "keywords");
    // Duplicates are dropped and the first appearance sets the order: fox, wolf, fox gives "Red
    // Fox", "Wolf".
    EXPECT_EQ(fields[2]["values"], json::array({"Red Fox", "Wolf"}));

    // The alternative names come from the taxonomy when the page sends none.
    server.set("sync.keywords.template", "{common-name:de}");
    answer = server.call("POST", "/sync/preview", {{"facts", {{"subjects", {fox}}}}, {"mixedLabel", "Divers"}});
    EXPECT_EQ(answer["fields"][2]["values"], json::array({"Rotfuchs"}));
    // Now one subject brings its own German name. The taxonomy is then not asked for the others,
    // so the fox adds no "Rotfuchs" and "Wolf!" is the only value.
    answer = server.call("POST", "/sync/preview",
                         {{"facts", {{"subjects", {wolf, fox, {{"commonName", "X"}, {"altCommon", {{"de", "Wolf!"}}}}}}}},
                          {"mixedLabel", "Divers"}});
    EXPECT_EQ(answer["fields"][0]["value"], "Divers");
    EXPECT_EQ(answer["fields"][2]["values"], json::array({"Wolf!"}));

    // A body that cannot be parsed gives 400, whereas the fields route answers 422 to valid JSON
    // of the wrong shape.
    EXPECT_EQ(server.send("POST", "/sync/preview", "{", true).status, 400);
}

TEST(SyncRoutes, KeywordSample) {
    SyncServer bare;
    // Without a taxonomy the sample still names its species, but both lists are empty. Comparing
    // the dumped text works because nlohmann::json sorts object keys.
    EXPECT_EQ(bare.call("GET", "/keywords/sample").dump(),
              R"({"extended":[],"simple":[],"species":"Ptilostomus afer"})");
    SyncServer server(true);
    const json answer = server.call("GET", "/keywords/sample");
    // ASSERT is needed for both lists, as the first and last elements are read below.
    ASSERT_FALSE(answer["simple"].empty());
    ASSERT_FALSE(answer["extended"].empty());
    EXPECT_EQ(answer["simple"][0], "Wrenlo Tree Of Life");
    EXPECT_EQ(answer["extended"][0], "Wrenlo Tree Of Life");
    // The extended list runs from the root of the tree down to the common name of the sample
    // species.
    EXPECT_EQ(answer["extended"].back(), "Piapiac");
    EXPECT_LT(answer["simple"].size(), answer["extended"].size());
}

} // namespace sync_routes_test
