// The table of job runners, as the state's application holds it.
#include "desktop/batch/work_runners.hpp"

#include "desktop/server/app_state.hpp"

namespace server {

const WorkRunners& work_runners(const ServerState& state) {
    static const WorkRunners none;
    const AppState* app = state.app();
    return app != nullptr ? app->work_runners : none;
}

} // namespace server
