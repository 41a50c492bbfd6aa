// Launch tasks.
#include "desktop/server/launch_tasks.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/models/insect_index.hpp"
#include "desktop/shell/interest.hpp"
#include "desktop/updater/update_check.hpp"

#include <thread>

namespace server {

// Runs two launch chores on the calling thread: a delayed, non-interactive update check, and an
// insect index preload that is skipped when the stored interests decline insects.
void run_update_check_task(shell::Shell& app, std::chrono::milliseconds delay) {
    std::this_thread::sleep_for(delay);
    updater::perform_update_check(app, false);
}

void prefetch_insect_index_on_launch(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return;
    std::optional<std::vector<std::string>> chosen;
    {
        // Scoped so the pool connection is released before ensure_insect_index starts its work.
        auto conn = app->db.read_pool.lock();
        chosen = interest::read(*conn);
    }
    if (interest::insects_declined(chosen)) return;
    ensure_insect_index(state, "prechargement Windows au lancement");
}

} // namespace server
