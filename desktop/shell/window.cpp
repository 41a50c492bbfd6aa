// What a window answers for the operations its windowing layer does not have.
#include "desktop/shell/window.hpp"

namespace shell {

Result<bool> Window::is_visible() const {
    return fail(Errc::unsupported, "this window cannot tell whether it is shown");
}

Result<void> Window::navigate(const std::string&, bool) {
    return fail(Errc::unsupported, "this window has no web view to navigate");
}

} // namespace shell
