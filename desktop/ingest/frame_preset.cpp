// The one registered source of ingest presets.
#include "desktop/ingest/frame_preset.hpp"

#include <atomic>

namespace server {
namespace {

std::atomic<FramePresetSource> preset_source{nullptr};

} // namespace

void set_frame_preset_source(FramePresetSource source) {
    preset_source.store(source);
}

std::optional<FramePreset> frame_preset(const ServerState& state, std::string_view lr_id) {
    const FramePresetSource source = preset_source.load();
    if (source == nullptr) return std::nullopt;
    return source(state, lr_id);
}

} // namespace server
