// The scope tree of a folder source.
#include "core/local_scope/folder_tree.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace folder_tree_test {

using local_scope::ScopeNode;
using local_scope::TreeFile;

// Lists the top level only, without going into children, and keeps the order of the nodes, so a
// comparison with it checks the sorting too.
std::vector<std::string> titles(const std::vector<ScopeNode>& nodes) {
    std::vector<std::string> out;
    for (const ScopeNode& node : nodes) out.push_back(node.title);
    return out;
}

TEST(FolderTree, RootFilesFirstThenFoldersByLowerCasedTitle) {
    // Each entry pairs a file's path with its folder relative to the source root; an empty folder
    // means the file lies in the root itself.
    const std::vector<TreeFile> files = {
        {"/r/a.jpg", ""},          {"/r/Zebra/z.jpg", "Zebra"}, {"/r/apes/1.jpg", "apes"},
        {"/r/Birds/b.jpg", "Birds"}, {"/r/birds/c.jpg", "birds"}, {"/r/b.jpg", ""}};
    // The second argument lists the finished files, one in the root and one in Zebra, which gives
    // the total of 2 done below. The third becomes the title of the root's own node.
    const auto tree = local_scope::folder_tree(files, {"/r/a.jpg", "/r/Zebra/z.jpg"}, "Photos");
    // A byte-wise sort would put Birds and Zebra before apes. Birds and birds are equal once
    // lower-cased but stay two nodes, as folders are told apart by their exact bytes.
    EXPECT_EQ(titles(tree.nodes), (std::vector<std::string>{"Photos", "apes", "Birds", "birds",
                                                            "Zebra"}));
    EXPECT_EQ(tree.nodes[0].id, "f:");
    EXPECT_EQ(tree.nodes[0].count, 2u);
    EXPECT_EQ(tree.nodes[0].done, 1u);
    EXPECT_TRUE(tree.nodes[0].children.empty());
    EXPECT_EQ(tree.nodes[4].id, "d:Zebra");
    EXPECT_EQ(tree.nodes[4].done, 1u);
    EXPECT_EQ(tree.total, 6u);
    EXPECT_EQ(tree.done, 2u);
}

TEST(FolderTree, CountsSubfoldersIntoTheirParents) {
    std::vector<std::string> paths;
    std::vector<TreeFile> files;
    for (int i = 0; i < 5; ++i) paths.push_back("/r/2024/" + std::to_string(i) + ".jpg");
    for (int i = 0; i < 3; ++i) paths.push_back("/r/2024/Kenya/" + std::to_string(i) + ".jpg");
    // Files 0 to 4 lie in 2024 and 5 to 7 in Kenya, so the finished paths[6] is Kenya/1.jpg. The
    // year then counts 5 + 3 = 8 files, and the 1 done below it.
    for (int i = 0; i < 8; ++i) files.push_back({paths[i], i < 5 ? "2024" : "2024/Kenya"});
    const auto tree = local_scope::folder_tree(files, {paths[6]}, "r");
    ASSERT_EQ(tree.nodes.size(), 1u); // no "f:" node: the root holds no file of its own
    const ScopeNode& year = tree.nodes[0];
    EXPECT_EQ(year.id, "d:2024");
    EXPECT_EQ(year.count, 8u);
    EXPECT_EQ(year.done, 1u);
    ASSERT_EQ(year.children.size(), 1u);
    EXPECT_EQ(year.children[0].id, "d:2024/Kenya");
    EXPECT_EQ(year.children[0].title, "Kenya");
    EXPECT_EQ(year.children[0].count, 3u);
    // Comparing parsed values ignores the order of keys, so the next check looks at the raw text:
    // its first 24 characters must put id ahead of title.
    EXPECT_EQ(nlohmann::json::parse(local_scope::scope_node_json(year.children[0]).dump()),
              nlohmann::json::parse(R"({"id":"d:2024/Kenya","title":"Kenya","count":3,
                  "group":false,"dynamic":false,"done":1,"children":[]})"));
    EXPECT_EQ(local_scope::scope_node_json(year.children[0]).dump().substr(0, 24),
              R"({"id":"d:2024/Kenya","ti)");
}

TEST(FolderTree, EmptyWalkGivesNoNodes) {
    // A title for the root is given, yet it makes no node without a file to hold.
    const auto tree = local_scope::folder_tree({}, {}, "r");
    EXPECT_TRUE(tree.nodes.empty());
    EXPECT_EQ(tree.total, 0u);
    EXPECT_EQ(tree.done, 0u);
}

} // namespace folder_tree_test
