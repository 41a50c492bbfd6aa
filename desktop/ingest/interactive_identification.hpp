// One unit of the interactive-identification counter, held while a request's own encoder work
// runs (box refine, phone identify), so photo classifications make way for it.
#pragma once

#include "desktop/server/app_state.hpp"

namespace server {

class InteractiveIdentification {
public:
    explicit InteractiveIdentification(AppState& app) : app_(app) { ++app_.classify_pause; }
    ~InteractiveIdentification() { --app_.classify_pause; }
    InteractiveIdentification(const InteractiveIdentification&) = delete;
    InteractiveIdentification& operator=(const InteractiveIdentification&) = delete;

private:
    AppState& app_;
};

} // namespace server
