// The scope section map (one group per species by majority) and the photo sets per key and
// section, over a small store.
#include "desktop/store_views/section_sets.hpp"

#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/migrated_template.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using testing_support::add_detection;
using testing_support::add_photo;

std::string bird(const char* genus, const char* epithet, const char* family) {
    return fmt::format(R"([{{"taxonomy":{{"class":"Aves","family":"{}","genus":"{}",)"
                       R"("species":"{}"}}}}])",
                       family, genus, epithet);
}

TEST(SectionSets, MajorityGroupsAndPhotoSets) {
    auto conn = testing_support::connect_migrated_memory();
    ASSERT_TRUE(conn) << conn.error().message;
    const auto groups = collections::GearGroupMap::from_json(
        R"({"cls":{"aves":"Birds","mammalia":"Mammals"},"fam":{"corvidae":"Crows"}})");
    const auto fr = add_photo(*conn, {{"lr_id", "fr"}, {"country", "France"}});
    const auto ke = add_photo(*conn, {{"lr_id", "ke"}, {"country", "Kenya"}});
    const auto es = add_photo(*conn, {{"lr_id", "es"}, {"country", "Spain"}});
    auto det = [&](std::int64_t photo, const std::string& candidates) {
        add_detection(*conn, photo, {{"rtdetr_confidence", 0.9}, {"candidates", candidates}});
    };
    // "Tie tie": two votes each for Birds and Crows. "Many many": three Crows, two Birds.
    for (int k = 0; k < 2; ++k)
        det(fr, bird("Tie", "tie", "Paridae"));
    for (int k = 0; k < 2; ++k)
        det(ke, bird("Tie", "tie", "Corvidae"));
    for (int k = 0; k < 3; ++k)
        det(ke, bird("Many", "many", "Corvidae"));
    for (int k = 0; k < 2; ++k)
        det(es, bird("Many", "many", "Paridae"));
    det(es, "[]"); // no species key: no vote
    // The validated taxonomy's class wins over the top candidate's, whatever the state.
    add_detection(*conn, fr,
                  {{"rtdetr_confidence", 0.9},
                   {"candidates", bird("Vulpes", "vulpes", "Paridae")},
                   {"validated_taxonomy", R"({"class":"Mammalia","family":"Canidae"})"}});
    // Left out: rejected, below the floor, damaged candidates do not fail the reading.
    add_detection(*conn, fr,
                  {{"rtdetr_confidence", 0.9},
                   {"state", "rejected"},
                   {"candidates", bird("Gone", "gone", "Corvidae")}});
    add_detection(*conn, fr,
                  {{"rtdetr_confidence", 0.1}, {"candidates", bird("Faint", "faint", "Corvidae")}});
    det(fr, "{broken");

    const auto sections =
        server::scope_section_map(*conn, server::CardScope::from_params({}), 0.5f, groups);
    EXPECT_EQ(sections,
              (collections::SectionMap{
                  {"Many many", "Crows"}, {"Tie tie", "Birds"}, {"Vulpes vulpes", "Mammals"}}));
    const auto kenya_only = server::scope_section_map(
        *conn, server::CardScope::from_params({{"places", "Kenya"}}), 0.5f, groups);
    EXPECT_EQ(kenya_only, (collections::SectionMap{{"Many many", "Crows"}, {"Tie tie", "Crows"}}));

    // Without sections every detection goes by its own class, family and detector class; a
    // photo is added once per section, and to each section it has detections in.
    using Sets = server::GroupSets;
    const auto own =
        server::group_sets(*conn, groups, {}, 0.5f, db::SqlText("images"), "i.country", "", {});
    EXPECT_EQ(own, (Sets{{"France", {{"", {fr}}, {"Birds", {fr}}, {"Mammals", {fr}}}},
                         {"Kenya", {{"Crows", {ke}}}},
                         {"Spain", {{"", {es}}, {"Birds", {es}}}}}));
    const auto voted = server::group_sets(*conn, groups, sections, 0.5f, db::SqlText("images"),
                                          "i.country", "AND i.country <> ?", {"Spain"});
    EXPECT_EQ(voted, (Sets{{"France", {{"", {fr}}, {"Birds", {fr}}, {"Mammals", {fr}}}},
                           {"Kenya", {{"Birds", {ke}}, {"Crows", {ke}}}}}));
}

} // namespace
