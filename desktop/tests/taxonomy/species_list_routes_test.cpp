// The species-list routes through the route table: create, read, list, update, delete and the
// active list, with the status and text of every refusal.
#include "desktop/taxonomy/species_list_routes.hpp"

#include "desktop/tests/taxonomy/taxonomy_rig.hpp"

#include <gtest/gtest.h>

namespace species_list_routes_test {

using json = nlohmann::json;
using taxonomy_rig::Rig;

// Drives the routes through the router and looks past them into the database: send gives the raw
// response, send_json and create also expect a status, while rows and setting read the stored
// state directly. The last two take the writer lock themselves, so tests keep their own lock in a
// small block that ends before the next call.
class SpeciesListRoutes : public ::testing::Test {
protected:
    // Without a body no content-type header is sent. An absent body is not the same as a JSON
    // null, which would go out as the text "null".
    server::Response send(const std::string& method, const std::string& target,
                          const std::optional<json>& body = std::nullopt) {
        server::Headers headers;
        if (body) headers.emplace_back("content-type", "application/json");
        return server_tests::call(rig_.router(), method, target, std::move(headers),
                                  body ? body->dump() : "");
    }
    json send_json(const std::string& method, const std::string& target,
                   const std::optional<json>& body, int status) {
        return Rig::body_of(send(method, target, body), status);
    }
    // Posts a list that must be accepted and returns its id for later paths.
    std::int64_t create(const json& body) {
        return send_json("POST", "/species-lists", body, 200)["id"].get<std::int64_t>();
    }
    std::int64_t rows(const std::string& table) {
        auto writer = rig_.app().db.writer.lock();
        // A missing value reads as -1, which cannot be mistaken for an empty table.
        return writer->query("SELECT count(*) FROM " + table)->get_int64(0, 0).value_or(-1);
    }
    std::string setting() {
        auto writer = rig_.app().db.writer.lock();
        // The fallback text tells a setting that was never written from one that was cleared.
        return database_migrations::get_setting(writer.conn(), "active_species_list", "<unset>");
    }

    // The rig has no taxonomy: storing, reading and activating lists must work without one.
    Rig rig_{{.taxonomy = std::nullopt}};
};

// The first list goes through the clean-up on create. The name is cut from 100 to 80 characters
// and the origin "GBIF" becomes "manual", since the lower-case "gbif" is what counts. Of the
// items, node 5 keeps its first name; the blank name for node 7 is dropped without claiming the
// node, so " Meles meles " is still taken, trimmed. Two items remain.
TEST_F(SpeciesListRoutes, CreateGetAndList) {
    const std::string name(100, 'n');
    const json items = json::parse(R"([{"nodeId":5,"scientificName":"Vulpes vulpes"},
        {"nodeId":5,"scientificName":"Vulpes"},{"nodeId":7,"scientificName":"   "},
        {"nodeId":7,"scientificName":" Meles meles "}])");
    const json area = {{"south", 43.5}, {"west", -1}, {"north", 44}, {"east", 0.5}};
    const auto id = create({{"name", name}, {"items", items}, {"origin", "GBIF"}, {"area", area}});

    // Checked as text because json treats -1 and -1.0 as equal and sorts its keys; the text shows
    // that bounds go out as decimals in the order south, west, north, east.
    const std::string text = send("GET", "/species-lists/" + std::to_string(id)).body;
    EXPECT_NE(text.find(R"("area":{"south":43.5,"west":-1.0,"north":44.0,"east":0.5})"),
              std::string::npos)
        << text;
    json list = json::parse(text);
    EXPECT_EQ(list["name"], std::string(80, 'n'));
    EXPECT_EQ(list["origin"], "manual");
    EXPECT_EQ(list["count"], 2);
    EXPECT_EQ(list["items"], json::parse(R"([{"nodeId":5,"scientificName":"Vulpes vulpes"},
        {"nodeId":7,"scientificName":"Meles meles"}])"));

