// Zone decision entries over a migrated in-memory store.
#include "desktop/mobile/zone_entries.hpp"

#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/migrated_template.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zone_entries_test {

using nlohmann::json;
using testing_support::add_detection;

// Stores detections in several states in a fresh in-memory database, passes their ids to
// server::zone_entries in one call and compares each returned entry with a complete JSON object.
// One case table supplies both the links and the expected fields, so an entry's position ties it
// to its case. The rows must be in place, and the deleted one gone, before that call.
TEST(ZoneEntries, OneEntryPerZone) {
    auto opened = testing_support::connect_migrated_memory();
    ASSERT_TRUE(opened) << opened.error().message;
    db::Connection& conn = *opened;
    std::int64_t photo = testing_support::add_photo(conn, {{"lr_id", "p"}});
    auto validated = [&](const db::Param& source) {
        return add_detection(conn, photo, {{"state", "validated"},
                                           {"validated_species", "Pica pica"},
                                           {"validation_source", source}});
    };
    // The three validated rows differ only in their source: the exact text "phone" is reported as
    // decided there, while "Phone" and a null source both come out as "mac", so the match is
    // case-sensitive.
    const std::int64_t phone = validated("phone");
    const std::int64_t capital = validated("Phone");
    const std::int64_t desktop = validated(std::nullopt);
    const std::int64_t review = add_detection(conn, photo, {{"state", "to_review"}});
    const std::int64_t stateless = add_detection(conn, photo, {{"state", std::nullopt}});
    // This id was handed out by the database but its row is gone before the lookup. The entry must
    // still carry the id as detectionId, with null for decidedOn, species and state.
    const std::int64_t deleted = add_detection(conn, photo, {{"state", "to_review"}});
    ASSERT_TRUE(conn.execute("DELETE FROM detections WHERE id = ?", {deleted}));

    struct Case {
        std::optional<std::int64_t> link;
        json state, species, decided_on;
    };
    const Case cases[] = {
        {std::nullopt, nullptr, nullptr, nullptr},
        {phone, "validated", "Pica pica", "phone"},
        {capital, "validated", "Pica pica", "mac"},
        {desktop, "validated", "Pica pica", "mac"},
        {review, "to_review", nullptr, "mac"},
        {stateless, nullptr, nullptr, nullptr},
        {deleted, nullptr, nullptr, nullptr},
    };
    std::vector<std::optional<std::int64_t>> links;
    for (const Case& c : cases) links.push_back(c.link);
    json entries = server::zone_entries(conn, links);
    ASSERT_EQ(entries.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        json expected = {{"decidedOn", c.decided_on},
                         {"detectionId", c.link ? json(*c.link) : json()},
                         {"index", i},
                         {"species", c.species},
                         {"state", c.state}};
        EXPECT_EQ(entries[i], expected) << i;
    }
    // nlohmann::json sorts object keys, so the exact text is stable; it also pins that null fields
    // are written out, not dropped.
    EXPECT_EQ(entries[0].dump(),
              R"({"decidedOn":null,"detectionId":null,"index":0,"species":null,"state":null})");
    EXPECT_EQ(server::zone_entries(conn, {}), json::array());
}

} // namespace zone_entries_test
