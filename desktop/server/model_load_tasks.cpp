// Model load tasks. Loading and self-checking the models belongs to the model resources, which
// this build does not have yet: the tasks say so rather than pretend a model is there.
#include "desktop/server/model_load_tasks.hpp"

#include "core/applog/applog.hpp"
#include "desktop/server/batch_resume.hpp"

namespace server {

void detector_load_task(shell::Shell&, const ServerState&, const std::filesystem::path&,
                        const std::optional<std::filesystem::path>&) {
    applog::durable("[detector] not loaded: model loading is not available in this build");
}

void species_encoder_load_task(shell::Shell&, const ServerState& state,
                               const std::filesystem::path&,
                               const std::optional<std::filesystem::path>&) {
    applog::durable("[bioclip] not loaded: model loading is not available in this build");
    batch_resume::restore_interrupted_when_ready(state);
}

} // namespace server
