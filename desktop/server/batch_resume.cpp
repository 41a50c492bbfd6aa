// Resume of interrupted batches: the polling for ready models, and the entry points of the
// resume store, which this build does not have yet.
#include "desktop/server/batch_resume.hpp"

#include "core/applog/applog.hpp"
#include "desktop/server/model_slots.hpp"

#include <thread>

namespace server {

namespace batch_resume {

void note_control(const ServerState&) {}

std::size_t restore_interrupted(const ServerState&) {
    applog::durable("[batch] resuming interrupted batches is not available in this build; they "
                    "stay recorded");
    return 0;
}

ResumePolling default_polling() {
    ResumePolling polling;
    polling.ready = [](const ServerState& state) {
        return detector_available(state) && species_id_available(state);
    };
    polling.restore = restore_interrupted;
    polling.dispatch = try_dispatch_next;
    polling.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    return polling;
}

void restore_interrupted_when_ready(const ServerState& state, const ResumePolling& polling) {
    for (int attempt = 0; attempt < polling.attempts; ++attempt) {
        if (polling.ready(state)) {
            if (polling.restore(state) > 0) polling.dispatch(state);
            return;
        }
        if (attempt + 1 < polling.attempts) polling.sleep(polling.interval);
    }
}

} // namespace batch_resume
} // namespace server
