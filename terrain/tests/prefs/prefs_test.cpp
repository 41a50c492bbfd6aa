// Relief preferences over a migrated database: stored values read with their defaults and
// limits, and changes checked as a whole before any is written.
#include "terrain/prefs/prefs.hpp"

#include "core/database/database_migrations.hpp"
#include "core/tests/support/migrated_template.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <map>

namespace relief_prefs_test {

namespace prefs = terrain::prefs;
using nlohmann::json;

// Each test is a table of cases run against one Store, which is reset to the case's own rows
// before the call under test. The first table goes from stored text through read to the dumped
// JSON; the second goes from a request body through apply to the rows left behind and the error
// text. Those rows are compared over every entry of KEYS, so an unexpected write shows up as well
// as a missing one. A setting that a case stores or expects must therefore be listed here.
const char* const KEYS[] = {"globe_engine", "globe_relief_depth", "globe_relief_shadows",
                            "globe_relief_detail", "globe_relief_lut"};

/// One migrated database for the whole test; each case starts from no relief setting.
class Store {
public:
    // The connection attempt yields a result that has to be checked first, so conn is an optional
    // filled in the body by moving the connection out of it.
    Store() {
        auto made = testing_support::connect_migrated_memory();
        EXPECT_TRUE(made) << made.error().message;
        conn.emplace(std::move(*made));
    }
    // Deletes by prefix and leaves all other settings alone. In LIKE the underscore matches any
    // single character, so the pattern covers each key that has at least one character after
    // "globe".
    void reset(const std::map<std::string, std::string>& stored) {
        EXPECT_TRUE(conn->exec("DELETE FROM settings WHERE key LIKE 'globe_%'"));
        for (const auto& [key, value] : stored)
            EXPECT_TRUE(database_migrations::set_setting(*conn, key, value));
    }
    /// The five keys as stored, "-" for an absent one.
    std::map<std::string, std::string> stored() {
        // The result has an entry for each of KEYS, present or not, so two maps can be compared
        // whole. A stored "-" would look like an absent row, so no case may use it as a value.
        std::map<std::string, std::string> out;
        for (const char* key : KEYS)
            out[key] = database_migrations::get_setting(*conn, key, "-");
        return out;
    }
    std::optional<db::Connection> conn;
};

TEST(ReliefPrefs, StoredValuesReadWithDefaultsAndLimits) {
    Store store;
    struct Case {
        const char* name;
        std::map<std::string, std::string> stored;
        // Compared as dumped text, so member order and number format count: names come in
        // alphabetical order, and a depth of 3 is written 3.0 because it is a double.
        const char* json; // the JSON form read back
    };
    // Unknown text and an out-of-range number are treated differently. "Relief" with a capital
    // falls back to "standard", and "no" leaves shadows at true, their default; a depth of 5 is a
    // valid number and is limited to 3.0 instead of returning to 0.3.
    const Case cases[] = {
        {"nothing stored", {},
         R"({"depth":0.3,"detail":"full","engine":"standard","lut":"wrenlo","shadows":true})"},
        {"every value set",
         {{"globe_engine", "relief"}, {"globe_relief_depth", "2.75"},
          {"globe_relief_shadows", "0"}, {"globe_relief_detail", "simplified"},
          {"globe_relief_lut", "ink"}},
         R"({"depth":2.75,"detail":"simplified","engine":"relief","lut":"ink","shadows":false})"},
        {"unaccepted texts and a depth above the range",
         {{"globe_engine", "Relief"}, {"globe_relief_depth", "5"},
          {"globe_relief_shadows", "no"}, {"globe_relief_detail", "Simplified"},
          {"globe_relief_lut", "blue"}},
         R"({"depth":3.0,"detail":"full","engine":"standard","lut":"wrenlo","shadows":true})"},
        {"depth below the range", {{"globe_relief_depth", "0.1"}},
         R"({"depth":0.25,"detail":"full","engine":"standard","lut":"wrenlo","shadows":true})"},
    };
    for (const Case& c : cases) {
        store.reset(c.stored);
        EXPECT_EQ(prefs::read(*store.conn).to_json().dump(), c.json) << c.name;
    }
    // Texts that are no finite number give the default, not a limit: "inf" reads as 0.3, not 3. A
    // leading space is enough to refuse " 1", although 1 lies within the range.
    for (const char* depth : {"abc", "NaN", "inf", "-inf", " 1", ""}) {
        store.reset({{"globe_relief_depth", depth}});
        EXPECT_EQ(prefs::read(*store.conn).depth, 0.3) << depth;
    }
    // The same rule on the number itself: minus infinity gives the default 0.3, while the finite
    // -2 is raised to the lower limit 0.25.
    EXPECT_EQ(prefs::clamp_depth(std::numeric_limits<double>::quiet_NaN()), 0.3);
    EXPECT_EQ(prefs::clamp_depth(-std::numeric_limits<double>::infinity()), 0.3);
    EXPECT_EQ(prefs::clamp_depth(-2), 0.25);
    EXPECT_EQ(prefs::clamp_depth(1.5), 1.5);
}

TEST(ReliefPrefs, ChangesAreCheckedWholeBeforeAnyIsWritten) {
    Store store;
    struct Case {
        const char* name;
        std::map<std::string, std::string> before;
        const char* body;
        const char* error; // nullptr: accepted
        // Used for accepted bodies only; a refused one is compared with `before`.
        std::map<std::string, std::string> after; // keys that differ from "-"
    };
    // Depth is stored as short text, so 10 becomes "3" and 1.3 stays "1.3" without extra digits.
    // The case with a bad lut pairs it with a valid engine: the engine row must stay absent, which
    // fails if values are written as they are checked. An unknown member such as x does not cause
    // a refusal.
    const Case cases[] = {
        {"empty object writes nothing", {{"globe_engine", "relief"}}, "{}", nullptr,
         {{"globe_engine", "relief"}}},
        {"depth limited above", {}, R"({"depth":10})", nullptr, {{"globe_relief_depth", "3"}}},
        {"depth limited below", {}, R"({"depth":0.1})", nullptr,
         {{"globe_relief_depth", "0.25"}}},
        {"depth kept exactly", {}, R"({"depth":1.3})", nullptr, {{"globe_relief_depth", "1.3"}}},
        {"depth as text", {}, R"({"depth":"1"})", "depth : un nombre", {}},
        {"depth null", {}, R"({"depth":null})", "depth : un nombre", {}},
        {"a bad lut stops the engine too", {}, R"({"engine":"relief","lut":"blue"})",
         R"(lut : un de ["wrenlo", "relief", "red", "ink"])", {}},
        {"engine case", {}, R"({"engine":"Relief"})", R"(engine : "standard" ou "relief")", {}},
        {"shadows as a number", {}, R"({"shadows":0})", "shadows : un booléen", {}},
        {"shadows off", {}, R"({"shadows":false})", nullptr, {{"globe_relief_shadows", "0"}}},
        {"detail", {}, R"({"detail":"coarse"})", R"(detail : "full" ou "simplified")", {}},
        {"every key and an unknown one", {},
         R"({"engine":"relief","depth":2,"shadows":true,"detail":"simplified","lut":"red","x":1})",
         nullptr,
         {{"globe_engine", "relief"}, {"globe_relief_depth", "2"},
          {"globe_relief_shadows", "1"}, {"globe_relief_detail", "simplified"},
          {"globe_relief_lut", "red"}}},
        {"an array", {}, "[1]", "le corps doit être un objet JSON", {}},
        {"a number", {}, "3", "le corps doit être un objet JSON", {}},
    };
    for (const Case& c : cases) {
        store.reset(c.before);
        auto done = prefs::apply(*store.conn, json::parse(c.body));
        std::map<std::string, std::string> expected;
        // Start from all keys absent, then lay the expected rows over that. Any key the case does
        // not name must then really be missing.
        for (const char* key : KEYS)
            expected[key] = "-";
        for (const auto& [key, value] : c.error ? c.before : c.after)
            expected[key] = value;
        // Placed ahead of the error branch so that the rows are compared for refused and accepted
        // bodies alike.
        EXPECT_EQ(store.stored(), expected) << c.name;
        if (c.error) {
            ASSERT_FALSE(done) << c.name;
            EXPECT_EQ(done.error(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(done) << c.name << ": " << done.error();
        // The returned preferences must match a fresh read, so a caller can use the answer without
        // reading again.
        EXPECT_EQ(done->to_json(), prefs::read(*store.conn).to_json()) << c.name;
    }
    store.reset({});
    auto limited = prefs::apply(*store.conn, json::parse(R"({"depth":10})"));
    ASSERT_TRUE(limited);
    // The loop only compares the answer with the database; this pins its text, where the requested
    // 10 already appears as the limited 3.0.
    EXPECT_EQ(limited->to_json().dump(),
              R"({"depth":3.0,"detail":"full","engine":"standard","lut":"wrenlo","shadows":true})");
}

} // namespace relief_prefs_test