    const auto beta = create({{"name", "beta"}, {"origin", "local"}});
    const auto upper = create({{"name", "Alpha"}, {"origin", "gbif"}});
    const auto lower = create({{"name", "alpha"}});
    {
        auto writer = rig_.app().db.writer.lock();
        // Puts broken JSON into one stored area. The listing must still answer, with a null area
        // for that list alone.
        ASSERT_TRUE(
            writer->execute("UPDATE species_lists SET area = '{oops' WHERE id = ?", {beta}));
    }
    json all = send_json("GET", "/species-lists", std::nullopt, 200);
    EXPECT_EQ(all["activeId"], nullptr);
    // Stops here on a wrong size, as the checks below pick lists by position.
    ASSERT_EQ(all["lists"].size(), 4u);
    std::vector<std::int64_t> order;
    for (const json& summary : all["lists"])
        order.push_back(summary["id"].get<std::int64_t>());
    // Created as id, beta, Alpha, alpha but listed by name, so the order does not come from the
    // ids. The list named with n's, made first, comes last.
    EXPECT_EQ(order, (std::vector<std::int64_t>{upper, lower, beta, id}));
    EXPECT_EQ(all["lists"][2]["area"], nullptr);
    EXPECT_EQ(all["lists"][2]["origin"], "local");
    EXPECT_EQ(all["lists"][0]["origin"], "gbif");
    // The listing carries summaries; the items come with the single list.
    EXPECT_FALSE(all["lists"][0].contains("items"));
    const std::string first = send("GET", "/species-lists").body;
    EXPECT_TRUE(first.starts_with(R"({"activeId":null,"lists":[{"id":)")) << first;
}

TEST_F(SpeciesListRoutes, Refusals) {
    const json area = {{"south", 10}, {"west", 20}, {"north", 10}, {"east", 30}};
    const json items = json::array({{{"nodeId", 1}, {"scientificName", "A a"}}});
    struct Case {
        const char* method;
        const char* target;
        json body;
        int status;
        const char* error; // nullptr: a refusal of the frame (plain text)
    };
    // Three kinds of refusal: 422 for a body of the wrong shape (missing field, number as name,
    // text as id), 400 for a well-formed body with unusable values or a path id that is no number,
    // and 404 for an id without a list.
    const Case cases[] = {
        {"POST", "/species-lists", {{"items", items}}, 400, "empty name"},
        {"POST", "/species-lists", {{"name", "  "}}, 400, "empty name"},
        {"POST", "/species-lists", {{"name", "A"}, {"area", area}}, 400, "empty or inverted area"},
        {"POST",
         "/species-lists",
         {{"name", "A"}, {"area", {{"south", 95}, {"west", 0}, {"north", 96}, {"east", 1}}}},
         400,
         "area out of range"},
        {"POST", "/species-lists", {{"name", "A"}, {"area", {{"south", 1}}}}, 422, nullptr},
        {"POST", "/species-lists", {{"name", "A"}, {"items", {{{"nodeId", 1}}}}}, 422, nullptr},
        {"POST", "/species-lists", {{"name", 5}}, 422, nullptr},
        {"PUT", "/species-lists/999", {{"name", "x"}}, 404, "no such list"},
        {"GET", "/species-lists/999", nullptr, 404, "no such list"},
        {"DELETE", "/species-lists/999", nullptr, 404, "no such list"},
        {"GET", "/species-lists/abc", nullptr, 400, nullptr},
        {"POST", "/species-lists/active", {{"id", 999}}, 404, "no such list"},
        {"POST", "/species-lists/active", {{"id", "1"}}, 422, nullptr},
    };
    for (const Case& c : cases) {
        // The cases write "no body" as a null json, which has to become an absent body here.
        auto answer =
            send(c.method, c.target, c.body.is_null() ? std::nullopt : std::optional<json>(c.body));
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target << " " << c.body.dump();
        if (c.error) {
            EXPECT_EQ(answer.body, json({{"error", c.error}}).dump()) << c.body.dump();
        }
    }
    // Nothing may be left behind by a refused request, not even the valid items sent with the
    // missing name.
    EXPECT_EQ(rows("species_lists"), 0);
    EXPECT_EQ(rows("species_list_items"), 0);
    // 401 and not 404 although list 1 does not exist: the token is checked before the list is
    // looked for.
    auto anonymous = server_tests::call_without_token(rig_.router(), "DELETE", "/species-lists/1");
    EXPECT_EQ(anonymous.status, 401);
}

