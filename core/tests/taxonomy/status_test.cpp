// Conservation status and marine flags of lists of species names.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/tests/taxonomy/taxonomy_test_support.hpp"

using taxonomy_test::ok;

namespace {
class Status : public taxonomy_test::TaxonomyFixture {};
} // namespace

TEST_F(Status, IucnStatus) {
    std::vector<std::string> names{"Parus major", "Cyanistes caeruleus", "Parus", "Parus major", "parus major"};
    auto status = ok(db().iucn_status(names));
    // No status, a genus, a different case: all absent; a repeated name gives one entry.
    EXPECT_EQ(status, (std::map<std::string, std::string>{{"Parus major", "LC"}}));
    std::size_t entries = db().memo_size();
    EXPECT_EQ(ok(db().iucn_status(names)), status);
    EXPECT_EQ(db().memo_size(), entries); // answered from the memo
    std::vector<std::string> reversed(names.rbegin(), names.rend());
    EXPECT_EQ(ok(db().iucn_status(reversed)), status);
    EXPECT_EQ(db().memo_size(), entries + 1); // another order is another entry
    EXPECT_TRUE(ok(db().iucn_status({})).empty());
}

TEST_F(Status, MarineFlags) {
    auto flags = ok(db().marine_flags({"Larus marinus", "Cyanistes caeruleus", "Larus", "Unknown species"}));
    EXPECT_EQ(flags, (std::map<std::string, bool>{{"Cyanistes caeruleus", false}, {"Larus marinus", true}}));
    // A species whose flag is null cannot be read: the whole lookup fails.
    EXPECT_FALSE(db().marine_flags({"Larus marinus", "Mola incognita"}));
}
