// The warmer over a full server state: a requested index is rebuilt after a user write.
#include "desktop/home/home_index/slot.hpp"

#include "core/tests/support/wait.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

namespace warmer_test {
using namespace server::home_index;

TEST(HomeIndexWarmer, RebuildsARequestedIndexAfterAWrite) {
    server_tests::MigratedDb store;
    auto created = store.create();
    server::AppState& app = *created.state.app();
    ASSERT_TRUE(app.home_slot);
    ASSERT_TRUE(app.response_cache);
    {
        // The guard is scoped so that the read connection is returned before the warmer starts.
        db::ReadGuard conn = app.db.read_pool.lock();
        ASSERT_TRUE(app.home_slot->get(conn.conn(), *app.db.data_gen)); // now requested
    }
    spawn_warmer(created.state);
    {
        // The writer is released at the end of this block, before the wait for the rebuild.
        auto writer = app.db.writer.lock();
        ASSERT_TRUE(writer.conn().execute("INSERT INTO images (lr_id) VALUES ('w1')"));
    }
    // Read after the write, so an index of this generation or a later one must include the new
    // photo.
    const std::uint64_t written = app.db.data_gen->current();
    EXPECT_TRUE(testing_support::wait_until([&] {
        auto held = app.home_slot->held_index();
        // The index held from before the write also passes the null check, so the generation and
        // the photo count tell the rebuilt one apart.
        return held && held->gen >= written && held->photo_count() == 1;
    })) << "the warmer did not rebuild the index";
}

} // namespace warmer_test
