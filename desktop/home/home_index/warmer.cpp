// The home-index warmer: every 400 ms it records whether analyses run, and rebuilds a kind that
// was requested in the last ten minutes once the data settled (or, in a flood, once it lags).
#include "desktop/home/home_index/slot.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/server/server_state.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <shared_mutex>
#include <thread>

namespace server::home_index {
namespace {

bool analysis_under_way(AppState& app) {
    {
        std::lock_guard lock(app.work.batch_mutex);
        if (app.work.batch.status == BatchStatus::running ||
            app.work.batch.status == BatchStatus::paused)
            return true;
    }
    const ProcessingProgress progress = app.processing_progress.get();
    if (progress.total == 0 || progress.at == 0) return false;
    const std::uint64_t now = unix_seconds_now();
    const std::uint64_t since = now > progress.at ? now - progress.at : 0;
    return since < 30;
}

// Holds the application members only during a cycle, so a released state is not kept alive:
// the thread ends with it.
void warmer_body(std::weak_ptr<AppState> weak) {
    if (home_index_switched_off(std::getenv("WRENLO_HOME_INDEX"))) return;
    std::uint64_t last = 0;
    std::uint64_t changed_at = 0;
    {
        auto app = weak.lock();
        if (!app) return;
        last = app->db.data_gen->current();
        changed_at = app->home_slot->now();
    }
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        auto app = weak.lock();
        if (!app) return;
        HomeIndexSlot& slot = *app->home_slot;
        const db::DataGen& datagen = *app->db.data_gen;
        slot.set_analyzing(analysis_under_way(*app));
        const std::uint64_t g = datagen.current();
        if (g != last) {
            changed_at = slot.now();
            last = g;
        }
        const std::uint64_t now = slot.now();
        const std::uint64_t quiet = now > changed_at ? (now - changed_at) / 1000 : 0;
        if (quiet == 0 && !datagen.in_flood()) continue;
        const bool index = slot.index_needed(datagen, quiet);
        const bool facts = slot.facts_needed(datagen, quiet);
        if (!index && !facts) continue;
        std::shared_lock gate(app->removal_gate);
        db::ReadGuard conn = app->db.read_pool.lock();
        if (index) slot.current_or_build(conn.conn(), datagen, false);
        if (facts) slot.stats_or_build(conn.conn(), datagen, false);
    }
}

} // namespace

void spawn_warmer(ServerState state) {
    if (!state.app() || !state.app()->home_slot) return;
    try {
        std::thread thread(warmer_body, state.weak_app());
        // Linux keeps 15 bytes of a thread name.
        pthread_setname_np(thread.native_handle(), "home-idx-warmer");
        thread.detach();
    } catch (const std::system_error&) {
        // The server runs without a warmer.
    }
}

} // namespace server::home_index