TEST_F(SpeciesListRoutes, UpdateAndDelete) {
    const auto id =
        create({{"name", "Garden"}, {"items", {{{"nodeId", 1}, {"scientificName", "A a"}}}}});
    const std::string path = "/species-lists/" + std::to_string(id);
    {
        auto writer = rig_.app().db.writer.lock();
        // A date far in the past makes any touch of updated_at visible, however quickly the test
        // runs.
        ASSERT_TRUE(
            writer->exec("UPDATE species_lists SET updated_at = TIMESTAMP '2001-02-03 04:05:06'"));
    }
    // Origin and area are never changed: the list stays as it was, its date included.
    const json ignored = {{"origin", "gbif"},
                          {"area", {{"south", 1}, {"west", 2}, {"north", 3}, {"east", 4}}}};
    // The answer is ok even though neither field is applied; a client cannot tell from it that
    // nothing changed.
    EXPECT_EQ(send("PUT", path, ignored).body, R"({"ok":true})");
    json unchanged = send_json("GET", path, std::nullopt, 200);
    EXPECT_EQ(unchanged["updatedAt"], "2001-02-03T04:05:06");
    EXPECT_EQ(unchanged["origin"], "manual");
    EXPECT_EQ(unchanged["area"], nullptr);

    EXPECT_EQ(send_json("PUT", path, json{{"name", " "}}, 400), json({{"error", "empty name"}}));
    // An empty items array replaces the stored items, so the count falls from 1 to 0, and this
    // time the date moves.
    EXPECT_EQ(send("PUT", path, json{{"name", "Yard"}, {"items", json::array()}}).status, 200);
    json changed = send_json("GET", path, std::nullopt, 200);
    EXPECT_EQ(changed["name"], "Yard");
    EXPECT_EQ(changed["count"], 0);
    EXPECT_NE(changed["updatedAt"], "2001-02-03T04:05:06");

    EXPECT_EQ(send("DELETE", path).body, R"({"ok":true})");
    EXPECT_EQ(send("GET", path).status, 404);
}

TEST_F(SpeciesListRoutes, ActiveList) {
    const auto first = create({{"name", "First"}});
    const auto second = create({{"name", "Second"}});
    EXPECT_EQ(send_json("POST", "/species-lists/active", json{{"id", first}}, 200),
              json({{"activeId", first}}));
    // An id beyond those created; the refusal must leave the first list active.
    EXPECT_EQ(send("POST", "/species-lists/active", json{{"id", second + 100}}).status, 404);
    EXPECT_EQ(send_json("GET", "/species-lists", std::nullopt, 200)["activeId"], first);

    // A null id and a missing id both clear the choice. The second list is activated again in each
    // pass, so that there is something to clear.
    for (const json& body : {json{{"id", nullptr}}, json::object()}) {
        EXPECT_EQ(send("POST", "/species-lists/active", json{{"id", second}}).status, 200);
        EXPECT_EQ(send("POST", "/species-lists/active", body).body, R"({"activeId":null})");
        EXPECT_EQ(setting(), "");
    }

    // Deleting the active list leaves none active; a setting naming a gone list reads as none.
    EXPECT_EQ(send("POST", "/species-lists/active", json{{"id", second}}).status, 200);
    EXPECT_EQ(send("DELETE", "/species-lists/" + std::to_string(second)).status, 200);
    EXPECT_EQ(setting(), "");
    {
        auto writer = rig_.app().db.writer.lock();
        ASSERT_TRUE(database_migrations::set_setting(writer.conn(), "active_species_list", "777"));
    }
    // Reading hides the stale id but does not repair it: the stored 777 is unchanged afterwards,
    // unlike after a delete, which clears the setting.
    EXPECT_EQ(send_json("GET", "/species-lists", std::nullopt, 200)["activeId"], nullptr);
    EXPECT_EQ(setting(), "777");
}

} // namespace species_list_routes_test
