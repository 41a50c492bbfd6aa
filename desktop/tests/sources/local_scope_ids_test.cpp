// The photos of a folder source inside scope entries.
#include "desktop/sources/local_scope_ids.hpp"

#include "core/tests/support/detection_store.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

namespace local_scope_ids_test {

// Asks for the photo ids of one catalog inside scope entries. An entry starting with "d:" covers a
// folder and everything below it, "f:" covers that folder alone, and a catalog that is not a known
// folder source gives no set at all.
TEST(LocalScopeIds, FolderSourcesOnly) {
    server_tests::MigratedDb db;
    ASSERT_TRUE(db.conn->execute("INSERT INTO catalogs (name, kind, path) VALUES "
                                 "('Disk', 'folder', '/photos'), ('LR', 'lightroom', '/a.lrcat')"));
    for (const auto& [id, catalog, dir] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"fp:1", "Disk", ""}, {"fp:2", "Disk", "2024"}, {"fp:3", "Disk", "2024/Kenya"},
             {"fp:4", "Disk", "20245"}, {"lr:1", "LR", "2024"}})
        testing_support::add_photo(*db.conn, {{"lr_id", id}, {"catalog", catalog}, {"rel_dir", dir}});
    auto created = db.create();
    const server::ServerState& state = created.state;
    using Ids = std::set<std::string>;
    // Folder "20245" begins with the same characters but is not below "2024", so a plain prefix
    // match would wrongly add fp:4.
    EXPECT_EQ(server::local_scope_ids(state, "Disk", {"d:2024"}), (Ids{"fp:2", "fp:3"}));
    // "f:" with nothing after it means the source's root, where rel_dir is empty. Several entries
    // are joined as a union.
    EXPECT_EQ(server::local_scope_ids(state, "Disk", {"f:", "f:20245"}), (Ids{"fp:1", "fp:4"}));
    // An entry of unknown form does not narrow the result: the whole source comes back.
    EXPECT_EQ(server::local_scope_ids(state, "Disk", {"x:foo"}),
              (Ids{"fp:1", "fp:2", "fp:3", "fp:4"}));
    // No value is different from an empty set, which would mean a folder source without matching
    // photos.
    EXPECT_FALSE(server::local_scope_ids(state, "LR", {"d:2024"}).has_value());
    EXPECT_FALSE(server::local_scope_ids(state, "Nobody", {}).has_value());
}

} // namespace local_scope_ids_test
