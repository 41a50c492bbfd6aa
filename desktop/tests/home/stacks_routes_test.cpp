// The burst-stack routes through the route table.
#include "desktop/home/stacks/stacks_routes.hpp"

#include "core/database/database_migrations.hpp"
#include "desktop/tests/detections/detection_edit_support.hpp"
#include "desktop/tests/home/stacks_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace stacks_routes_test {

using namespace stacks_tests;
using nlohmann::json;

// Ten photos: a burst of three, a burst of two and five lone frames seconds apart.
void ten_photos(db::Connection& conn) {
    // The steps inside the bursts are 200 and 300 ms, so both hold at the default gap of 500 and
    // at 800. The lone frames are 2 s apart and would join at the upper limit of 5000.
    shot(conn, "a1", 1.0), shot(conn, "a2", 1.2), shot(conn, "a3", 1.4);
    shot(conn, "b1", 10.0), shot(conn, "b2", 10.3);
    for (int i = 0; i < 5; ++i)
        shot(conn, "lone" + std::to_string(i), 20.0 + 2 * i);
}

json get(Store& store, const std::string& target) {
    auto res = store.get(target);
    EXPECT_EQ(res.status, 200) << target << ": " << res.body;
    return body(res);
}

TEST(StacksRoute, Forms) {
    Store store(ten_photos);
    auto& settings = store.app().stack_settings;
    // With stacks off, a plain request answers from the settings alone, and a gap that is no
    // number is treated as if it were not given. The empty cache has to be checked before the
    // preview below, which does compute an index.
    settings.set_enabled(false);
    EXPECT_EQ(get(store, "/stacks"), json::parse(R"({"enabled":false,"gapMs":500,"stacks":[]})"));
    EXPECT_EQ(get(store, "/stacks?gap_ms=abc"), get(store, "/stacks"));
    EXPECT_FALSE(store.app().stack_cache.current.get().has_value()); // nothing computed

    // An explicit gap is a preview: it computes stacks even while they are switched off, and
    // reports enabled as false.
    json preview = get(store, "/stacks?gap_ms=800");
    EXPECT_EQ(preview["enabled"], false);
    EXPECT_EQ(preview["gapMs"], 800);
    EXPECT_EQ(preview["stackCount"], 2);
    // Out-of-range gaps are moved to the nearest limit rather than refused. Only gapMs is
    // compared, since the stacks themselves differ at 50 and 5000.
    EXPECT_EQ(get(store, "/stacks?gap_ms=0")["gapMs"], 50);
    EXPECT_EQ(get(store, "/stacks?gap_ms=99999")["gapMs"], 5000);

    settings.set_enabled(true);
    // "true" does not ask for the summary: the full list still comes back. The form summary=1
    // further down leaves the list out.
    json full = get(store, "/stacks?summary=true");
    EXPECT_EQ(full["photos"], 10);
    EXPECT_EQ(full["inStacks"], 5);
    EXPECT_EQ(full["stackCount"], 2);
    EXPECT_EQ(full["natives"], 0);
    // A stack takes one card and so does each lone photo: 10 photos - 5 in stacks + 2 stacks = 7.
    EXPECT_EQ(full["cards"], 7);
    ASSERT_EQ(full["stacks"].size(), 2u);
    const json& first = full["stacks"][0];
    EXPECT_EQ(first["key"], "t:a1:1");
    EXPECT_EQ(first["members"], json({"a1", "a2", "a3"}));
    EXPECT_EQ(first["spanMs"], 400);
    EXPECT_EQ(first["timesSubsec"], json({false, true, true})); // a whole second has no fraction
    EXPECT_EQ(first["native"], false);
    EXPECT_EQ(first["timesMs"][1].get<std::int64_t>() - first["timesMs"][0].get<std::int64_t>(),
              200);

    json summary = get(store, "/stacks?summary=1");
    EXPECT_FALSE(summary.contains("stacks"));
    EXPECT_EQ(summary["cards"], 7);
    EXPECT_EQ(get(store, "/stacks?catalog=")["photos"], 10);
    // An unknown catalog matches no photo and gives zeros and an empty list, not an error.
    json other = get(store, "/stacks?catalog=elsewhere");
    EXPECT_EQ(other["photos"], 0);
    EXPECT_EQ(other["cards"], 0);
    EXPECT_EQ(other["stacks"], json::array());
}

TEST(StacksRoute, FailedComputeAnswersWithError) {
    // Stacks are on by default here. The dropped table makes the computation fail, yet get() still
    // expects status 200: the page receives an empty list plus an error field.
    Store store(ten_photos);
    ASSERT_TRUE(store.app().db.writer.lock()->execute("DROP TABLE stack_exclusions"));
    EXPECT_EQ(get(store, "/stacks"),
              json::parse(R"({"enabled":true,"error":"compute","gapMs":500,"stacks":[]})"));
}

json post(Store& store, const std::string& target, const json& payload, int status = 200) {
    auto res = store.post(target, payload.dump());
    EXPECT_EQ(res.status, status) << target << " " << payload << ": " << res.body;
    return body(res);
}

