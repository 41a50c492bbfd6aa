// Folder scope entries: parsing and the matching rule.
#include "core/local_scope/local_scope.hpp"

#include <gtest/gtest.h>

namespace local_scope_test {

using local_scope::DirSel;

// Slashes around a path are trimmed, so "d:/2024/" becomes 2024. A bare "f:" is kept and means the
// root folder alone. Entries with another prefix, a capital D or no prefix are dropped without an
// error, and the rest keep their order.
TEST(LocalScope, ParsesFolderEntriesOnly) {
    const auto dirs = local_scope::parse_dirs({"d:/2024/", "f:", "a:album", "D:2024", "x", "",
                                               "g:grp", "f:2023/Kenya"});
    EXPECT_EQ(dirs, (std::vector<DirSel>{{DirSel::Kind::Subtree, "2024"},
                                         {DirSel::Kind::Only, ""},
                                         {DirSel::Kind::Only, "2023/Kenya"}}));
}

TEST(LocalScope, MatchesFoldersByteForByte) {
    struct Case {
        std::vector<std::string> entries;
        const char* dir;
        bool selected;
    };
    // A subtree ends at a slash, so 2024 takes in 2024/Kenya but not 20245. An empty selection
    // matches every folder; "D:2024" parses to nothing and so selects 2023 as well.
    const Case cases[] = {
        {{"d:2024"}, "2024", true},         {{"d:2024"}, "2024/Kenya", true},
        {{"d:2024"}, "20245", false},       {{"d:2024"}, "2023", false},
        {{"f:2024"}, "2024", true},         {{"f:2024"}, "2024/Kenya", false},
        {{"d:"}, "anything/below", true},   {{}, "x", true},
        {{"f:"}, "", true},                 {{"f:"}, "2024", false},
        {{"d:/2024/"}, "2024/Kenya", true}, {{"D:2024"}, "2023", true},
        {{"d:2024"}, "/2024/", true},       {{"d:Birds"}, "birds", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(local_scope::dir_selected(c.dir, local_scope::parse_dirs(c.entries)), c.selected)
            << (c.entries.empty() ? "(none)" : c.entries[0]) << " on " << c.dir;
}

} // namespace local_scope_test
