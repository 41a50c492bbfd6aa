// The reference window: its events (it is hidden by the page, never destroyed) and, for the
// browser shell, the reference tab that the main page opens and retargets.
#pragma once

#include "desktop/shell/window.hpp"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string_view>

namespace shell {

/// Cancels every close request of the reference window, so that the window survives to be
/// shown again; other events are ignored.
void reference_window_event_handler(WindowEvent& event);

/// Sends one page event to the main page.
using MainPageEvent = std::function<void(std::string_view event, const nlohmann::json& payload)>;

/// The reference window of a shell whose pages live in the browser: a named tab held by the
/// main page. Navigating sends the main page "shell://open-tab" {label: "reference", url,
/// onlyIfOpen}, and the page opens or retargets its tab (honouring onlyIfOpen by the tab it
/// holds). It counts as visible so that the page decides; showing and focusing do nothing
/// more; frame queries fail (unsupported).
class ReferenceTab final : public Window {
public:
    explicit ReferenceTab(MainPageEvent send);

    std::string label() const override;
    Result<bool> is_minimized() const override;
    Result<bool> is_fullscreen() const override;
    Result<bool> is_maximized() const override;
    Result<double> scale_factor() const override;
    Result<Point> outer_position() const override;
    Result<Size> inner_size() const override;
    Result<std::optional<Monitor>> primary_monitor() const override;
    Result<std::vector<Monitor>> available_monitors() const override;
    Result<void> set_size(Size logical) override;
    Result<void> set_position(Point logical) override;
    Result<void> unminimize() override;
    Result<void> show() override;
    Result<void> maximize() override;
    Result<void> set_focus() override;
    Result<void> set_webview_visible(bool visible) override;
    void on_event(WindowEventHandler handler) override;
    Result<bool> is_visible() const override;
    Result<void> navigate(const std::string& url, bool only_if_open) override;

private:
    MainPageEvent send_;
};

} // namespace shell
