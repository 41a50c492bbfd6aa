// Animal groups of class and family texts.
#include "core/collections/group_for_taxon.hpp"

#include <gtest/gtest.h>

namespace {

TEST(GroupForTaxon, ClassesAndTheMarineMites) {
    struct Case {
        const char *cls;
        const char *family;
        std::optional<std::string> group;
    };
    // Texts match trimmed and in any case. Halacaridae moves Arachnida from "insect" to "marine
    // animals", but the family counts only beside a class: with an empty class it gives no group.
    static const Case cases[] = {
        {" Aves ", "", "bird"},
        {"MAMMALIA", "Canidae", "mammal"},
        {"Testudines", "", "reptiles"},
        {"Rhynchocephalia", "", "reptiles"},
        {"Gymnophiona", "", "amphibian"},
        {"Arachnida", "", "insect"},
        {"Collembola", "", "insect"},
        {"Arachnida", " Halacaridae ", "marine animals"},
        {"Actinopterygii", "", "marine animals"},
        {"", "Halacaridae", std::nullopt},
        {"   ", "", std::nullopt},
    };
    // An unknown group is nullopt, which is distinct from an empty text.
    for (const auto &c : cases)
        EXPECT_EQ(collections::group_for_taxon(c.cls, c.family), c.group) << c.cls;
}

} // namespace