TEST(StacksRoute, ExcludeAndCover) {
    Store store(ten_photos);
    // Leaving out "excluded" means true. That is why the next request changes 2 and not 3: a1 is
    // already excluded, and changed counts only real changes.
    post(store, "/stacks/exclude", {{"lr_ids", {"a1"}}});
    EXPECT_EQ(post(store, "/stacks/exclude", {{"lr_ids", {"a1", "a2", "a3"}}, {"excluded", true}}),
              json::parse(R"({"changed":2,"ok":true})"));
    // Burst a has no frame left to group, so only burst b remains.
    EXPECT_EQ(get(store, "/stacks")["stackCount"], 1);
    EXPECT_EQ(post(store, "/stacks/exclude",
                   {{"lr_ids", {"a1", "a2", "a3"}}, {"excluded", false}})["changed"],
              3);
    EXPECT_EQ(post(store, "/stacks/exclude", {{"lr_ids", json::array()}})["changed"], 0);
    EXPECT_EQ(store.post("/stacks/exclude", R"({"lr_ids":["a1"]})", true, false).status, 401);
    post(store, "/stacks/exclude", {{"excluded", true}}, 422);

    // Joins all cover rows in a fixed order, so a cover left behind would show as "a1,a2".
    // Choosing a2 must replace a1, as a stack keeps a single cover.
    auto covers = [&] {
        return detection_edit_tests::cell(store, "SELECT string_agg(lr_id, ',' ORDER BY lr_id) "
                                                 "FROM stack_covers");
    };
    EXPECT_EQ(post(store, "/stacks/cover", {{"lr_id", "a1"}}), json::parse(R"({"ok":true})"));
    post(store, "/stacks/cover", {{"lr_id", "a2"}});
    EXPECT_EQ(covers(), "a2");
    EXPECT_EQ(get(store, "/stacks")["stacks"][0]["cover"], "a2");
    post(store, "/stacks/cover", {{"lr_id", "a1"}});
    EXPECT_EQ(covers(), "a1");
    const json not_in = json::parse(R"({"error":"not_in_a_stack"})");
    EXPECT_EQ(post(store, "/stacks/cover", {{"lr_id", "lone0"}}, 400), not_in);
    store.app().stack_settings.set_enabled(false);
    // b1 is in a burst, but with stacks off there is no current index to find it in, so it is
    // refused just like the lone frame. Neither refusal touches the stored covers.
    EXPECT_EQ(post(store, "/stacks/cover", {{"lr_id", "b1"}}, 400), not_in);
    EXPECT_EQ(covers(), "a1");
}

TEST(StacksRoute, Readiness) {
    testing_support::TempDir dir;
    std::filesystem::create_directories(dir.path() / "here");
    const std::string here = (dir.path() / "here").string();
    // This folder is never created, so sources with this path stand for a missing folder.
    const std::string gone = (dir.path() / "gone").string();
    Store store([&](db::Connection& conn) {
        struct Row {
            const char* name;
            const char* kind;
            std::optional<std::string> path;
            const char* rev; // nullptr: unmarked
            int photos;
        };
        // The current revision is 2. "0" and "plus" carry it ("+2" reads as 2) and are ready
        // although their folder is missing. "2x" does not read as a number, so that source needs
        // its folder and is unreachable. "empty" has no photos and "web" is of kind cloud; both
        // are left out of the answer.
        const Row rows[] = {
            {"b", "apple", std::nullopt, nullptr, 2},
            {"a", "folder", here, "1", 1},
            {"0", "folder", gone, "2", 3},
            {"2x", "folder", gone, "2x", 1},
            {"lr", "lightroom", "  ", nullptr, 4},
            {"plus", "folder", gone, "+2", 1},
            {"empty", "folder", here, nullptr, 0},
            {"web", "cloud", here, nullptr, 1},
        };
        // Runs on across all rows, so no two sources share a photo id.
        int n = 0;
        for (const Row& r : rows) {
            ASSERT_TRUE(conn.execute("INSERT INTO catalogs (name, kind, path) VALUES (?, ?, ?)",
                                     {r.name, r.kind, r.path}));
            if (r.rev) {
                ASSERT_TRUE(database_migrations::set_setting(
                    conn, std::string("meta_rev:") + r.name, r.rev));
            }
            for (int i = 0; i < r.photos; ++i)
                add_photo(conn, {{"lr_id", "p" + std::to_string(n++)}, {"catalog", r.name}});
        }
    });
    json answer = get(store, "/stacks/readiness");
    std::vector<std::string> order;
    for (const json& s : answer["sources"])
        order.push_back(s["name"].get<std::string>() + "=" + s["status"].get<std::string>());
    // Sources that need a sync come first, then the unreachable ones, then the ready ones, by name
    // within each group. The indexes used below depend on this order.
    EXPECT_EQ(order, (std::vector<std::string>{"a=needs_sync", "b=needs_sync", "2x=unreachable",
                                               "lr=unreachable", "0=ready", "plus=ready"}));
    EXPECT_EQ(answer["currentRev"], 2);
    // The sums count photos by status: b 2 + a 1 = 3 to sync, and 2x 1 + lr 4 = 5 unreachable.
    EXPECT_EQ(answer["needsSync"], json::parse(R"({"photos":3,"sources":2})"));
    EXPECT_EQ(answer["unreachable"], json::parse(R"({"photos":5,"sources":2})"));
    EXPECT_EQ(answer["sources"][2], json::parse(R"({"kind":"folder","name":"2x","photos":1,)"
                                                R"("reason":"folder_missing",)"
                                                R"("status":"unreachable"})"));
    // A path of blanks counts as no catalog file, and the reason depends on the kind of source. A
    // ready source keeps the field, with null in it.
    EXPECT_EQ(answer["sources"][3]["reason"], "lrcat_missing");
    EXPECT_EQ(answer["sources"][4]["reason"], nullptr);
}

} // namespace stacks_routes_test
