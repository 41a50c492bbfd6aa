// Reference window events.
#include "desktop/shell/reference_window.hpp"

namespace shell {

void reference_window_event_handler(WindowEvent& event) {
    if (event.kind() == WindowEventKind::close_requested) event.prevent_close();
}

} // namespace shell
