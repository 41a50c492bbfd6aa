// Reference window events, and the reference window as a browser tab held by the main page.
#include "desktop/shell/reference_window.hpp"

#include <nlohmann/json.hpp>

namespace shell {

namespace {

// Cancels the close requests of one window and stands in for another that is really a browser tab.
// Queries about the tab's frame, and calls that would move, resize, maximize or hide it, all
// return the one error built here, while unminimize, show and set_focus report success and do
// nothing. Only navigate has an effect: it hands a message to the callback stored at construction.
Error browser_owned() {
    return Error{Errc::unsupported, "the reference tab's frame belongs to the browser"};
}

} // namespace

void reference_window_event_handler(WindowEvent& event) {
    if (event.kind() == WindowEventKind::close_requested) event.prevent_close();
}

// `send` must hold a callable: navigate calls it unchecked, and an empty std::function would throw
// std::bad_function_call there.
ReferenceTab::ReferenceTab(MainPageEvent send) : send_(std::move(send)) {}

std::string ReferenceTab::label() const {
    return "reference";
}
Result<bool> ReferenceTab::is_minimized() const {
    return std::unexpected(browser_owned());
}
Result<bool> ReferenceTab::is_fullscreen() const {
    return std::unexpected(browser_owned());
}
Result<bool> ReferenceTab::is_maximized() const {
    return std::unexpected(browser_owned());
}
Result<double> ReferenceTab::scale_factor() const {
    return std::unexpected(browser_owned());
}
Result<Point> ReferenceTab::outer_position() const {
    return std::unexpected(browser_owned());
}
Result<Size> ReferenceTab::inner_size() const {
    return std::unexpected(browser_owned());
}
Result<std::optional<Monitor>> ReferenceTab::primary_monitor() const {
    return std::unexpected(browser_owned());
}
Result<std::vector<Monitor>> ReferenceTab::available_monitors() const {
    return std::unexpected(browser_owned());
}
Result<void> ReferenceTab::set_size(Size) {
    return std::unexpected(browser_owned());
}
Result<void> ReferenceTab::set_position(Point) {
    return std::unexpected(browser_owned());
}
Result<void> ReferenceTab::unminimize() {
    return {};
}
// The page opened (or retargeted) the tab when it received the navigation.
Result<void> ReferenceTab::show() {
    return {};
}
Result<void> ReferenceTab::maximize() {
    return std::unexpected(browser_owned());
}
Result<void> ReferenceTab::set_focus() {
    return {};
}
Result<void> ReferenceTab::set_webview_visible(bool) {
    return std::unexpected(browser_owned());
}
// The handler is discarded, so no event of the tab ever reaches it.
void ReferenceTab::on_event(WindowEventHandler) {}

Result<bool> ReferenceTab::is_visible() const {
    return true;
}

// Success means only that the message was handed to `send_`; whether a tab opened or changed is
// not reported back.
Result<void> ReferenceTab::navigate(const std::string& url, bool only_if_open) {
    send_("shell://open-tab", {{"label", "reference"}, {"url", url}, {"onlyIfOpen", only_if_open}});
    return {};
}

} // namespace shell
