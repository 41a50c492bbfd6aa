// Metadata write-back settings and the field-settings builders.
#include "desktop/metadata/meta_settings.hpp"

#include "desktop/tests/server/state_fixture.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using server::MetaSettings;
using server_tests::MigratedDb;

// Nothing is stored beforehand, so every value here is a built-in default. An empty settings table
// still yields one field, keywords, in append mode.
TEST(MetaSettings, FreshDatabaseDefaults) {
    MigratedDb db;
    auto created = db.create();
    const MetaSettings s = MetaSettings::load(created.state);
    ASSERT_EQ(s.fields.size(), 1u);
    EXPECT_EQ(s.fields[0].field, "keywords");
    EXPECT_EQ(s.fields[0].mode, xmp::WriteMode::append());
    EXPECT_EQ(s.fields[0].template_text, "{common-name}");
    EXPECT_EQ(s.fields[0].missing, server::MissingPolicy::fallback);
    EXPECT_EQ(s.fields[0].multi, server::MultiPolicy::all);
    EXPECT_TRUE(s.fallbacks.empty());
    EXPECT_TRUE(s.sync_analysis_block);
    EXPECT_EQ(s.global_keyword_template, "");
}

TEST(MetaSettings, StoredChoices) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> stored;
        std::vector<std::string> fields;
        bool block;
    };
    // The first two rows differ in one setting: enabling title is enough to list it, but an
    // explicit added value of 0 leaves it out again. The block switch is turned off by "0", while
    // the word "false" leaves it on.
    const Case cases[] = {
        {"title enabled alone is added",
         {{"sync.title.enabled", "1"}},
         {"title", "keywords"},
         true},
        {"title not added",
         {{"sync.title.enabled", "1"}, {"sync.title.added", "0"}},
         {"keywords"},
         true},
        {"skip mode leaves field out", {{"sync.keywords.mode", "skip"}}, {}, true},
        {"block false stays on", {{"sync_analysis_block", "false"}}, {"keywords"}, true},
        {"block 0 turns off", {{"sync_analysis_block", "0"}}, {"keywords"}, false},
    };
    for (const Case& c : cases) {
        // A new database per case keeps the settings of one row from leaking into the next.
        MigratedDb db;
        for (auto [k, v] : c.stored)
            db.set(k, v);
        const MetaSettings s = MetaSettings::load_from(*db.conn);
        std::vector<std::string> names;
        for (const auto& f : s.fields)
            names.push_back(f.field);
        // Comparing the vectors also fixes the order: title comes before keywords.
        EXPECT_EQ(names, c.fields) << c.name;
        EXPECT_EQ(s.sync_analysis_block, c.block) << c.name;
    }
}

TEST(MetaSettings, PoliciesAndFallbacks) {
    MigratedDb db;
    db.set("sync.keywords.missing", "blank");
    db.set("sync.keywords.multi", "mixed");
    db.set("sync.fallback.focal-length", "n/a");
    db.set("sync.fallback.lens", "");
    const MetaSettings s = MetaSettings::load_from(*db.conn);
    ASSERT_EQ(s.fields.size(), 1u);
    EXPECT_EQ(s.fields[0].missing, server::MissingPolicy::blank);
    EXPECT_EQ(s.fields[0].multi, server::MultiPolicy::mixed);
    // The lens fallback was stored as an empty text and does not appear here. An empty value
    // counts as no fallback, so only focal-length is left.
    EXPECT_EQ(s.fallbacks, (std::map<std::string, std::string>{{"focal-length", "n/a"}}));
    const auto map = server::fallback_map(*db.conn);
    // Unlike the loaded settings, this map has an entry for each of its 15 keys whether or not
    // something is stored, with an empty text for lens.
    EXPECT_EQ(map.size(), 15u);
    EXPECT_EQ(map["lens"], "");
    EXPECT_EQ(map["focal-length"], "n/a");
}

TEST(MetaSettings, FieldCatalogueShowsStoredTexts) {
    MigratedDb db;
    db.set("sync.description.mode", "skip");
    const auto catalogue = server::field_catalogue(*db.conn);
    ASSERT_EQ(catalogue.size(), 4u);
    // The checks go by position, so the order of the catalogue is part of what is tested. Indexing
    // a constant JSON object does not create missing keys, so each key read here has to exist.
    EXPECT_EQ(catalogue[1]["mode"], "skip");
    EXPECT_EQ(catalogue[0]["xmp"], "dc:title");
    EXPECT_EQ(catalogue[0]["langAlt"], true);
    // Null and the empty text mean different things: title has no global template at all, whereas
    // the last entry has one that is not filled in.
    EXPECT_EQ(catalogue[0]["globalTemplate"], nullptr);
    EXPECT_EQ(catalogue[3]["globalTemplate"], "");
    EXPECT_EQ(catalogue[3]["enabled"], true);
    EXPECT_EQ(catalogue[2]["defaultTemplate"], "{common-name-summary} \u2014 {location}");
    // A name outside the catalogue still gives a full entry, with a null xmp and an empty default
    // template, not an error.
    const auto other = server::field_catalogue_entry(*db.conn, "other");
    EXPECT_EQ(other["xmp"], nullptr);
    EXPECT_EQ(other["defaultTemplate"], "");
}

} // namespace
